#pragma once
// How the planning commands read what they plan: each source's planner facts
// from its inspection and the SHA-256 of the file, and the names already in an
// export folder.

#include <cstdint>
#include <string>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneEngine/sources/ImageInspector.h"

namespace veltrane::bench {

// The lower-case hexadecimal SHA-256 of the file; std::runtime_error when it cannot be read.
std::string fingerprintOf(const std::string& path);

// The folder's facts as the window reads them: every item at all depths, relative
// to it (links listed, not followed, unreadable subfolders skipped), and whether its
// volume tells names apart by case. A folder that is missing or is no folder is the
// EngineError an export's destination would refuse it with.
DestinationFacts folderFacts(const std::string& folder);

// The planner facts of the source at path (made absolute), id "s" and the
// sequence. With provenance, whether the file carries signed provenance comes
// from its metadata inspection; without, it counts as none. The inspector's
// EngineError passes through.
SourceFacts readSource(const ImageInspector& inspector, const std::string& path, std::int64_t sequence,
                       bool withProvenance);

} // namespace veltrane::bench
