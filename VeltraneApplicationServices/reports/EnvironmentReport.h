#pragma once
// A diagnostics record of the machine and the imaging stack: the engine's and
// the services' versions, the host's facts, the codec capabilities and the
// registered encoders, wrapped in a versioned document.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/reports/HostEnvironment.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/SchemaVersion.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"

namespace veltrane {

struct EnvironmentReport {
    static constexpr std::string_view documentKind = "veltrane.environment-report";
    static constexpr SchemaVersion schemaVersion{1, 1};

    std::string engineVersion;
    std::string applicationServicesVersion;
    std::string operatingSystemVersion;
    std::string architecture;
    std::int64_t activeProcessorCount = 0;
    std::uint64_t physicalMemoryBytes = 0;
    CodecCapabilityReport codecs;
    std::vector<EncoderDescriptor> encoders;

    friend bool operator==(const EnvironmentReport&, const EnvironmentReport&) = default;

    // Every key is required on reading; physicalMemoryBytes is read as an
    // unsigned 64-bit integer, so sizes above 2^63 survive.
    Json toJson() const;
    static EnvironmentReport fromJson(const Json& value);
};

class EnvironmentReportService {
public:
    EnvironmentReportService(std::shared_ptr<const CodecCapabilityProviding> codecProvider,
                             std::shared_ptr<const HostEnvironmentProviding> host, CodecRegistry registry);

    // Asks the host for its version, architecture, processors and memory in
    // that order, then the codec provider, then the registry. Never fails.
    VersionedEnvelope<EnvironmentReport> makeReport() const;

    const std::shared_ptr<const CodecCapabilityProviding>& codecProvider() const noexcept { return codecProvider_; }
    const std::shared_ptr<const HostEnvironmentProviding>& host() const noexcept { return host_; }
    const CodecRegistry& registry() const noexcept { return registry_; }

private:
    std::shared_ptr<const CodecCapabilityProviding> codecProvider_;
    std::shared_ptr<const HostEnvironmentProviding> host_;
    CodecRegistry registry_;
};

} // namespace veltrane
