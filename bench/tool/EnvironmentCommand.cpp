// veltrane-bench environment: the environment-report document of this machine,
// with the encoder registry a window builds.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/reports/EnvironmentReport.h"
#include "VeltraneWebP/LibWebPEncoder.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

int environment(const std::vector<std::string>& arguments)
{
    if (!arguments.empty()) {
        std::cerr << "usage: veltrane-bench environment\n";
        return 2;
    }
    // The registry a window builds: the standard encoders, then one WebP encoder.
    std::vector<CodecRegistry::Encoder> encoders = CodecRegistry::standard().encoders();
    encoders.push_back(std::make_shared<const LibWebPEncoder>(4, true, false, std::nullopt));
    const EnvironmentReportService service(std::make_shared<const ImageIOCodecCapabilityProvider>(),
                                           std::make_shared<const ProcessHostEnvironment>(),
                                           CodecRegistry(std::move(encoders)));
    std::cout << json::writePretty(service.makeReport().toJson()) << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"environment", "", environment}};

} // namespace
} // namespace veltrane::bench
