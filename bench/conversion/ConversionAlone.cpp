// veltrane-bench-conversion REQUEST.json […]: `veltrane-bench conversion`
// built alone, so that a process that runs one conversion links only what a
// conversion calls (bench/metadata-only-vs-jpegtran.sh times one process a
// picture beside jpegtran, which starts in a millisecond; loading every
// library the full tool links, Qt Widgets first, took tens of milliseconds).

#include <string>
#include <vector>

#include "bench/tool/BenchCommand.h"

int main(int argc, char** argv)
{
    using namespace veltrane::bench;
    if (!holdVectorTargets("veltrane-bench-conversion"))
        return 2;
    return *runBenchCommand("veltrane-bench-conversion", "conversion", std::vector<std::string>(argv + 1, argv + argc));
}
