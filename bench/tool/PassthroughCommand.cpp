// veltrane-bench passthrough: whether a source could be published unchanged as the
// output of a lossless request, and every reason why not. Plans the output as
// convert does and, with a metadata policy, plans its metadata too.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

// Shared by the usage message and the registration below, so the two texts cannot drift apart.
constexpr const char* usageText = "SRC --transform T.json --settings S.json [--metadata POLICY] "
                                  "[--orientation normalize|preserveTag]";

// Works in two stages: the output plan is made first, because the assessment takes it as input,
// and the metadata plan adds one fact, whether the policy would remove something. No exception is
// caught here, so an unreadable file or bad JSON ends the command through its caller.
int passthrough(const std::vector<std::string>& arguments)
{
    std::optional<std::string> source, transformPath, settingsPath, policyName, orientationName;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--transform" && hasValue)
            transformPath = arguments[++i];
        else if (argument == "--settings" && hasValue)
            settingsPath = arguments[++i];
        else if (argument == "--metadata" && hasValue)
            policyName = arguments[++i];
        else if (argument == "--orientation" && hasValue)
            orientationName = arguments[++i];
        else if (!source)
            source = argument;
        else
            return 2;
    }
    // An absent name and an unknown one both leave policy empty; the test below tells them apart
    // by policyName, so an unknown name is refused rather than treated as no policy.
    const std::optional<MetadataPolicy> policy =
        policyName ? metadataPolicyNames.parse(*policyName) : std::optional<MetadataPolicy>();
    // The default goes through the same parse as a given name, so an empty result can only mean an
    // unknown name.
    const std::optional<OrientationPolicy> orientation =
        orientationPolicyNames.parse(orientationName.value_or("normalize"));
    if (!source || !transformPath || !settingsPath || (policyName && !policy) || !orientation) {
        std::cerr << "usage: veltrane-bench passthrough " << usageText << "\n";
        return 2;
    }
    const TransformRequest transform = TransformRequest::fromJson(json::parse(userFiles::text(*transformPath)));
    const EncodingSettings settings = EncodingSettings::fromJson(json::parse(userFiles::text(*settingsPath)));
    const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
    const SourceInspection inspection = inspector.inspect(std::filesystem::path(*source));
    const CodecRegistry& registry = applicationCodecs::registry();
    // A lossless request asks the registry for its lossless encoder. The plan must be made with
    // the descriptor of the encoder chosen here, or it would describe a different output.
    const auto& encoder =
        settings.compression.isLossless() ? registry.losslessEncoder(settings) : registry.encoder(settings);
    const PreparationPlan plan = preparationPlanner::plan(inspection, transform, *orientation, encoder->descriptor(),
                                                          settings, ResourceLimits::defaults());
    // Stays false without a policy. The assessment is also given policy itself, so it can tell "no
    // policy" from "a policy that removes nothing".
    bool planRemoves = false;
    if (policy) {
        // The metadata planner is given bytes, while the file reader returns text. Each char
        // converts modulo 256, so a byte 0xFF held as -1 in a signed char becomes 255 again. The
        // text is freed when the lambda returns.
        const std::vector<std::uint8_t> bytes = [&] {
            const std::string text = userFiles::text(*source);
            return std::vector<std::uint8_t>(text.begin(), text.end());
        }();
        planRemoves = !metadataPlanner::plan(bytes, metadataInspector::readMetadata(bytes), *policy).removed.empty();
    }
    const PassthroughAssessment assessment =
        passthroughPlanner::assess(inspection, transform, plan, *orientation, settings.format, policy, planRemoves);
    // A source that cannot pass through is an answer, not a failure: the reasons are printed and
    // the exit code is still 0.
    std::cout << Json{{"assessment", assessment.toJson()}}.dump(2) << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"passthrough", usageText, passthrough}};

} // namespace
} // namespace veltrane::bench
