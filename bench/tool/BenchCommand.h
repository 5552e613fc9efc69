#pragma once
// veltrane-bench subcommands. Each lives in its own file and registers itself
// with a static BenchCommandRegistration.

#include <functional>
#include <stop_token>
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

// From now on SIGINT is taken by a thread of its own, which requests the stop of
// the returned token: the calling thread blocks it, and every thread it starts
// afterwards inherits the block. An interrupt that comes before anyone looks at
// the token is held, not lost.
std::stop_token stopOnInterrupt();
// The best vector target the engine's kernels run here (after VELTRANE_BENCH_VECTORS), e.g. "AVX2".
const char* vectorTarget();

struct BenchCommandRegistration {
    explicit BenchCommandRegistration(BenchCommand command) { benchCommands().push_back(std::move(command)); }
};

} // namespace veltrane::bench
