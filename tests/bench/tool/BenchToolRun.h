#pragma once
// Runs the built veltrane-bench as a user runs it and collects what it printed.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace veltrane::testing {

struct ToolRun {
    int exitCode = -1;
    // Standard output, line by line.
    std::vector<std::string> lines;

    std::string output() const
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
};

// Each argument quoted for the shell; standard error is dropped.
inline ToolRun runBench(const std::vector<std::string>& arguments)
{
    std::string command = "'" VELTRANE_BENCH_TOOL "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    ToolRun run;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return run;
    std::string output;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find('\n', start);
        run.lines.push_back(output.substr(start, end - start));
        start = end == std::string::npos ? output.size() : end + 1;
    }
    return run;
}

} // namespace veltrane::testing
