/*
 * Turns mountinfo text into a list of mounts and answers which file system type belongs to a
 * device or path. Reading and parsing are separate steps: readCurrent returns the raw text, parse
 * builds the table from it, and fileSystemType searches that table without touching the system
 * again. A table therefore shows the mounts as they were when its text was read.
 */
#include "Platform/system/MountTable.h"

#include <charconv>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace veltrane::platform {

namespace {

// The fields are views into line, so they last only as long as its text; runs of spaces yield no
// empty fields.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

// The kernel writes space, tab, newline and backslash in paths as \ and three octal digits.
std::string unescape(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                // For \040 this is 0, then 4 << 3, then 0: 32, a space. Skipping three here and
                // one in the loop header passes the whole escape.
                text += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

// The whole text must be digits: an empty text, a sign, trailing characters or a value beyond 32
// bits gives none.
std::optional<std::uint32_t> number(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool holds(std::string_view mountPoint, std::string_view path)
{
    // The root already ends in a slash, so the boundary test below would look one character too
    // far and refuse "/home".
    if (mountPoint == "/")
        return !path.empty() && path.front() == '/';
    // The match must end at a folder boundary: "/mnt/a" holds "/mnt/a/b" but not "/mnt/ab".
    return path.starts_with(mountPoint) && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

} // namespace

MountTable MountTable::parse(std::string_view mountInfo)
{
    MountTable table;
    std::size_t at = 0;
    while (at < mountInfo.size()) {
        const std::size_t end = std::min(mountInfo.find('\n', at), mountInfo.size());
        const std::vector<std::string_view> fields = fieldsOf(mountInfo.substr(at, end - at));
        // Advanced before any continue below, so a skipped line cannot be read again forever.
        at = end + 1;
        // id, parent id, major:minor, root, mount point, options, optional fields…, "-", type, source, options
        std::size_t separator = 6;
        // The number of optional fields varies, so the type is found from the "-". In "25 1 8:2 /
        // / rw shared:1 - ext4 /dev/sda2 rw" it is field 7, the type field 8 and the super options
        // field 10.
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (fields.size() < 7 || separator + 1 >= fields.size())
            continue;
        const std::string_view device = fields[2];
        const std::size_t colon = device.find(':');
        if (colon == std::string_view::npos)
            continue;
        const auto major = number(device.substr(0, colon));
        const auto minor = number(device.substr(colon + 1));
        if (!major || !minor)
            continue;
        const std::string_view superOptions = separator + 3 < fields.size() ? fields[separator + 3] : std::string_view();
        table.mounts_.push_back(Mount{*major, *minor, unescape(fields[4]), unescape(fields[separator + 1]),
                                      unescape(fields[3]), std::string(superOptions)});
    }
    return table;
}

std::optional<std::string> MountTable::readCurrent()
{
    const int descriptor = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        // One read may return only part of the table, so reading goes on until 0 marks the end.
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            ::close(descriptor);
            return std::nullopt;
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return text;
}

std::optional<std::string> MountTable::fileSystemType(std::uint64_t device, std::string_view resolvedPath) const
{
    const dev_t deviceNumber = static_cast<dev_t>(device);
    for (const Mount& mount : mounts_)
        if (mount.deviceMajor == major(deviceNumber) && mount.deviceMinor == minor(deviceNumber))
            return mount.fileSystemType;
    const Mount* best = nullptr;
    for (const Mount& mount : mounts_)
        if (holds(mount.mountPoint, resolvedPath) && (!best || mount.mountPoint.size() >= best->mountPoint.size()))
            best = &mount;
    if (!best)
        return std::nullopt;
    return best->fileSystemType;
}

} // namespace veltrane::platform
