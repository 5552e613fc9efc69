#pragma once
// veltrane-bench subcommands. Each lives in its own file and registers itself
// with a static BenchCommandRegistration.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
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
// VELTRANE_BENCH_VECTORS=avx2 holds the engine's vector kernels to AVX2 and
// below, so that a processor with AVX-512 gives the figures of one without it.
// False, with a word to standard error, for any other value.
bool holdVectorTargets(std::string_view program);
// The registered command of that name run on the arguments, its failures
// printed as every command's are; none when no command has that name.
std::optional<int> runBenchCommand(std::string_view program, std::string_view name,
                                   const std::vector<std::string>& arguments);

struct BenchCommandRegistration {
    explicit BenchCommandRegistration(BenchCommand command) { benchCommands().push_back(std::move(command)); }
};

} // namespace veltrane::bench
