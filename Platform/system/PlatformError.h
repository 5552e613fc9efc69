#pragma once
// Failures of the platform stand-ins. The engine maps them to EngineError with
// the message its own rules give; Platform never speaks to the user.

#include <stdexcept>
#include <string>

namespace veltrane::platform {

class PlatformError : public std::runtime_error {
public:
    enum class Kind {
        invalidArgument, // a caller broke a documented precondition
        corruptData,     // bytes that do not decode
        unsupported,     // a layout or format the stand-in does not handle
        ioFailure,       // the operating system refused a read or write (see errnoValue)
        outOfMemory,     // an allocation failed
    };

    PlatformError(Kind kind, const std::string& what, int errnoValue = 0)
        : std::runtime_error(what), kind_(kind), errno_(errnoValue)
    {
    }

    Kind kind() const noexcept { return kind_; }
    int errnoValue() const noexcept { return errno_; }

private:
    Kind kind_;
    int errno_;
};

} // namespace veltrane::platform
