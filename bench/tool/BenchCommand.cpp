/*
 * Keeps the list of subcommands and runs one by name, turning its exceptions into exit statuses.
 * Registrations fill the list during static initialisation, and runBenchCommand later searches it
 * in order, so the first of two equal names would run. The other functions prepare the process:
 * stopOnInterrupt must come before the threads that are to inherit its signal mask, and
 * holdVectorTargets before vectorTarget is asked.
 */
#include "bench/tool/BenchCommand.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>
#include <thread>

#include <hwy/targets.h>

#include <pthread.h>

#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::bench {

std::vector<BenchCommand>& benchCommands()
{
    // Built on first use, so a registration in another file can append to it whatever the order of
    // static initialisation.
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

bool holdVectorTargets(std::string_view program)
{
    const char* wanted = std::getenv("VELTRANE_BENCH_VECTORS");
    if (!wanted || !*wanted)
        return true;
    if (std::string_view(wanted) != "avx2") {
        std::cerr << program << ": VELTRANE_BENCH_VECTORS takes avx2 or nothing\n";
        return false;
    }
    // Highway numbers better targets with lower bits.
    hwy::DisableTargets(HWY_AVX2 - 1);
    return true;
}

const char* vectorTarget() { return hwy::TargetName(hwy::SupportedAndGeneratedTargets().front()); }

std::optional<int> runBenchCommand(std::string_view program, std::string_view name,
                                   const std::vector<std::string>& arguments)
{
    for (const BenchCommand& command : benchCommands()) {
        if (command.name != name)
            continue;
        try {
            return command.run(arguments);
        } catch (const veltrane::EngineError& error) {
            std::cout << error.toJson().dump(2) << "\n";
            return 1;
        } catch (const std::exception& error) {
            std::cerr << program << ": " << error.what() << "\n";
            return 1;
        }
    }
    // No value means an unknown name, which the caller can tell from a command that failed.
    return std::nullopt;
}

} // namespace veltrane::bench
