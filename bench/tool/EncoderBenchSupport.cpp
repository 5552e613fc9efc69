/*
 * Carries pixels from a decoded image to a written output: the image is wrapped as a reference,
 * encoded under the clock, and the bytes go to a newly created file before the report is printed.
 * The PNG search is one such run from the command line. Failures to read or write are thrown, not
 * returned as a status.
 */
#include "bench/tool/EncoderBenchSupport.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/imageio/PngFrameDecoder.h"
#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/encoding/LosslessPNGEncoder.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane::bench {

namespace {

// The bytes of a file, read plainly: the search alone links none of the
// checked file reading (and its digest library) that user files get.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (file)
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail flag set without end of file, and so ends here.
    // An empty file opens normally and gives an empty vector.
    if (!file && !file.eof())
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

} // namespace

PreparedReference referenceOf(platform::PlatformImage image)
{
    // Filled completely before the image is moved into the result, since its size and row length
    // are read from it.
    PreparedReferenceDescription description;
    description.orientationTag = 1;
    description.pixelSize = PixelSize{image.width(), image.height()};
    description.bitsPerComponent = image.bitsPerComponent();
    description.bufferBytes = image.bytesPerRow() * image.height();
    return PreparedReference{std::move(image), std::move(description)};
}

void writeNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    // O_EXCL makes creation fail when the path exists, which is what keeps an earlier output from
    // being overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    // One write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
    // byte 4 with 6 left. An interrupted call is repeated from the same place.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Kept because close and unlink may change errno before the message is made.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // Closing can still report a failed write, so the file is removed here too.
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot close " + path.string());
    }
}

int encodeAndReport(const ImageEncoding& encoder, const PreparedReference& reference, const EncodingSettings& settings,
                    const std::filesystem::path& output)
{
    const auto start = platform::MonotonicClock::now();
    const EncodedImage encoded = encoder.encode(reference, settings);
    const double seconds = platform::MonotonicClock::secondsSince(start);
    Json report = Json::object();
    report["applied"] = encoded.applied.toJson();
    report["bytes"] = encoded.data.size();
    report["seconds"] = seconds;
    // The report is made before the file, so a report that cannot be written
    // leaves no output behind.
    const std::string text = report.dump(2);
    writeNewFile(output, encoded.data);
    std::cout << text << "\n";
    return 0;
}

std::string optionValue(const std::vector<std::string>& args, const std::string& name, const std::string& fallback)
{
    // Stops one short of the end, so the value always exists; a name in last place gives the
    // fallback. The first match wins.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name)
            return args[i + 1];
    return fallback;
}

int pngSearch(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        std::cerr << "usage: veltrane-bench png-search IN OUT [--budget SECONDS]\n";
        return 2;
    }
    // A PNG's decoder alone: the search process loads no other format's libraries.
    const PreparedReference reference = referenceOf(platform::pngFrameDecoder::decode(fileBytes(args[0]), {}));
    EncodingSettings settings = EncodingSettings::losslessPNG();
    // The default goes through the same conversion as a given value, and text that is not a number
    // makes stod throw.
    settings.timeBudgetSeconds = std::stod(optionValue(args, "--budget", "2"));
    return encodeAndReport(LosslessPNGEncoder(), reference, settings, args[1]);
}

} // namespace veltrane::bench
