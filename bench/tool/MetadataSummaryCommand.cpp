// veltrane-bench metadata-summary FILE POLICY [--metadata-only]: the metadata
// of a file by category and what an output under the policy keeps, removes or
// cannot carry, as one JSON document.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/MetadataSummary.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

int metadataSummary(const std::vector<std::string>& arguments)
{
    std::vector<std::string> positional;
    bool metadataOnly = false;
    bool understood = true;
    for (const std::string& argument : arguments) {
        if (argument == "--metadata-only")
            metadataOnly = true;
        else if (argument.starts_with("--"))
            understood = false;
        else
            positional.push_back(argument);
    }
    const std::optional<MetadataPolicy> policy =
        positional.size() == 2 ? metadataPolicyNames.parse(positional[1]) : std::nullopt;
    if (!understood || !policy) {
        std::cerr << "usage: veltrane-bench metadata-summary FILE clean|privacy|professional|preserve "
                     "[--metadata-only]\n";
        return 2;
    }
    std::cout << json::writePretty(MetadataSummary::ofFile(positional[0], *policy, metadataOnly).toJson()) << "\n";
    return 0;
}

const BenchCommandRegistration registration{
    {"metadata-summary", "FILE clean|privacy|professional|preserve [--metadata-only]", metadataSummary}};

} // namespace
} // namespace veltrane::bench
