// veltrane-bench whole-source BODY FILE SHA256 [RUNS]: one whole-source stage
// body on FILE, whose digest at the start of the conversion is SHA256, side by
// side with `sha256sum FILE` in the same run. BODY is "read" (the read and hash
// every such body begins with) or "inspect-metadata" (the encoded route's plan:
// read, hash, inspect, plan for the clean policy). The two alternate RUNS times
// (default 11) after one warm-up each; the medians and their ratio are printed
// with the peak resident memory the body added to the idle process.
//
// sha256sum runs as a child process, so its time includes its start-up, a few
// milliseconds; ours is timed inside this process, whose own start-up (loading
// every codec library) is no part of any body.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

extern char** environ;

namespace veltrane::bench {
namespace {

std::int64_t residentNow()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

std::int64_t residentPeak()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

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
    if (arguments.size() < 3 || arguments.size() > 4 ||
        (arguments[0] != "read" && arguments[0] != "inspect-metadata")) {
        std::cerr << "usage: veltrane-bench whole-source read|inspect-metadata FILE SHA256 [RUNS]\n";
        return 2;
    }
    const std::string& file = arguments[1];
    const FileURL source = FileURL::fromPath(file);
    const std::string& digest = arguments[2];
    const int runs = arguments.size() == 4 ? std::max(1, std::stoi(arguments[3])) : 11;
    std::int64_t fileBytes = 0;
    const std::function<void()> body =
        arguments[0] == "read" ? std::function<void()>([&] {
            fileBytes = static_cast<std::int64_t>(ConversionService::readUnchangedSource(source, digest)->size());
        })
                               : std::function<void()>([&] {
                                     (void)ConversionService::inspectMetadata(MetadataPolicy::clean, source, digest);
                                 });
    if (arguments[0] != "read")
        fileBytes = static_cast<std::int64_t>(std::ifstream(file, std::ios::ate | std::ios::binary).tellg());

    // The metadata libraries set themselves up on first use; that is not the body's work.
    (void)ConversionService::planMetadata({}, {});
    const std::int64_t idle = residentNow();
    body();
    const std::int64_t addedPeak = residentPeak() - idle;
    runSha256sum(file);

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(milliseconds(body));
        theirs.push_back(milliseconds([&] { runSha256sum(file); }));
    }
    const Json out{{"body", arguments[0]},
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
    {"whole-source", "read|inspect-metadata FILE SHA256 [RUNS]", runWholeSource}};

} // namespace
} // namespace veltrane::bench
