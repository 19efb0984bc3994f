#pragma once
// The failure thrown by the thread, mutex and guard classes: a 32-bit error
// code (the pthread error number, or EPERM for a wait by a thread that does not
// own the guard).

#include <cstdint>
#include <exception>

class CAException : public std::exception {
public:
    explicit CAException(std::int32_t error) : mError(error) {}

    std::int32_t GetError() const { return mError; }
    const char* what() const noexcept override { return "CAException"; }

private:
    std::int32_t mError;
};
