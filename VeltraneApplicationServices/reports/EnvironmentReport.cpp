/*
 * Collects version numbers, facts about the host and the codec and encoder lists into one report,
 * and turns such a report into JSON and back. makeReport asks its sources anew on each call and
 * wraps the result in a versioned envelope. Writing and reading share the reportFields table, so a
 * new member needs a line there as well as a value in makeReport.
 */
#include "VeltraneApplicationServices/reports/EnvironmentReport.h"

#include <cmath>
#include <utility>

#include "VeltraneApplicationServices/reports/ServicesInfo.h"
#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// The shared readers stop at 2^63 - 1; memory sizes are unsigned. As with the
// signed reader, a float that is exactly a whole number in range is accepted.
struct UnsignedForm {
    Json write(std::uint64_t value) const { return Json(value); }

    template <typename> std::uint64_t read(const Json& value, std::string_view key) const
    {
        // This test has to come first: is_number_integer is true for unsigned numbers as well, so
        // in the other order 8589934592 would be turned down as negative.
        if (value.is_number_unsigned())
            return value.get<std::uint64_t>();
        if (value.is_number_integer())
            json::fail("Number for key " + std::string(key) + " is negative.");
        if (value.is_number_float()) {
            const double d = value.get<double>();
            // The bound is 2^64 with a strict comparison, because 2^64 - 1 has no exact double.
            // The range must be checked before the cast, which is undefined for values that do not
            // fit. 8e9 is accepted; 1.5 and -1.0 are not.
            if (std::isfinite(d) && std::trunc(d) == d && d >= 0.0 && d < 18446744073709551616.0)
                return static_cast<std::uint64_t>(d);
            json::fail("Number for key " + std::string(key) + " is not an unsigned integer.");
        }
        json::fail("Expected an unsigned integer for key " + std::string(key) + ".");
    }
};

// Only physicalMemoryBytes names its own form, to reach the upper half of the unsigned range.
constexpr auto reportFields =
    json::fields(json::required("engineVersion", &EnvironmentReport::engineVersion),
                 json::required("applicationServicesVersion", &EnvironmentReport::applicationServicesVersion),
                 json::required("operatingSystemVersion", &EnvironmentReport::operatingSystemVersion),
                 json::required("architecture", &EnvironmentReport::architecture),
                 json::required("activeProcessorCount", &EnvironmentReport::activeProcessorCount),
                 json::required("physicalMemoryBytes", &EnvironmentReport::physicalMemoryBytes, UnsignedForm{}),
                 json::required("codecs", &EnvironmentReport::codecs),
                 json::required("encoders", &EnvironmentReport::encoders));

} // namespace

Json EnvironmentReport::toJson() const { return reportFields.write(*this); }

EnvironmentReport EnvironmentReport::fromJson(const Json& value) { return reportFields.read(value, "EnvironmentReport"); }

// Both pointers must be set, as makeReport dereferences them without a test. The service shares
// ownership of the two providers and holds its own registry object.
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
    // The report is moved into the envelope, so this has to stay the last use of it.
    return VersionedEnvelope<EnvironmentReport>{std::string(EnvironmentReport::documentKind),
                                                EnvironmentReport::schemaVersion, std::move(report)};
}

} // namespace veltrane
