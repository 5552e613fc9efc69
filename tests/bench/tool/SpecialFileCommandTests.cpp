// Every veltrane-bench command that reads a photograph, given a path that names
// something other than a regular file: each refuses it promptly and writes
// nothing. Three of them once waited for ever on a FIFO without a writer.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/SpecialFiles.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

struct Refusal {
    int exitCode = -1;
    std::string errorText;
    std::chrono::steady_clock::duration took{};
};

// A command that hangs is killed after `killAfter` seconds (timeout then exits with 137).
Refusal runRefused(const std::vector<std::string>& arguments, std::chrono::seconds killAfter)
{
    std::string command = "timeout -s KILL " + std::to_string(killAfter.count()) + " '" VELTRANE_BENCH_TOOL "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    Refusal refusal;
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen((command + " 2>&1 >/dev/null").c_str(), "r");
    if (!pipe)
        return refusal;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        refusal.errorText.append(buffer, count);
    const int status = pclose(pipe);
    refusal.took = std::chrono::steady_clock::now() - start;
    refusal.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return refusal;
}

} // namespace

TEST(BenchSpecialFiles, EveryCommandThatReadsAPhotographRefusesWhatIsNoRegularFile)
{
    const TemporaryDirectory folder;
    const fs::path out = folder / "out";
    fs::create_directory(out);
    const std::string written = (out / "written").string();
    // "{}" stands for the special file.
    const std::vector<std::vector<std::string>> commands{
        {"inspect", "{}"},
        {"metadata-summary", "{}", "clean"},
        {"decode", "{}"},
        {"digest", "{}"},
        {"metadata", "{}"},
        {"whole-source", "read", "{}", std::string(64, '0')},
        {"rewrite", "{}", written, "--policy", "clean"},
        {"resize", "{}", written, "0.5"},
        {"jpeg-encode", "{}", written},
        {"webp", "{}", written},
        {"export", "--folder", out.string(), "{}"},
    };
    // The same command refusing a path that does not exist is the yardstick: a
    // sanitizer build of the tool takes seconds just to start and exit.
    const auto withPath = [](std::vector<std::string> command, const std::string& path) {
        for (std::string& argument : command)
            if (argument == "{}")
                argument = path;
        return command;
    };
    std::vector<std::chrono::steady_clock::duration> startAndExit;
    for (const std::vector<std::string>& command : commands)
        startAndExit.push_back(runRefused(withPath(command, (folder / "missing").string()),
                                          std::chrono::seconds(60)).took);
    for (const SpecialFile& special : makeSpecialFiles(folder.path())) {
        for (std::size_t index = 0; index < commands.size(); ++index) {
            const std::vector<std::string> command = withPath(commands[index], special.path.string());
            SCOPED_TRACE(special.kind + ": " + command[0]);
            const auto yardstick = std::chrono::ceil<std::chrono::seconds>(startAndExit[index]);
            const Refusal refusal = runRefused(command, yardstick + std::chrono::seconds(10));
            EXPECT_NE(refusal.exitCode, 0) << refusal.errorText;
            EXPECT_NE(refusal.exitCode, 137) << "killed ten seconds after its yardstick";
            // A refusal takes a fraction of a second of processor time beyond starting
            // the tool; the bound leaves room for a loaded machine, well short of the kill.
            EXPECT_LT(refusal.took, startAndExit[index] + std::chrono::seconds(5));
            EXPECT_TRUE(fs::is_empty(out)) << command[0];
        }
    }
}
