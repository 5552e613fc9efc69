#include "VeltraneDirect/workspace/SourceFileReading.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::direct {

namespace {

[[noreturn]] void failRead()
{
    throw EngineError(EngineError::Category::invalidInput, std::string(fileNotReadMessage));
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

RegularFileContents readRegularFile(const std::filesystem::path& path)
{
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0)
        failRead();
    RegularFileContents contents;
    if (::fstat(file.fd, &contents.status) != 0 || !S_ISREG(contents.status.st_mode))
        failRead();
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    // The size is a hint: the file may shrink or grow while it is read.
    std::size_t capacity = static_cast<std::size_t>(std::max<off_t>(contents.status.st_size, 0)) + 1;
    bytes->resize(capacity);
    std::size_t have = 0;
    for (;;) {
        if (have == bytes->size())
            bytes->resize(bytes->size() + std::max<std::size_t>(bytes->size() / 2, 64 * 1024));
        const ssize_t got = ::read(file.fd, bytes->data() + have, bytes->size() - have);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failRead();
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    bytes->resize(have);
    contents.bytes = std::move(bytes);
    return contents;
}

} // namespace veltrane::direct
