// veltrane-bench convert: one source into one output the way a conversion does it:
// inspect, plan, decode (from the bytes the inspection read, when it read them
// whole), prepare, encode, and write the file without ever replacing one. Prints
// the preparation plan, the prepared description, the applied encoding and the
// time of each stage as JSON.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platform/system/MemoryBacking.h"
#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/preparation/DecodedSource.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

class StageClock {
public:
    template <typename F> auto run(const char* stage, F&& work)
    {
        const auto start = platform::MonotonicClock::now();
        auto result = work();
        timings_[stage] = platform::MonotonicClock::secondsSince(start);
        return result;
    }
    const Json& timings() const { return timings_; }

private:
    Json timings_ = Json::object();
};

int convert(const std::vector<std::string>& arguments)
{
    std::optional<std::string> source, output, transformPath, settingsPath;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if ((argument == "--transform" || argument == "--settings") && i + 1 < arguments.size())
            (argument == "--transform" ? transformPath : settingsPath) = arguments[++i];
        else if (!source)
            source = argument;
        else if (!output)
            output = argument;
        else
            return 2;
    }
    if (!source || !output || !transformPath || !settingsPath) {
        std::cerr << "usage: veltrane-bench convert SRC OUT --transform T.json --settings S.json\n";
        return 2;
    }
    const TransformRequest transform = TransformRequest::fromJson(json::parse(userFiles::text(*transformPath)));
    const EncodingSettings settings = EncodingSettings::fromJson(json::parse(userFiles::text(*settingsPath)));
    const ResourceLimits limits = ResourceLimits::defaults();
    const OrientationPolicy policy = OrientationPolicy::normalize;
    const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());

    platform::keepFreedBlocksUntilReturned();
    StageClock clock;
    const std::filesystem::path sourcePath(*source);
    const std::string fileName = sourcePath.filename().string();
    // A conversion decodes the bytes its inspection read, when they are the whole file.
    OpenedSource opened = clock.run(
        "inspect", [&] { return inspector.open(ImageInspector::readForInspection(sourcePath), fileName); });
    const SourceInspection& inspection = opened.inspection;
    const CodecRegistry& registry = applicationCodecs::registry();
    const auto& encoder = registry.encoder(settings);
    const PreparationPlan plan = clock.run("plan", [&] {
        ImageDecoder::preflight(inspection, limits, policy);
        return preparationPlanner::plan(inspection, transform, policy, encoder->descriptor(), settings, limits);
    });
    // As a conversion does: the whole decoded image exists only where
    // preparation cannot read the rows in order.
    std::optional<DecodedSource> decoded = clock.run("decode", [&] {
        platform::SharedBytes bytes = std::move(opened.data);
        if (!bytes)
            bytes = ImageInspector::readSource(sourcePath, limits.maxDecodedBytes);
        return DecodedSource::decode(ImageDecoder(inspector).open(std::move(bytes), fileName, limits, policy),
                                     transform, plan.geometry, encoder->descriptor());
    });
    const PreparedReference reference =
        clock.run("prepare", [&] { return decoded->prepare(transform, plan.geometry, encoder->descriptor()); });
    decoded.reset();
    const EncodedImage encoded = clock.run("encode", [&] { return encoder->encode(reference, settings); });
    // Exclusive create: an existing file is never replaced. Once the file exists,
    // any failure before the report is out removes it, so a failed conversion
    // leaves nothing half made behind.
    clock.run("write", [&] {
        writeNewFile(*output, encoded.data);
        return 0;
    });
    std::string text;
    try {
        Json warnings = Json::array();
        for (const EngineWarning& warning : encoded.warnings)
            warnings.push_back(warning.toJson());
        const Json report{
            {"plan", plan.toJson()},
            {"preparedReference", reference.description.toJson()},
            {"applied", encoded.applied.toJson()},
            {"encoderWarnings", warnings},
            {"outputBytes", encoded.data.size()},
            {"timings", clock.timings()},
        };
        text = report.dump(2);
    } catch (...) {
        ::unlink(output->c_str());
        throw;
    }
    std::cout << text << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"convert", "SRC OUT --transform T.json --settings S.json", convert}};

} // namespace
} // namespace veltrane::bench
