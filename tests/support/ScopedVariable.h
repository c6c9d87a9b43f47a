/*
 * The constructor saves the old value before changing it and the destructor puts it back, so
 * scopes on the same name must end in reverse order.
 */
#pragma once

// Sets or (for null) unsets an environment variable for a scope.

#include <cstdlib>
#include <optional>
#include <string>

namespace quellar::testing {

class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value)
        : name_(name)
    {
        // Copied into a string, because the setenv below may invalidate getenv's pointer.
        if (const char* old = std::getenv(name))
            previous_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Not copied: the name must outlive this object, as a literal does.
    const char* name_;
    std::optional<std::string> previous_;
};

} // namespace quellar::testing
