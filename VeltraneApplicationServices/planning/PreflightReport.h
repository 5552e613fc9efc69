#pragma once
// The summary of a plan the user reviews before an export: its counts, one line per
// issue of every output that needs review or is blocked, those lines grouped by code,
// the plan's conflicts and left-out sources, whether the export can run, and a
// one-sentence headline. A pure function of the plan.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/reports/OutputState.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/SchemaVersion.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"

namespace veltrane {

struct PreflightReport {
    // Its texts are the plan's own, shared.
    struct Exception {
        SharedText outputID;
        SharedText sourceID;
        SharedText destinationName;
        SharedText relativePath;
        OutputState state = OutputState::requiresReview;
        ExportIssueCode code = ExportIssueCode::upscale;
        // The issue's own flag, not derived from the output's state.
        bool blocking = false;
        SharedText rule;
        DetailMap measured;
        SharedText recovery;

        friend bool operator==(const Exception&, const Exception&) = default;

        Json toJson() const;
        static Exception fromJson(const Json& value);
    };

    struct Group {
        ExportIssueCode code = ExportIssueCode::upscale;
        bool blocking = false;
        // Distinct outputs with at least one exception of this code and flag.
        std::int64_t outputs = 0;

        friend bool operator==(const Group&, const Group&) = default;

        Json toJson() const;
        static Group fromJson(const Json& value);
    };

    static constexpr std::string_view documentKind = "veltrane.preflight-report";
    static constexpr SchemaVersion schemaVersion{1, 0};

    ExportPlan::Counts counts;
    std::vector<Exception> exceptions;
    std::vector<Group> groups;
    std::vector<PlanConflict> conflicts;
    std::vector<ExcludedSource> excluded;
    bool canRun = false;
    std::string headline;

    PreflightReport() = default;
    explicit PreflightReport(const ExportPlan& plan);

    // The exceptions whose state is in the set, in report order.
    std::vector<Exception> exceptionsIn(const std::set<OutputState>& states) const;

    VersionedEnvelope<PreflightReport> document() const;

    // The one-sentence summary of a plan's counts and conflicts. When nothing
    // can be exported it names every reason with its count (blocked, skipped
    // because the files exist, set to Skip), never a count of 0.
    static std::string headlineOf(const ExportPlan& plan);

    friend bool operator==(const PreflightReport&, const PreflightReport&) = default;

    Json toJson() const;
    static PreflightReport fromJson(const Json& value);
};

namespace preflightText {
inline constexpr std::string_view blockedByConflicts = "The plan cannot run: resolve the plan-level conflicts first.";
inline constexpr std::string_view nothingPlanned = "No outputs are planned yet.";
inline constexpr std::string_view nothingExportable = "Nothing can be exported yet";
} // namespace preflightText

} // namespace veltrane
