#pragma once
// veltrane-bench subcommands. Each lives in its own file and registers itself
// with a static BenchCommandRegistration.

#include <functional>
#include <string>
#include <vector>

namespace veltrane::bench {

struct BenchCommand {
    std::string name;
    std::string usage;
    // Arguments after the subcommand's name; returns the process exit status.
    std::function<int(const std::vector<std::string>&)> run;
};

std::vector<BenchCommand>& benchCommands();

struct BenchCommandRegistration {
    explicit BenchCommandRegistration(BenchCommand command) { benchCommands().push_back(std::move(command)); }
};

} // namespace veltrane::bench
