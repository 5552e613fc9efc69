/*
 * Runs one benchmark command chosen by the first argument, passing it the remaining arguments and
 * returning its status; a missing or unknown command prints the usage to standard error and
 * returns 2.
 */
#include <iostream>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/reports/ServicesInfo.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {

namespace {

int usage()
{
    std::cerr << "usage: veltrane-bench COMMAND [ARGS…]\n\ncommands:\n";
    for (const BenchCommand& command : benchCommands())
        std::cerr << "  " << command.name << " " << command.usage << "\n";
    std::cerr << "  version\n";
    return 2;
}

} // namespace

} // namespace veltrane::bench

int main(int argc, char** argv)
{
    using namespace veltrane::bench;
    if (argc < 2)
        return usage();
    if (!holdVectorTargets("veltrane-bench"))
        return 2;
    const std::string name = argv[1];
    if (name == "version") {
        std::cout << veltrane::services::versionSummary() << "\n";
        return 0;
    }
    // The test is for a result being present, not for its value, so a command that returns 0 also
    // ends here.
    if (const auto status = runBenchCommand("veltrane-bench", name, std::vector<std::string>(argv + 2, argv + argc)))
        return *status;
    return usage();
}
