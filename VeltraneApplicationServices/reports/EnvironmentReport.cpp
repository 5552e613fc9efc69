#include "VeltraneApplicationServices/reports/EnvironmentReport.h"

#include <cmath>
#include <utility>

#include "VeltraneApplicationServices/reports/ServicesInfo.h"
#include "VeltraneEngine/foundation/EngineInfo.h"

namespace veltrane {

namespace {

// The shared readers stop at 2^63 - 1; memory sizes are unsigned. As with the
// signed reader, a float that is exactly a whole number in range is accepted.
std::uint64_t requireUnsignedInteger(const Json& object, std::string_view key)
{
    const Json& value = json::requireMember(object, key);
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer())
        json::fail("Number for key " + std::string(key) + " is negative.");
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= 0.0 && d < 18446744073709551616.0)
            return static_cast<std::uint64_t>(d);
        json::fail("Number for key " + std::string(key) + " is not an unsigned integer.");
    }
    json::fail("Expected an unsigned integer for key " + std::string(key) + ".");
}

} // namespace

Json EnvironmentReport::toJson() const
{
    Json encoderList = Json::array();
    for (const EncoderDescriptor& descriptor : encoders)
        encoderList.push_back(descriptor.toJson());
    return Json{{"engineVersion", engineVersion},
                {"applicationServicesVersion", applicationServicesVersion},
                {"operatingSystemVersion", operatingSystemVersion},
                {"architecture", architecture},
                {"activeProcessorCount", activeProcessorCount},
                {"physicalMemoryBytes", physicalMemoryBytes},
                {"codecs", codecs.toJson()},
                {"encoders", std::move(encoderList)}};
}

EnvironmentReport EnvironmentReport::fromJson(const Json& value)
{
    json::requireObject(value, "EnvironmentReport");
    EnvironmentReport report;
    report.engineVersion = json::requireString(value, "engineVersion");
    report.applicationServicesVersion = json::requireString(value, "applicationServicesVersion");
    report.operatingSystemVersion = json::requireString(value, "operatingSystemVersion");
    report.architecture = json::requireString(value, "architecture");
    report.activeProcessorCount = json::requireInteger(value, "activeProcessorCount");
    report.physicalMemoryBytes = requireUnsignedInteger(value, "physicalMemoryBytes");
    report.codecs = CodecCapabilityReport::fromJson(json::requireMember(value, "codecs"));
    report.encoders = json::requireArrayOf<EncoderDescriptor>(value, "encoders", EncoderDescriptor::fromJson);
    return report;
}

EnvironmentReportService::EnvironmentReportService(std::shared_ptr<const CodecCapabilityProviding> codecProvider,
                                                   std::shared_ptr<const HostEnvironmentProviding> host,
                                                   CodecRegistry registry)
    : codecProvider_(std::move(codecProvider)), host_(std::move(host)), registry_(std::move(registry))
{
}

VersionedEnvelope<EnvironmentReport> EnvironmentReportService::makeReport() const
{
    EnvironmentReport report;
    report.engineVersion = std::string(engineInfo::version);
    report.applicationServicesVersion = std::string(applicationServicesInfo::version);
    // One statement per question: the host is asked in this order.
    report.operatingSystemVersion = host_->operatingSystemVersion();
    report.architecture = host_->architecture();
    report.activeProcessorCount = host_->activeProcessorCount();
    report.physicalMemoryBytes = host_->physicalMemoryBytes();
    report.codecs = codecProvider_->capabilityReport();
    report.encoders = registry_.descriptors();
    return VersionedEnvelope<EnvironmentReport>{std::string(EnvironmentReport::documentKind),
                                                EnvironmentReport::schemaVersion, std::move(report)};
}

} // namespace veltrane
