#pragma once
// The running system's name and version as texts show them: the kernel's
// release from uname, cut to major.minor.patch ("Linux 6.1.0").

#include <string>
#include <string_view>

namespace veltrane::platform {

struct SystemVersion {
    static constexpr std::string_view productName = "Linux";

    int major = 0;
    int minor = 0;
    int patch = 0;

    // Read once per process; missing numbers are 0.
    static const SystemVersion& current();
    // Leading decimal numbers of a release text ("6.1.0-18-amd64" gives 6, 1, 0).
    static SystemVersion fromRelease(std::string_view release);

    // "6.1.0": always three numbers.
    std::string numbers() const;
    // "Linux 6.1.0".
    std::string text() const;
};

} // namespace veltrane::platform
