#include <csignal>
#include <iostream>
#include <thread>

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

} // namespace
} // namespace veltrane::bench

int main(int argc, char** argv)
{
    using namespace veltrane::bench;
    if (argc < 2)
        return usage();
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
