// veltrane-bench digest FILE: the file's SHA-256 as FileDigest reads it.
// veltrane-bench publish INPUT FOLDER [SHA256]: INPUT's bytes (in memory, as an
// encoded output would be) staged and published into FOLDER under INPUT's name,
// with the peak resident memory the staging added. SHA256 is the bytes' digest,
// which the pipeline has before it stages; without it the read-back is hashed.
// veltrane-bench sweep FOLDER [SECONDS]: stale staging files removed from FOLDER, as
// {"removed": N, "seconds": S}, S the sweep's own time in this process.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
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

// The input stands for an encoded output already in memory. It is mapped rather
// than copied so that the process pays only for the publisher's own memory (the
// file is the benchmark's own, so nothing truncates it under the mapping).
class MappedInput {
public:
    explicit MappedInput(const std::string& path)
    {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            throw std::runtime_error("cannot open " + path);
        size_ = static_cast<std::size_t>(std::max<off_t>(::lseek(descriptor, 0, SEEK_END), 0));
        if (size_ > 0)
            data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
        ::close(descriptor);
        if (data_ == MAP_FAILED)
            throw std::runtime_error("cannot map " + path);
    }
    ~MappedInput()
    {
        if (data_ && data_ != MAP_FAILED)
            ::munmap(data_, size_);
    }
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;

    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

int runDigest(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1) {
        std::cerr << "usage: veltrane-bench digest FILE\n";
        return 2;
    }
    std::cout << fileDigest::sha256(arguments[0]) << "  " << arguments[0] << "\n";
    return 0;
}

int runPublish(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 2 && arguments.size() != 3) {
        std::cerr << "usage: veltrane-bench publish INPUT FOLDER [SHA256]\n";
        return 2;
    }
    const std::filesystem::path input = arguments[0];
    const MappedInput mapped(input);
    const std::span<const std::uint8_t> bytes = mapped.bytes();
    const std::int64_t baseline = residentBytes();
    const auto start = platform::MonotonicClock::now();
    const OutputPublisher publisher;
    const auto destination =
        publisher.destination(std::filesystem::path(arguments[1]) / input.filename(), input, false);
    const auto staged = publisher.stage(bytes, destination);
    // The pipeline hashes the encoded bytes before staging; that digest is not the
    // publisher's work, so a run may be given it.
    const std::string expected = arguments.size() == 3 ? arguments[2] : fileDigest::sha256(staged->readBack());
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
    const auto start = platform::MonotonicClock::now();
    const std::int64_t removed =
        OutputPublisher().removeStaleStagingFiles(arguments[0], std::chrono::system_clock::now(), age);
    const double seconds = platform::MonotonicClock::secondsSince(start);
    std::cout << Json{{"removed", removed}, {"seconds", seconds}}.dump() << "\n";
    return 0;
}

const BenchCommandRegistration digestCommand{{"digest", "FILE", runDigest}};
const BenchCommandRegistration publishCommand{{"publish", "INPUT FOLDER", runPublish}};
const BenchCommandRegistration sweepCommand{{"sweep", "FOLDER [SECONDS]", runSweep}};

} // namespace
} // namespace veltrane::bench
