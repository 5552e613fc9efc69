// The environment report: what the service asks and in which order, the
// envelope it returns, and the document's round trip and strict reading.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Platform/system/SystemVersion.h"
#include "VeltraneApplicationServices/reports/EnvironmentReport.h"
#include "VeltraneApplicationServices/reports/ServicesInfo.h"
#include "VeltraneEngine/foundation/EngineInfo.h"

using namespace veltrane;

namespace {

using CallLog = std::vector<std::string>;

// Answers with fixed values and notes each question in a log that the test also holds. Sharing one
// log with RecordingCodecs puts the calls to both fakes in a single sequence. The methods can
// append although they are const, because only the pointer is const, not the log it points to.
class RecordingHost final : public HostEnvironmentProviding {
public:
    explicit RecordingHost(std::shared_ptr<CallLog> log) : log_(std::move(log)) { }

    std::string operatingSystemVersion() const override
    {
        log_->push_back("operatingSystemVersion");
        return "27.2.0";
    }
    std::string architecture() const override
    {
        log_->push_back("architecture");
        return "arm64";
    }
    std::int64_t activeProcessorCount() const override
    {
        log_->push_back("activeProcessorCount");
        return 10;
    }
    std::uint64_t physicalMemoryBytes() const override
    {
        log_->push_back("physicalMemoryBytes");
        // This is 2 to the power 35, which does not fit in 32 bits; a narrowing on the way into
        // the report would turn it into 0.
        return 34359738368u;
    }

private:
    std::shared_ptr<CallLog> log_;
};

class RecordingCodecs final : public CodecCapabilityProviding {
public:
    explicit RecordingCodecs(std::shared_ptr<CallLog> log) : log_(std::move(log)) { }

    CodecCapabilityReport capabilityReport() const override
    {
        log_->push_back("capabilityReport");
        return report();
    }

    // Static and outside the log, so a test can fetch the expected value without adding an entry
    // that would upset the call order.
    static CodecCapabilityReport report()
    {
        // The lists differ by the WebP entry, so a reader that swapped them would not give back an
        // equal report.
        return CodecCapabilityReport::make({"public.png", "public.jpeg", "org.webmproject.webp"},
                                           {"public.png", "public.jpeg"}, "Fake");
    }

private:
    std::shared_ptr<CallLog> log_;
};

// The values are positional and must follow the field order of EnvironmentReport. Only the memory
// size varies between tests.
EnvironmentReport sampleReport(std::uint64_t memory)
{
    return EnvironmentReport{"1.0.0",
                             "1.0.0",
                             "6.1.0",
                             "x86_64",
                             8,
                             memory,
                             RecordingCodecs::report(),
                             CodecRegistry::standard().descriptors()};
}

} // namespace

TEST(EnvironmentReport, ServiceAsksTheHostInOrderAndWrapsTheReport)
{
    auto log = std::make_shared<CallLog>();
    const CodecRegistry& registry = CodecRegistry::standard();
    // Guards the encoder comparison below, which would prove little if the registry were empty.
    ASSERT_EQ(registry.descriptors().size(), 3u);
    const EnvironmentReportService service(std::make_shared<RecordingCodecs>(log), std::make_shared<RecordingHost>(log),
                                           registry);

    const VersionedEnvelope<EnvironmentReport> envelope = service.makeReport();

    // Comparing the whole log fixes both the order and the number of calls: four host questions,
    // then the codecs, each asked once.
    EXPECT_EQ(*log, (CallLog{"operatingSystemVersion", "architecture", "activeProcessorCount", "physicalMemoryBytes",
                             "capabilityReport"}));
    EXPECT_EQ(envelope.kind, "veltrane.environment-report");
    EXPECT_EQ(envelope.schemaVersion, (SchemaVersion{1, 1}));
    const EnvironmentReport& report = envelope.payload;
    EXPECT_EQ(report.engineVersion, engineInfo::version);
    EXPECT_EQ(report.applicationServicesVersion, "1.0.0");
    EXPECT_EQ(report.operatingSystemVersion, "27.2.0");
    EXPECT_EQ(report.architecture, "arm64");
    EXPECT_EQ(report.activeProcessorCount, 10);
    EXPECT_EQ(report.physicalMemoryBytes, 34359738368u);
    EXPECT_EQ(report.codecs, RecordingCodecs::report());
    EXPECT_EQ(report.encoders, registry.descriptors());

    // Asked afresh for every report.
    (void)service.makeReport();
    // Five calls for each of two reports make 10; a cached answer would leave the log shorter.
    EXPECT_EQ(log->size(), 10u);
}

// Real values differ between machines, so apart from the system version, which is compared with
// the platform's own answer, only lower bounds are checked.
TEST(EnvironmentReport, ProcessHostAnswersForThisMachine)
{
    const ProcessHostEnvironment host;
    EXPECT_EQ(host.operatingSystemVersion(), platform::SystemVersion::current().numbers());
    EXPECT_FALSE(host.architecture().empty());
    EXPECT_GE(host.activeProcessorCount(), 1);
    EXPECT_GT(host.physicalMemoryBytes(), 0u);
}

TEST(EnvironmentReport, DocumentRoundTripsEveryMemorySize)
{
    // The last two values exceed the signed 64-bit range. 2^63 + 5 also has no exact double, so a
    // path through floating point would round it to 2^63 and fail the comparison.
    for (const std::uint64_t memory : {std::uint64_t{0}, std::uint64_t{34359738368u}, (std::uint64_t{1} << 63) + 5,
                                       std::numeric_limits<std::uint64_t>::max()}) {
        const VersionedEnvelope<EnvironmentReport> envelope{std::string(EnvironmentReport::documentKind),
                                                            EnvironmentReport::schemaVersion, sampleReport(memory)};
        const std::string text = json::writePretty(envelope.toJson());
        const auto read = VersionedEnvelope<EnvironmentReport>::decode(text, EnvironmentReport::documentKind, 1);
        EXPECT_EQ(read, envelope) << memory;
        EXPECT_EQ(read.payload.physicalMemoryBytes, memory);
    }
}

TEST(EnvironmentReport, ReadingRefusesMissingKeysAndWrongTypes)
{
    const Json good = sampleReport(1u << 30).toJson();
    // Missing and null are tried separately because a null leaves the key in place, so a check for
    // presence alone would let it through. Both must surface as JsonDecodingError; another
    // exception type fails the test.
    for (const char* key : {"engineVersion", "applicationServicesVersion", "operatingSystemVersion", "architecture",
                            "activeProcessorCount", "physicalMemoryBytes", "codecs", "encoders"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW((void)EnvironmentReport::fromJson(missing), JsonDecodingError) << key;
        Json null = good;
        null[key] = nullptr;
        EXPECT_THROW((void)EnvironmentReport::fromJson(null), JsonDecodingError) << key;
    }

    // Holding the value as Json lets numbers, strings and an object share one table.
    struct Case {
        const char* key;
        Json value;
    };
    // Covers values that a lenient conversion would accept: -1 could wrap to a huge unsigned
    // number, 1.5 and 2.5 could be truncated, and "1024" could be parsed. 1e20 is whole but lies
    // above the unsigned 64-bit maximum of about 1.8e19.
    const Case wrong[] = {
        {"physicalMemoryBytes", -1},   {"physicalMemoryBytes", 1.5},
        {"physicalMemoryBytes", 1e20}, {"physicalMemoryBytes", "1024"},
        {"activeProcessorCount", 2.5}, {"activeProcessorCount", "8"},
        {"architecture", 64},          {"encoders", Json::object()},
    };
    for (const Case& c : wrong) {
        // Starting from a fresh copy keeps each case to a single wrong field, so the error can be
        // put down to that field.
        Json bad = good;
        bad[c.key] = c.value;
        EXPECT_THROW((void)EnvironmentReport::fromJson(bad), JsonDecodingError) << c.key << " " << c.value.dump();
    }
}
