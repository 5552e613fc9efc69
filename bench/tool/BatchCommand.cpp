// veltrane-bench batch: many conversions in one process, as a batch export runs
// them: each source is inspected, planned, decoded, prepared and encoded to
// memory, one after another, for every source given, repeated. Prints the median
// time per image and per stage, the preparation's worker threads and the peak
// resident memory as JSON.
//   veltrane-bench batch SRC... --transform T.json --settings S.json [--repeat N] [--threads N]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "Platform/system/RowBands.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/preparation/DecodedSource.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

// Taken by value because the sort reorders it; the caller's samples keep the order in which they
// were measured.
double median(std::vector<double> values)
{
    // Without this an empty list would give middle 0, and middle - 1 would wrap round to a huge
    // index.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Three values 4, 1, 3 sort to 1, 3, 4 and give index 1, which is 3. Four values 1, 2, 3, 10
    // give middle 2 and the mean of indexes 1 and 2, which is 2.5.
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int batch(const std::vector<std::string>& arguments)
{
    std::vector<std::string> sources;
    std::optional<std::string> transformPath, settingsPath;
    int repeat = 5;
    int threads = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // An option in last place has no value and is kept as a source name instead. A value that
        // is not a number makes std::stoi throw, which runBenchCommand reports with status 1, not
        // the usage status 2.
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--transform" && hasValue)
            transformPath = arguments[++i];
        else if (a == "--settings" && hasValue)
            settingsPath = arguments[++i];
        else if (a == "--repeat" && hasValue)
            repeat = std::stoi(arguments[++i]);
        else if (a == "--threads" && hasValue)
            threads = std::stoi(arguments[++i]);
        else
            sources.push_back(a);
    }
    // At least one source and one round are required, so the medians below rest on at least one
    // sample.
    if (sources.empty() || !transformPath || !settingsPath || repeat < 1) {
        std::cerr << "usage: veltrane-bench batch SRC... --transform T.json --settings S.json [--repeat N] "
                     "[--threads N]\n";
        return 2;
    }
    // Set before the first image so that all rounds run under the same limit. The report prints
    // the limit read back from rowBands, not the number asked for.
    platform::rowBands::setWorkerLimit(threads);
    const TransformRequest transform = TransformRequest::fromJson(json::parse(userFiles::text(*transformPath)));
    const EncodingSettings settings = EncodingSettings::fromJson(json::parse(userFiles::text(*settingsPath)));
    const ResourceLimits limits = ResourceLimits::defaults();
    const OrientationPolicy policy = OrientationPolicy::normalize;
    const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
    const auto& encoder = CodecRegistry::standard().encoder(settings);

    std::map<std::string, std::vector<double>> stages;
    std::vector<double> perImage;
    std::size_t outputBytes = 0;
    // Rounds are the outer loop: sources A and B with --repeat 2 run as A, B, A, B. "images" in
    // the report is then 4, counting conversions and not distinct files.
    for (int round = 0; round < repeat; ++round)
        for (const std::string& source : sources) {
            const auto start = platform::MonotonicClock::now();
            // Each image gets a new lambda with its own copy of the start time, and each call
            // records the time since the previous call. Calls at 3, 10 and 12 ms record 3, 7 and 2
            // ms. A stage call must therefore directly follow the work it names.
            auto stage = [&, last = start](const char* name) mutable {
                const auto now = platform::MonotonicClock::now();
                stages[name].push_back(std::chrono::duration<double>(now - last).count());
                last = now;
            };
            const SourceInspection inspection = inspector.inspect(std::filesystem::path(source));
            ImageDecoder::preflight(inspection, limits, policy);
            const PreparationPlan plan =
                preparationPlanner::plan(inspection, transform, policy, encoder->descriptor(), settings, limits);
            stage("inspectAndPlan");
            // As a conversion does: the rows go straight into preparation where it
            // reads them in order (decoding is then timed with preparing), and
            // nothing reads the source once it is prepared.
            DecodedSource decoded =
                DecodedSource::decode(ImageDecoder(inspector).open(source, limits, policy), transform, plan.geometry,
                                      encoder->descriptor());
            stage("decode");
            const PreparedReference reference = decoded.prepare(transform, plan.geometry, encoder->descriptor());
            stage("prepare");
            const EncodedImage encoded = encoder->encode(reference, settings);
            stage("encode");
            // Overwritten for each image, so the report gives the size of the last source's output
            // only.
            outputBytes = encoded.data.size();
            // Taken before the iteration's objects are destroyed, so freeing what they still hold
            // is not counted. The stage medians are computed separately and need not add up to the
            // median of these totals.
            perImage.push_back(platform::MonotonicClock::secondsSince(start));
        }

    // The peak is for the whole process, not per image. Linux gives ru_maxrss in KiB, so 204800
    // becomes 200 MiB in the report.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    Json medians = Json::object();
    for (const auto& [name, values] : stages)
        medians[name] = median(values);
    const Json report{
        {"images", perImage.size()},
        {"threads", platform::rowBands::workerLimit()},
        {"medianSecondsPerImage", median(perImage)},
        {"medianStageSeconds", medians},
        {"lastOutputBytes", outputBytes},
        {"peakResidentMiB", static_cast<double>(usage.ru_maxrss) / 1024.0},
    };
    std::cout << report.dump(2) << "\n";
    return 0;
}

const BenchCommandRegistration registration{
    {"batch", "SRC... --transform T.json --settings S.json [--repeat N] [--threads N]", batch}};

} // namespace
} // namespace veltrane::bench
