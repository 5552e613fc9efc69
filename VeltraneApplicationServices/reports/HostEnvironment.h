#pragma once
// The facts of the host machine a diagnostics report records, behind an
// interface so a report can be built from known values.

#include <cstdint>
#include <string>

namespace veltrane {

class HostEnvironmentProviding {
public:
    virtual ~HostEnvironmentProviding() = default;

    virtual std::string operatingSystemVersion() const = 0;
    virtual std::string architecture() const = 0;
    virtual std::int64_t activeProcessorCount() const = 0;
    virtual std::uint64_t physicalMemoryBytes() const = 0;
};

// The running process's host, asked afresh on every call: the kernel release
// as major.minor.patch ("6.1.0"), the machine's own architecture from uname
// ("x86_64", "aarch64"), the processors this process may use and the
// installed physical memory.
class ProcessHostEnvironment final : public HostEnvironmentProviding {
public:
    std::string operatingSystemVersion() const override;
    std::string architecture() const override;
    std::int64_t activeProcessorCount() const override;
    std::uint64_t physicalMemoryBytes() const override;
};

} // namespace veltrane
