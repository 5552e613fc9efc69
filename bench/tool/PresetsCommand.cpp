// veltrane-bench presets: the built-in destination catalogue as its registry
// document, and its validation against the formats a window's encoders write.

#include <iostream>
#include <memory>
#include <set>

#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneWebP/LibWebPEncoder.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

int presets(const std::vector<std::string>& arguments)
{
    if (!arguments.empty()) {
        std::cerr << "usage: veltrane-bench presets\n";
        return 2;
    }
    // The registry a window builds: the standard encoders, then one WebP encoder.
    std::vector<CodecRegistry::Encoder> encoders = CodecRegistry::standard().encoders();
    encoders.push_back(std::make_shared<const LibWebPEncoder>(4, true, false, std::nullopt));
    std::set<ImageFormat> producible;
    for (const EncoderDescriptor& descriptor : CodecRegistry(std::move(encoders)).descriptors())
        producible.insert(descriptor.format);

    const PresetRegistry& registry = PresetRegistry::builtIn();
    Json issues = Json::array();
    for (const PresetRegistry::Issue& issue : registry.validate(producible, true))
        issues.push_back(issue.toJson());
    std::cout << json::writePretty(Json{{"registry", registry.document().toJson()}, {"issues", std::move(issues)}})
              << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"presets", "", presets}};

} // namespace
} // namespace veltrane::bench
