// veltrane-bench-conversion REQUEST.json […] and veltrane-bench-conversion
// convert SRC OUT …: `veltrane-bench conversion` and `veltrane-bench convert`
// built alone, so that a process that runs one conversion links only what a
// conversion calls (bench/metadata-only-vs-jpegtran.sh times one process a
// picture beside jpegtran, which starts in a millisecond, and
// bench/tagged-vs-untagged.sh one beside vipsthumbnail; loading every library
// the full tool links, Qt Widgets first, took tens of milliseconds).

#include <string>
#include <vector>

#include "bench/tool/BenchCommand.h"

int main(int argc, char** argv)
{
    using namespace veltrane::bench;
    if (!holdVectorTargets("veltrane-bench-conversion"))
        return 2;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments.front() == "convert") {
        arguments.erase(arguments.begin());
        return *runBenchCommand("veltrane-bench-conversion", "convert", arguments);
    }
    return *runBenchCommand("veltrane-bench-conversion", "conversion", arguments);
}
