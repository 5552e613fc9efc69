#pragma once
// How the planning commands read what they plan: each source's planner facts
// from its inspection and the SHA-256 of the file, as the window reads them, and
// the names already in an export folder.

#include <cstdint>
#include <string>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneEngine/sources/ImageInspector.h"

namespace veltrane::bench {

// The folder's facts as the window reads them: every item at all depths, relative
// to it (links listed, not followed, unreadable subfolders skipped), and whether its
// volume tells names apart by case. A folder that is missing or is no folder is the
// EngineError an export's destination would refuse it with.
DestinationFacts folderFacts(const std::string& folder);

// The planner facts of the source at path (made absolute), id "s" and the
// sequence, read as the window reads a source (sourceStage::read: its refusal
// of a file larger than a source may be included). With provenance, whether the
// file carries signed provenance comes from its metadata inspection; without,
// it counts as none. The reading's and the inspector's EngineError pass through.
SourceFacts readSource(const ImageInspector& inspector, const std::string& path, std::int64_t sequence,
                       bool withProvenance);

} // namespace veltrane::bench
