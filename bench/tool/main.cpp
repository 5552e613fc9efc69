#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

#include <hwy/targets.h>

#include <pthread.h>

#include "VeltraneApplicationServices/reports/ServicesInfo.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {

std::vector<BenchCommand>& benchCommands()
{
    static std::vector<BenchCommand> commands;
    return commands;
}

std::stop_token stopOnInterrupt()
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::stop_source stop;
    std::thread([interrupt, stop]() mutable {
        int signal = 0;
        if (sigwait(&interrupt, &signal) == 0)
            stop.request_stop();
    }).detach();
    return stop.get_token();
}

namespace {

int usage()
{
    std::cerr << "usage: veltrane-bench COMMAND [ARGS…]\n\ncommands:\n";
    for (const BenchCommand& command : benchCommands())
        std::cerr << "  " << command.name << " " << command.usage << "\n";
    std::cerr << "  version\n";
    return 2;
}

// VELTRANE_BENCH_VECTORS=avx2 holds the engine's vector kernels to AVX2 and
// below, so that a processor with AVX-512 gives the figures of one without it.
bool holdVectorTargets()
{
    const char* wanted = std::getenv("VELTRANE_BENCH_VECTORS");
    if (!wanted || !*wanted)
        return true;
    if (std::string_view(wanted) != "avx2") {
        std::cerr << "veltrane-bench: VELTRANE_BENCH_VECTORS takes avx2 or nothing\n";
        return false;
    }
    // Highway numbers better targets with lower bits.
    hwy::DisableTargets(HWY_AVX2 - 1);
    return true;
}

} // namespace

const char* vectorTarget() { return hwy::TargetName(hwy::SupportedAndGeneratedTargets().front()); }

} // namespace veltrane::bench

int main(int argc, char** argv)
{
    using namespace veltrane::bench;
    if (argc < 2)
        return usage();
    if (!holdVectorTargets())
        return 2;
    const std::string name = argv[1];
    if (name == "version") {
        std::cout << veltrane::services::versionSummary() << "\n";
        return 0;
    }
    for (const BenchCommand& command : benchCommands()) {
        if (command.name == name) {
            try {
                return command.run(std::vector<std::string>(argv + 2, argv + argc));
            } catch (const veltrane::EngineError& error) {
                std::cout << error.toJson().dump(2) << "\n";
                return 1;
            } catch (const std::exception& error) {
                std::cerr << "veltrane-bench: " << error.what() << "\n";
                return 1;
            }
        }
    }
    return usage();
}
