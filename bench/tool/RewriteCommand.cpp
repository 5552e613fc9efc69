// veltrane-bench rewrite SRC OUT --policy P: the metadata-only rewrite of one
// JPEG or PNG under a policy, written to a new file (never replacing one), with
// the plan, the payload and pixel comparisons, the verification of the file
// read back, and the time of each stage. A refusal prints {"error": …}, exits
// with status 1 and writes nothing.

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "Platform/pixels/PixelMemory.h"
#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

// Exclusive create: an existing file (or a link in its place) is never replaced.
void writeNew(const std::string& path, std::span<const std::uint8_t> bytes)
{
    // O_EXCL makes the existence test and the creation one step, so a file that appears after the
    // early check in rewrite is still refused here. The mode 0644 is reduced by the process's
    // umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // This case becomes an EngineError, which rewrite prints as a JSON refusal. The other
        // failures are runtime_error, which rewrite does not catch, so they pass on to its caller.
        if (errno == EEXIST)
            throw EngineError(EngineError::Category::destinationConflict,
                              "A file already exists at the destination. Existing files are never replaced.");
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    // write may accept fewer bytes than offered, so done moves on by what was taken. If 4096 of
    // 10000 bytes go through, the next call offers the remaining 5904. With an empty span the loop
    // does not run and an empty file is created.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that interrupts the call before anything was written is not an error, and the
        // same bytes are offered again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved first because close and unlink may change it before the message is
            // built. The partial file is removed so that a failed run does not block the next one
            // with a conflict.
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a delayed write error only on close, so the file counts as written
    // only once this succeeds.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
}

int rewrite(const std::vector<std::string>& arguments)
{
    std::optional<std::string> sourcePath, outputPath;
    std::optional<MetadataPolicy> policy;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--policy" && i + 1 < arguments.size())
            policy = metadataPolicyNames.parse(arguments[++i]);
        else if (!sourcePath && !argument.starts_with("--"))
            sourcePath = argument;
        else if (!outputPath && !argument.starts_with("--"))
            outputPath = argument;
        else
            policy.reset(), i = arguments.size();
    }
    // An unknown option or a third path clears the policy and ends the loop, so this one test
    // catches surplus arguments as well as missing ones.
    if (!sourcePath || !outputPath || !policy) {
        std::cerr << "usage: veltrane-bench rewrite SRC OUT --policy clean|privacy|professional|preserve\n";
        return 2;
    }
    // Asked before the source is read, so that a taken destination costs no work. access follows
    // links, so a dangling link looks absent here and is refused later by the exclusive create in
    // writeNew.
    if (::access(outputPath->c_str(), F_OK) == 0 || errno != ENOENT) {
        std::cout << Json{{"error", EngineError(EngineError::Category::destinationConflict,
                                                "A file already exists at the destination. Existing files are "
                                                "never replaced.")
                                        .toJson()}}
                         .dump(2)
                  << "\n";
        return 1;
    }

    Json timings = Json::object();
    // Runs one stage, files its duration in seconds under the stage's name and hands the result
    // through. The result is held in a variable, so a stage must return a value. A stage that
    // throws leaves no entry.
    const auto timed = [&](const char* stage, auto&& work) {
        const auto start = platform::MonotonicClock::now();
        auto result = work();
        timings[stage] = platform::MonotonicClock::secondsSince(start);
        return result;
    };
    try {
        // Declared outside the first stage because the later stages use the source after that
        // lambda has returned. The shared pointer keeps the image and its bytes available up to
        // the end of the block.
        std::shared_ptr<const platform::ImageSource> source;
        const MetadataInspection inspection = timed("inspect", [&] {
            source =
                platform::ImageSource::create(std::make_shared<const std::vector<std::uint8_t>>(userFiles::bytes(*sourcePath)));
            // A null source means that the bytes were not recognised as an image. Throwing an
            // EngineError turns this into the printed refusal instead of a crash in inspect.
            if (!source)
                throw EngineError(EngineError::Category::invalidInput,
                                  std::string(metadataInspector::unreadableMessage));
            return metadataInspector::inspect(*source);
        });
        const OutputMetadata plan =
            timed("plan", [&] { return metadataPlanner::plan(source.get(), inspection, *policy); });
        const std::vector<std::uint8_t> rewritten =
            timed("rewrite", [&] { return metadataRewriter::rewriteMetadata(*source, plan); });
        // Both comparisons work on the bytes in memory, before the file exists. Their outcome goes
        // into the report and does not decide whether the file is written.
        const PayloadComparison payload = timed("payload", [&] {
            return metadataRewriter::comparePayload(source->data(), rewritten, source->typeIdentifier());
        });
        const bool pixelsIdentical =
            timed("pixels", [&] { return metadataRewriter::pixelsIdentical(source->data(), rewritten); });
        timed("write", [&] {
            writeNew(*outputPath, rewritten);
            // The value has no meaning; timed needs something to store.
            return 0;
        });
        // The path is read again so that the check covers what reached the disk and not the buffer
        // in memory. It runs outside timed, so the timings have no entry for it.
        const MetadataVerification verification = metadataPlanner::verify(userFiles::bytes(*outputPath), plan);
        const Json report{{"plan", plan.toJson()},
                          {"payload", std::string(rawValue(payload))},
                          {"pixelsIdentical", pixelsIdentical},
                          {"bytes", rewritten.size()},
                          {"verification", verification.toJson()},
                          {"timings", timings}};
        std::cout << json::writePretty(report) << "\n";
        return 0;
    } catch (const EngineError& error) {
        std::cout << json::writePretty(Json{{"error", error.toJson()}}) << "\n";
        return 1;
    }
}

const BenchCommandRegistration registration{
    {"rewrite", "SRC OUT --policy clean|privacy|professional|preserve", rewrite}};

} // namespace
} // namespace veltrane::bench
