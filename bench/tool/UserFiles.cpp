/*
 * Reads a whole file as a vector, a string or a digest, and turns the platform reader's failure
 * into one readable error. Each of the three functions passes its read as a callable to one shared
 * wrapper, so the wording of the error lives in one place.
 */
#include "bench/tool/UserFiles.h"

#include <cstring>
#include <stdexcept>

#include "Platform/system/RegularFile.h"

namespace veltrane::bench::userFiles {

namespace {

using platform::RegularFile;

template <typename Read> auto refusingFailures(const std::filesystem::path& path, Read read)
{
    try {
        return read();
    } catch (const RegularFile::Failure& failure) {
        // Only a failure other than notRegular is worded from its errno, so ENOENT ends the
        // message with "No such file or directory".
        throw std::runtime_error("cannot read " + path.string() + ": " +
                                 (failure.reason() == RegularFile::Failure::Reason::notRegular
                                      ? std::string("not a regular file")
                                      : std::string(std::strerror(failure.errnoValue()))));
    }
}

} // namespace

std::vector<std::uint8_t> bytes(const std::filesystem::path& path)
{
    return refusingFailures(path, [&] { return std::move(*RegularFile::readWhole(path).bytes); });
}

std::string text(const std::filesystem::path& path)
{
    return refusingFailures(path, [&] {
        const auto contents = RegularFile::readWhole(path).bytes;
        return std::string(contents->begin(), contents->end());
    });
}

std::string sha256(const std::filesystem::path& path)
{
    return refusingFailures(path, [&] { return RegularFile::sha256Of(path); });
}

} // namespace veltrane::bench::userFiles
