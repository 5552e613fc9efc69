/*
 * Asks uname for the kernel's release once, parses its leading numbers into three fields and
 * formats them as text. When uname fails, all three stay 0.
 */
#include "Platform/system/SystemVersion.h"

#include <charconv>

#include <sys/utsname.h>

namespace veltrane::platform {

const SystemVersion& SystemVersion::current()
{
    static const SystemVersion version = [] {
        utsname name{};
        if (uname(&name) != 0)
            return SystemVersion{};
        return fromRelease(name.release);
    }();
    return version;
}

SystemVersion SystemVersion::fromRelease(std::string_view release)
{
    SystemVersion version;
    int* fields[] = {&version.major, &version.minor, &version.patch};
    const char* cursor = release.data();
    const char* end = release.data() + release.size();
    // Stops at the first thing that is not a number followed by a dot: "6.1-rc2" gives 6 and 1,
    // ends at the hyphen and leaves patch at 0.
    for (int* field : fields) {
        const auto [next, error] = std::from_chars(cursor, end, *field);
        if (error != std::errc{}) {
            *field = 0;
            break;
        }
        cursor = next;
        if (cursor == end || *cursor != '.')
            break;
        ++cursor;
    }
    return version;
}

std::string SystemVersion::numbers() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string SystemVersion::text() const { return std::string(productName) + " " + numbers(); }

} // namespace veltrane::platform
