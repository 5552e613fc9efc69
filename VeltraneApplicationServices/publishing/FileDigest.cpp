#include "VeltraneApplicationServices/publishing/FileDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "Platform/system/Sha256.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

namespace {

constexpr std::size_t blockSize = 1 << 20;

class OpenFile {
public:
    explicit OpenFile(int descriptor) : descriptor_(descriptor) { }
    ~OpenFile() { ::close(descriptor_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const noexcept { return descriptor_; }

private:
    int descriptor_;
};

[[noreturn]] void failCannotRead()
{
    throw EngineError(EngineError::Category::invalidInput, std::string(fileDigest::cannotRead));
}

} // namespace

std::string fileDigest::sha256(const std::filesystem::path& fileURL)
{
    // O_NONBLOCK so that opening a FIFO without a writer returns at once instead of waiting.
    const int descriptor = ::open(fileURL.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        if (errno == EACCES || errno == EPERM)
            throw EngineError(EngineError::Category::permissionDenied, std::string(permissionDenied));
        failCannotRead();
    }
    const OpenFile file(descriptor);
    struct ::stat status { };
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        failCannotRead();
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    platform::Sha256 sha;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.get(), blockSize);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failCannotRead();
        if (count == 0)
            break;
        sha.update(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(count)));
    }
    return sha.finishHex();
}

std::string fileDigest::sha256(std::span<const std::uint8_t> bytes) { return platform::Sha256::hex(bytes); }

} // namespace veltrane
