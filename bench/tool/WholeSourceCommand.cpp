// veltrane-bench whole-source BODY FILE SHA256 [RUNS]: one whole-source stage
// body on FILE, whose digest at the start of the conversion is SHA256, side by
// side with `sha256sum FILE` in the same run. BODY is "read" (the read and hash
// every such body begins with), "inspect-metadata" (the encoded route's plan:
// read, hash, inspect, plan for the clean policy) or "validate-metadata-only"
// (that route's checks and plan for FILE into a name beside it). The two alternate RUNS times
// (default 11) after one warm-up each; the medians and their ratio are printed
// with the peak resident memory the body added to the idle process.
//
// sha256sum runs as a child process, so its time includes its start-up, a few
// milliseconds; ours is timed inside this process, whose own start-up (loading
// every codec library) is no part of any body.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/conversion/MetadataStage.h"
#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "bench/tool/BenchCommand.h"

extern char** environ;

namespace veltrane::bench {
namespace {

// A figure of /proc/self/status in bytes ("VmRSS", or the peak "VmHWM").
std::int64_t statusBytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key + ":"))
            return std::stoll(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// Starts the peak over from the resident set now, so that setting the body up
// (an inspection for the metadata-only checks) is not counted.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void runSha256sum(const std::string& file)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "sha256sum";
    std::string argument = file;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "sha256sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("sha256sum failed");
}

double milliseconds(const std::function<void()>& work)
{
    const auto start = platform::MonotonicClock::now();
    work();
    return platform::MonotonicClock::secondsSince(start) * 1000;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int runWholeSource(const std::vector<std::string>& arguments)
{
    const std::vector<std::string> bodies{"read", "inspect-metadata", "validate-metadata-only"};
    if (arguments.size() < 3 || arguments.size() > 4 ||
        std::find(bodies.begin(), bodies.end(), arguments[0]) == bodies.end()) {
        std::cerr << "usage: veltrane-bench whole-source read|inspect-metadata|validate-metadata-only FILE SHA256 "
                     "[RUNS]\n";
        return 2;
    }
    const std::string& name = arguments[0];
    const std::string& file = arguments[1];
    const FileURL source = FileURL::fromPath(file);
    const std::string& digest = arguments[2];
    const int runs = arguments.size() == 4 ? std::max(1, std::stoi(arguments[3])) : 11;
    const auto fileBytes = static_cast<std::int64_t>(std::filesystem::file_size(file));

    std::function<void()> body = [&] { (void)sourceStage::readUnchanged(source, digest); };
    if (name == "inspect-metadata")
        body = [&] { (void)metadataStage::inspect(MetadataPolicy::clean, sourceStage::readUnchanged(source, digest)); };
    std::optional<ConversionRequest> request;
    std::optional<SourceInspection> inspection;
    if (name == "validate-metadata-only") {
        inspection = ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()).inspect(file);
        EncodingSettings encoding;
        encoding.format = inspection->format.value_or(ImageFormat::png);
        const std::filesystem::path path = file;
        request.emplace(source, FileURL::fromPath(path.parent_path() / ("metadata-only-" + path.filename().string())),
                        TransformRequest::identity(), encoding, OrientationPolicy::normalize,
                        ResourceLimits::defaults(), false, OptimisationRequest::none(),
                        PerceptualAssessmentRequest::none(), MetadataPolicy::clean, true, std::nullopt);
        body = [&] {
            (void)metadataStage::validateMetadataOnly(*request, *inspection,
                                                      sourceStage::readUnchanged(source, digest));
        };
    }

    // The metadata libraries set themselves up on first use; that is not the body's work.
    (void)metadataStage::planWarnings({}, {});
    resetPeak();
    const std::int64_t idle = statusBytes("VmRSS");
    body();
    const std::int64_t addedPeak = statusBytes("VmHWM") - idle;
    runSha256sum(file);

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(milliseconds(body));
        theirs.push_back(milliseconds([&] { runSha256sum(file); }));
    }
    const Json out{{"body", name},
                   {"fileBytes", fileBytes},
                   {"runs", runs},
                   {"milliseconds", median(ours)},
                   {"sha256sumMilliseconds", median(theirs)},
                   {"ratio", median(ours) / median(theirs)},
                   {"idleResidentBytes", idle},
                   {"addedPeakBytes", addedPeak},
                   {"allowedPeakBytes", fileBytes + (4 << 20)}};
    std::cout << out.dump() << "\n";
    return 0;
}

const BenchCommandRegistration wholeSourceCommand{
    {"whole-source", "read|inspect-metadata|validate-metadata-only FILE SHA256 [RUNS]", runWholeSource}};

} // namespace
} // namespace veltrane::bench
