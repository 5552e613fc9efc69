// veltrane-bench environment: the environment-report document of this machine,
// with the encoder registry a window builds.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/reports/EnvironmentReport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

// Refuses any argument with status 2, then builds the report service from the codec capabilities,
// the host process's environment and the application's shared codec registry, and prints the
// report it makes as indented JSON. Nothing is measured or written to a file.
int environment(const std::vector<std::string>& arguments)
{
    if (!arguments.empty()) {
        std::cerr << "usage: veltrane-bench environment\n";
        return 2;
    }
    const EnvironmentReportService service(std::make_shared<const ImageIOCodecCapabilityProvider>(),
                                           std::make_shared<const ProcessHostEnvironment>(),
                                           applicationCodecs::registry());
    std::cout << json::writePretty(service.makeReport().toJson()) << "\n";
    return 0;
}

// The usage text is empty because the command accepts no arguments.
const BenchCommandRegistration registration{{"environment", "", environment}};

} // namespace
} // namespace veltrane::bench
