/*
 * Turns one progress report into a flat JSON object. The three memory keys are left out, not set
 * to null, when memoryWait is empty, so a reader must accept lines without them.
 */
#include "bench/tool/ProgressLine.h"

#include <string>

#include "VeltraneDirect/presentation/ExportSheetPresentation.h"

namespace veltrane::bench {

Json progressLine(const ExportProgress& progress)
{
    Json line{{"outputID", progress.outputID},
              {"state", std::string(rawValue(progress.state))},
              {"completed", progress.completed},
              {"total", progress.total}};
    if (progress.memoryWait) {
        line["waitingForMemory"] = std::string(direct::exportSheetPresentation::memoryWaitText(*progress.memoryWait));
        line["pressure"] = std::string(rawValue(progress.memoryWait->pressure));
        line["waiting"] = progress.memoryWait->waiting;
    }
    return line;
}

} // namespace veltrane::bench
