#pragma once
// Where each source's outputs stand in a plan, and whether any of them is
// blocked or needs review. Made with the plan, where the plan is made, so that
// no view walks a plan of a million outputs (a pass that costs the GUI thread a
// tenth of a second) to find one source's outputs or to colour its row.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "VeltraneApplicationServices/planning/ExportPlan.h"

namespace veltrane::direct {

struct PlanIndex {
    struct Source {
        // Every output of the source stands in [first, end); a plan lists each
        // source's outputs together, but where it does not a reader checks each output's source.
        std::size_t first = 0;
        std::size_t end = 0;
        bool anyBlocked = false;
        bool anyRequiresReview = false;
        // Whether [first, end) holds this source's outputs only, so that a
        // reader need not check each output's source.
        bool together = false;
        // A digest of the source's output ids in order, so that a view can
        // tell a strip of the same outputs without walking two plans.
        std::optional<std::uint64_t> ids;
        // Whether any output is blocked because the source may be transparent
        // (the plan's alpha issue): its pixels are then worth reading.
        bool anyBlockedForTransparency = false;

        friend bool operator==(const Source&, const Source&) = default;
    };

    std::map<std::string, Source, std::less<>> bySource;

    static PlanIndex of(const ExportPlan& plan);
    // None for a source without outputs in the plan.
    const Source* find(std::string_view sourceID) const;

    friend bool operator==(const PlanIndex&, const PlanIndex&) = default;
};

} // namespace veltrane::direct
