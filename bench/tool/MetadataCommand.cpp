// veltrane-bench metadata FILE [--policy P] [--verify OUT]: the metadata
// inspection of a file; with a policy, the output plan and the names read back
// from the plan's packet; with --verify, the check of OUT against that plan.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

// The arguments are checked in full before the file is touched, so a usage mistake costs no read
// and returns 2. Nothing here catches an EngineError; it goes on to the caller.
int metadata(const std::vector<std::string>& arguments)
{
    std::optional<std::string> file, verifyPath;
    std::optional<MetadataPolicy> policy;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--policy" && i + 1 < arguments.size()) {
            policy = metadataPolicyNames.parse(arguments[++i]);
            if (!policy) {
                std::cerr << "veltrane-bench metadata: unknown policy " << arguments[i] << "\n";
                return 2;
            }
        } else if (argument == "--verify" && i + 1 < arguments.size()) {
            verifyPath = arguments[++i];
        } else if (!file && !argument.starts_with("--")) {
            file = argument;
        } else {
            // Clearing file is how the loop reports a bad argument: a second name, an unknown
            // option or an option without its value reaches the test below as if no file had been
            // given.
            file.reset();
            break;
        }
    }
    // OUT is checked against a plan and a plan needs a policy, so --verify without --policy is
    // refused.
    if (!file || (verifyPath && !policy)) {
        std::cerr
            << "usage: veltrane-bench metadata FILE [--policy clean|privacy|professional|preserve] [--verify OUT]\n";
        return 2;
    }

    // One read and one image source serve the inspection and the plan.
    const auto source = platform::ImageSource::create(ImageInspector::readSource(*file));
    if (!source)
        throw EngineError(EngineError::Category::invalidInput, std::string(metadataInspector::unreadableMessage));
    const MetadataInspection inspection = metadataInspector::inspect(*source);
    Json report{{"inspection", inspection.toJson()}};
    if (policy) {
        const OutputMetadata plan = metadataPlanner::plan(source.get(), inspection, *policy);
        Json packetTags = Json::array();
        // Without a packet, packetTags is still reported, as an empty array. A tag with prefix dc
        // and name title reads "dc:title"; with no prefix it reads ":title", so the colon stays in
        // place.
        if (plan.xmp)
            for (const platform::MetadataTag& tag : platform::ImageSource::metadataTagsOfPacket(*plan.xmp))
                packetTags.push_back(tag.prefix.value_or("") + ":" + tag.name.value_or(""));
        report["plan"] = plan.toJson();
        report["packetTags"] = std::move(packetTags);
        if (verifyPath) {
            const platform::SharedBytes output = ImageInspector::readSource(*verifyPath);
            report["verification"] = metadataPlanner::verify(*output, plan).toJson();
        }
    }
    // The exit code says that the inspection ran, not that OUT matched: a failed verification
    // shows in the report and still returns 0.
    std::cout << json::writePretty(report) << "\n";
    return 0;
}

const BenchCommandRegistration registration{
    {"metadata", "FILE [--policy clean|privacy|professional|preserve] [--verify OUT]", metadata}};

} // namespace
} // namespace veltrane::bench
