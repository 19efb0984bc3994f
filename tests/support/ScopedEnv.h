#pragma once
// An environment variable set (or removed) for as long as the object lives;
// the destructor gives it back the value it had, or removes it again, however
// the scope ends (a failed assertion included).
//
//   ScopedEnv server("JACK_DEFAULT_SERVER", "korvo-private-123");
//   ScopedEnv none("XDG_DATA_HOME", std::nullopt);   // unset meanwhile
//
// Threads. One owner thread; the environment is the process's, so no other
// thread should read or change the variable meanwhile.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace korvo::test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
    {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace korvo::test
