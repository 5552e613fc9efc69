// veltrane-bench search: the perceptual quality search of one source. The source
// is prepared as convert prepares it; the selected candidate, if any, is written
// to a new file (never replacing one). Prints the search report, the error a
// conversion would fail with when nothing was selected, and the time of the
// preparation and of the search.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/optimisation/OptimisationRequest.h"
#include "VeltraneEngine/optimisation/PerceptualSearch.h"
#include "VeltraneEngine/preparation/DecodedSource.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/quality/QualityMetrics.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

using platform::MonotonicClock;

// The conflict a conversion fails with when the search selects nothing; the stop
// reason travels with it so that a spent budget is not read as a policy conflict.
EngineError conflictOf(const PerceptualSearchReport& report)
{
    // The byte count is passed as text, with "none" when no candidate passed, so the three details
    // are present in each conflict.
    return EngineError(
        EngineError::Category::qualityConflict, report.message,
        {{"outcome", std::string(rawValue(report.outcome))},
         {"bestPassingBytes", report.bestPassingBytes ? numberText::integer(*report.bestPassingBytes) : "none"},
         {"stopReason", std::string(rawValue(report.stopReason))}});
}

// Returns 2 for unusable arguments or a request that is not perceptual, 1 when the destination is
// taken, and 0 once the search has run, even if it selected nothing. Failures in reading, decoding
// or searching leave as exceptions.
int search(const std::vector<std::string>& arguments)
{
    std::optional<std::string> source, output, transformPath, settingsPath, optimisationPath;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--transform" && i + 1 < arguments.size())
            transformPath = arguments[++i];
        else if (argument == "--settings" && i + 1 < arguments.size())
            settingsPath = arguments[++i];
        else if (argument == "--optimisation" && i + 1 < arguments.size())
            optimisationPath = arguments[++i];
        else if (!source)
            source = argument;
        else if (!output)
            output = argument;
        else
            return 2;
    }
    if (!source || !output || !transformPath || !settingsPath || !optimisationPath) {
        std::cerr
            << "usage: veltrane-bench search SRC OUT --transform T.json --settings S.json --optimisation O.json\n";
        return 2;
    }
    // The three JSON files are read and parsed before the image is touched, so a malformed one
    // ends the run before the costly part starts.
    const TransformRequest transform = TransformRequest::fromJson(json::parse(userFiles::text(*transformPath)));
    const EncodingSettings settings = EncodingSettings::fromJson(json::parse(userFiles::text(*settingsPath)));
    const std::optional<PerceptualOptimisation> optimisation =
        OptimisationRequest::fromJson(json::parse(userFiles::text(*optimisationPath))).perceptualOptimisation();
    if (!optimisation) {
        std::cerr << "veltrane-bench search: the optimisation request must be perceptual\n";
        return 2;
    }
    // symlink_status looks at the link itself, so a dangling link counts as existing too. The
    // check stands before the search because a search whose result cannot be written would be
    // wasted time.
    if (std::filesystem::exists(std::filesystem::symlink_status(*output))) {
        std::cerr << "veltrane-bench search: " << *output << " exists and is never replaced\n";
        return 1;
    }
    const ResourceLimits limits = ResourceLimits::defaults();
    const OrientationPolicy policy = OrientationPolicy::normalize;
    const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
    const CodecRegistry& registry = applicationCodecs::registry();
    // The search asks for lossy candidates; the encoder is chosen as for one of them.
    EncodingSettings lossySettings = settings;
    // This copy serves the choice of encoder and the preparation plan. The search below gets
    // format, encoder and metadata from the caller's own settings, so the value set here does not
    // reach it directly.
    lossySettings.compression = Compression::lossy(0.8);
    const auto& encoder = registry.encoder(lossySettings);

    // The preparation time runs from inspecting the source to the finished reference. Parsing the
    // requests and choosing the encoder lie outside it.
    const auto prepareStart = MonotonicClock::now();
    const SourceInspection inspection = inspector.inspect(std::filesystem::path(*source));
    // Preflight gets the inspection before any pixels are decoded. It, the planner and the decoder
    // are given the same limits, and preflight and decoder the same orientation policy; changing
    // one alone would make them judge different images.
    ImageDecoder::preflight(inspection, limits, policy);
    // The callback lets the planner ask how many bytes the quality reference keeps for a canvas
    // size, so the planner needs no knowledge of the metric's memory layout.
    const PreparationPlan plan = preparationPlanner::plan(
        inspection, transform, policy, encoder->descriptor(), lossySettings, limits, [](const PixelSize& canvas) {
            return qualityMetrics::Reference::keptSampleLabBytes(canvas.width, canvas.height);
        });
    // The decoded source is a temporary that is destroyed at the end of this statement, so that
    // object is gone before the search starts. The same geometry and encoder descriptor go to
    // decode and prepare, which have to agree on the canvas. The optional allows the reference to
    // be dropped early.
    std::optional<PreparedReference> reference =
        DecodedSource::decode(ImageDecoder(inspector).open(*source, limits, policy), transform, plan.geometry,
                              encoder->descriptor())
            .prepare(transform, plan.geometry, encoder->descriptor());
    const double prepareSeconds = MonotonicClock::secondsSince(prepareStart);

    const auto searchStart = MonotonicClock::now();
    PerceptualSearchResult result = perceptualSearch::search(*reference, *encoder, settings.format, *optimisation,
                                                             settings.encoderID, settings.metadata);
    const double searchSeconds = MonotonicClock::secondsSince(searchStart);
    // The reference has served its purpose once the search returns. Dropping it here ends its life
    // before the report is built and the file is written, instead of at the end of the function.
    reference.reset();

    Json document{{"report", result.report.toJson()},
                  {"timings", Json{{"prepare", prepareSeconds}, {"search", searchSeconds}}}};
    // An empty selection is a valid outcome of the benchmark: the error is put beside the report,
    // no output file is created, and the status stays 0.
    if (!result.selected)
        document["error"] = conflictOf(result.report).toJson();
    // The text is made before the encoded data is released and printed after the write has
    // returned, so an exception from the write leaves standard output without a report.
    const std::string text = document.dump(2);
    if (result.selected) {
        writeNewFile(*output, result.selected->data);
        // Frees the encoded image as soon as it is in the file; the report text no longer depends
        // on it.
        result.selected.reset();
    }
    std::cout << text << "\n";
    return 0;
}

const BenchCommandRegistration registration{
    {"search", "SRC OUT --transform T.json --settings S.json --optimisation O.json", search}};

} // namespace
} // namespace veltrane::bench
