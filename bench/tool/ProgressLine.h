#pragma once
// One line of an export's progress as the bench's export commands print it:
// the output collected, its state and the counts, and while a conversion waits
// for memory the sheet's sentence saying why, with the pressure level.

#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane::bench {

Json progressLine(const ExportProgress& progress);

} // namespace veltrane::bench
