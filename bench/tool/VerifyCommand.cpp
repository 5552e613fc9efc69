// veltrane-bench verify: an output file verified against the reference its
// source prepares to, the way a conversion verifies before it publishes: the
// reference is prepared from SRC exactly as `convert` does, OUT's bytes are
// verified against the applied encoding of the settings' encoder, with the
// metadata plan of SRC under a policy when one is given.

#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/preparation/DecodedSource.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/verification/OutputVerifier.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

using platform::MonotonicClock;

// The fixed names are compared first and any other text is taken as the path of a policy file, so
// a policy stored in a file called none has to be given as ./none. A file that cannot be read
// leaves as a std::runtime_error, which the EngineError handler of runVerify does not catch.
PerceptualAssessmentRequest perceptualNamed(const std::string& text)
{
    if (text == "none")
        return PerceptualAssessmentRequest::none();
    if (text == "measure")
        return PerceptualAssessmentRequest::measure();
    if (text == "provisional-high")
        return PerceptualAssessmentRequest::enforce(QualityPolicy::provisionalHigh());
    if (text == "provisional-standard")
        return PerceptualAssessmentRequest::enforce(QualityPolicy::provisionalStandard());
    const auto bytes = userFiles::bytes(text);
    return PerceptualAssessmentRequest::enforce(
        QualityPolicy::fromJson(json::parse(std::string(bytes.begin(), bytes.end()))));
}

int runVerify(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    std::optional<std::string> transformPath, settingsPath, metadataName;
    std::string perceptualName = "none";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // An option counts only with an argument after it; without one, or when unknown, it lands
        // among the files. SRC OUT --transform T.json --settings S.json --metadata therefore gives
        // three files and ends in the usage message.
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--transform" && hasValue)
            transformPath = arguments[++i];
        else if (a == "--settings" && hasValue)
            settingsPath = arguments[++i];
        else if (a == "--perceptual" && hasValue)
            perceptualName = arguments[++i];
        else if (a == "--metadata" && hasValue)
            metadataName = arguments[++i];
        else
            files.push_back(a);
    }
    if (files.size() != 2 || !transformPath || !settingsPath) {
        std::cerr << "usage: veltrane-bench verify SRC OUT --transform T.json --settings S.json [--perceptual "
                     "none|measure|provisional-high|provisional-standard|POLICY.json] [--metadata "
                     "clean|privacy|professional|preserve]\n";
        return 2;
    }
    try {
        // The settings, the transform, the perceptual policy and the metadata name are all parsed
        // before a picture is opened, so a mistake in them ends the run before the costly work.
        const auto transformBytes = userFiles::bytes(*transformPath), settingsBytes = userFiles::bytes(*settingsPath);
        const TransformRequest transform =
            TransformRequest::fromJson(json::parse(std::string(transformBytes.begin(), transformBytes.end())));
        const EncodingSettings settings =
            EncodingSettings::fromJson(json::parse(std::string(settingsBytes.begin(), settingsBytes.end())));
        const PerceptualAssessmentRequest perceptual = perceptualNamed(perceptualName);
        std::optional<MetadataPolicy> metadataPolicy;
        if (metadataName) {
            metadataPolicy = metadataPolicyNames.parse(*metadataName);
            if (!metadataPolicy) {
                std::cerr << "verify: --metadata is clean, privacy, professional or preserve\n";
                return 2;
            }
        }
        const ResourceLimits limits = ResourceLimits::defaults();
        // One orientation policy and one set of limits go to the preflight, the plan and the
        // decoder, so that plan.geometry and the decoded pixels rest on the same choices.
        const OrientationPolicy policy = OrientationPolicy::normalize;
        const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
        const CodecRegistry& registry = applicationCodecs::registry();

        // The reference, prepared as `convert` prepares it.
        auto start = MonotonicClock::now();
        const SourceInspection inspection = inspector.inspect(std::filesystem::path(files[0]));
        // The settings choose the encoder, but it does not encode here: only its descriptor is
        // used, by the plan, the decode, the preparation and the applied encoding.
        const auto& encoder = registry.encoder(settings);
        ImageDecoder::preflight(inspection, limits, policy);
        const PreparationPlan plan =
            preparationPlanner::plan(inspection, transform, policy, encoder->descriptor(), settings, limits);
        // Decode and prepare must get the same transform, geometry and descriptor, since both
        // carry out the one plan. The decoded source is a temporary, so only the finished
        // reference outlives this statement.
        const PreparedReference reference =
            DecodedSource::decode(ImageDecoder(inspector).open(files[0], limits, policy), transform, plan.geometry,
                                  encoder->descriptor())
                .prepare(transform, plan.geometry, encoder->descriptor());
        // Stays empty without --metadata, and the verifier is then handed no plan. With a policy,
        // SRC is read once more as raw bytes, and that read counts in the prepare time.
        std::optional<OutputMetadata> metadataPlan;
        if (metadataPolicy) {
            const auto sourceBytes = userFiles::bytes(files[0]);
            metadataPlan =
                metadataPlanner::plan(sourceBytes, metadataInspector::readMetadata(sourceBytes), *metadataPolicy);
        }
        const double prepareSeconds = MonotonicClock::secondsSince(start);

        // States the encoding OUT is expected to have from the settings alone, as no encoder ran;
        // fields other than these two keep their defaults.
        AppliedEncoding applied;
        applied.encoder = encoder->descriptor();
        applied.compression = settings.compression;
        // The clock starts over here, so the verify time includes reading OUT but none of the
        // preparation.
        start = MonotonicClock::now();
        // Read as the conversion reads its staging file back: into huge pages, in one pass.
        const platform::SharedBytes outputBytes = ImageInspector::readSource(files[1]);
        const OutputVerification verification =
            OutputVerifier(inspector).verify(outputBytes, std::filesystem::path(files[1]).filename().string(),
                                             reference, applied, limits, perceptual, metadataPlan);
        const double verifySeconds = MonotonicClock::secondsSince(start);

        Json failed = Json::array();
        for (const VerificationCheck& check : verification.structural.failedChecks())
            failed.push_back(VerificationCheck::identifierNames.name(check.check));
        Json out = Json::object();
        out["verification"] = verification.toJson();
        out["passed"] = verification.passed();
        out["exactPixelsConfirmed"] = verification.exactPixelsConfirmed();
        out["failedChecks"] = failed;
        out["timings"] = Json{{"prepare", prepareSeconds}, {"verify", verifySeconds}};
        std::cout << out.dump(2) << "\n";
        // Status 0 says that the verification ran to its end, whether OUT passed or not; a script
        // has to look at "passed" in the JSON.
        return 0;
    } catch (const EngineError& error) {
        // An engine failure is JSON on standard output too, so a reader of that stream parses one
        // format and tells the cases apart by the "error" key.
        std::cout << Json{{"error", error.toJson()}}.dump(2) << "\n";
        return 1;
    }
}

// The option list here repeats the usage text in runVerify, so a new option has to be added to
// both.
const BenchCommandRegistration verifyRegistration{
    {"verify",
     "SRC OUT --transform T.json --settings S.json [--perceptual none|measure|provisional-high|"
     "provisional-standard|POLICY.json] [--metadata clean|privacy|professional|preserve]",
     runVerify}};

} // namespace
} // namespace veltrane::bench
