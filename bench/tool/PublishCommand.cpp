// veltrane-bench digest FILE: the file's SHA-256 as FileDigest reads it.
// veltrane-bench publish INPUT FOLDER: INPUT's bytes (read into memory first, as
// an encoded output would be) staged and published into FOLDER under INPUT's
// name, with the peak resident memory the staging added.
// veltrane-bench sweep FOLDER [SECONDS]: stale staging files removed from FOLDER.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/conversion/FileDigest.h"
#include "VeltraneApplicationServices/conversion/OutputPublisher.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

// Resident set in bytes now (from /proc/self/statm) and at its peak (getrusage).
std::int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

std::int64_t peakResidentBytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

std::vector<std::uint8_t> readWhole(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error("cannot open " + path);
    const off_t size = ::lseek(descriptor, 0, SEEK_END);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t count = ::pread(descriptor, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throw std::runtime_error("cannot read " + path);
        at += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    return bytes;
}

int runDigest(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1) {
        std::cerr << "usage: veltrane-bench digest FILE\n";
        return 2;
    }
    std::cout << FileDigest::sha256(arguments[0]) << "  " << arguments[0] << "\n";
    return 0;
}

int runPublish(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2) {
        std::cerr << "usage: veltrane-bench publish INPUT FOLDER\n";
        return 2;
    }
    const std::filesystem::path input = arguments[0];
    const std::vector<std::uint8_t> bytes = readWhole(input);
    const std::int64_t baseline = residentBytes();
    const auto start = platform::MonotonicClock::now();
    const OutputPublisher publisher;
    const auto destination =
        publisher.destination(std::filesystem::path(arguments[1]) / input.filename(), input, false);
    const auto staged = publisher.stage(bytes, destination);
    // The pipeline hashes the encoded bytes before staging; that digest is not the publisher's work.
    const std::string expected = FileDigest::sha256(staged->readBack());
    const auto receipt = publisher.publish(*staged, expected);
    Json out = Json::object();
    out["file"] = destination->fileURL().string();
    out["bytes"] = bytes.size();
    out["method"] = receipt.method;
    out["milliseconds"] = platform::MonotonicClock::secondsSince(start) * 1000;
    out["baselineResidentBytes"] = baseline;
    out["peakResidentBytes"] = peakResidentBytes();
    out["addedPeakBytes"] = peakResidentBytes() - baseline;
    std::cout << out.dump(2) << "\n";
    return 0;
}

int runSweep(const std::vector<std::string>& arguments)
{
    if (arguments.empty() || arguments.size() > 2) {
        std::cerr << "usage: veltrane-bench sweep FOLDER [SECONDS]\n";
        return 2;
    }
    const double age = arguments.size() == 2 ? std::stod(arguments[1]) : 3600;
    std::cout << OutputPublisher().removeStaleStagingFiles(arguments[0], std::chrono::system_clock::now(), age) << "\n";
    return 0;
}

const BenchCommandRegistration digestCommand{{"digest", "FILE", runDigest}};
const BenchCommandRegistration publishCommand{{"publish", "INPUT FOLDER", runPublish}};
const BenchCommandRegistration sweepCommand{{"sweep", "FOLDER [SECONDS]", runSweep}};

} // namespace
} // namespace veltrane::bench
