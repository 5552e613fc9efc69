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

// A command that hangs is killed after a minute (timeout then exits with 137).
Refusal runRefused(const std::vector<std::string>& arguments)
{
    std::string command = "timeout -s KILL 60 '" VELTRANE_BENCH_TOOL "'";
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
    // The tool's own start, which under the sanitizers (a Debug build of some
    // hundreds of megabytes) takes seconds: how long it takes to refuse a path
    // that does not exist.
    const Refusal missing = runRefused({"inspect", (folder / "missing.jpg").string()});
    ASSERT_NE(missing.exitCode, 0);
    const auto prompt = missing.took + std::chrono::seconds(5);
    for (const SpecialFile& special : makeSpecialFiles(folder.path())) {
        for (std::vector<std::string> command : commands) {
            for (std::string& argument : command)
                if (argument == "{}")
                    argument = special.path.string();
            SCOPED_TRACE(special.kind + ": " + command[0]);
            const Refusal refusal = runRefused(command);
            EXPECT_NE(refusal.exitCode, 0) << refusal.errorText;
            EXPECT_NE(refusal.exitCode, 137) << "killed after a minute";
            // A refusal takes a fraction of a second of processor time beyond the
            // start; the bound leaves room for a loaded machine, well short of the kill.
            EXPECT_LT(refusal.took, prompt);
            EXPECT_TRUE(fs::is_empty(out)) << command[0];
        }
    }
}
