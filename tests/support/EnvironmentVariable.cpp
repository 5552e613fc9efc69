/*
 * Changes the process environment through one helper that the constructor and destructor share, so
 * guards nested on one name must end in reverse order.
 */
#include "tests/support/EnvironmentVariable.h"

#include <cstdlib>

namespace veltrane::testing {

namespace {

void put(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name))
{
    // Copied before put runs, because changing the environment may invalidate getenv's pointer.
    if (const char* previous = std::getenv(name_.c_str()))
        previous_ = previous;
    put(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { put(name_, previous_); }

} // namespace veltrane::testing
