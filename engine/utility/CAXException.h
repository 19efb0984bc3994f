#pragma once
// The failure thrown by the audio-file classes: the text of the step that failed
// (at most 255 characters) and the status the file layer answered.

#include "platform/core/Status.h"

#include <cstring>
#include <exception>

class CAXException : public std::exception {
public:
    static constexpr std::size_t kMaxOperationLength = 255;

    CAXException(const char* operation, korvo::Status error) : mError(error)
    {
        std::size_t n = operation ? std::strlen(operation) : 0;
        if (n > kMaxOperationLength)
            n = kMaxOperationLength;
        if (n)
            std::memcpy(mOperation, operation, n);
        mOperation[n] = 0;
    }

    const char* GetOperation() const { return mOperation; }
    korvo::Status GetError() const { return mError; }
    const char* what() const noexcept override { return mOperation; }

private:
    char mOperation[kMaxOperationLength + 1];
    korvo::Status mError;
};
