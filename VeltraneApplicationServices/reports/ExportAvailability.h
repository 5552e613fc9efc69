#pragma once
// Whether an export can start now and, when it cannot, the one sentence that
// says why. The first reason that applies is given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VeltraneApplicationServices/reports/ExportPlanningFacts.h"

namespace veltrane {

class ExportAvailability {
public:
    static ExportAvailability available() { return ExportAvailability(std::nullopt); }
    static ExportAvailability unavailable(std::string reason) { return ExportAvailability(std::move(reason)); }

    // In this order: an empty queue, a running export, sources still being
    // read, a blocking plan conflict, no planned outputs, no exportable output;
    // then available when the plan can run, else the preflight headline.
    static ExportAvailability evaluate(const ExportPlanningFacts& plan, std::int64_t queuedSources,
                                       std::int64_t sourcesBeingRead, bool exportRunning);

    bool isAvailable() const noexcept { return !reason_; }
    // None when available.
    const std::optional<std::string>& reason() const noexcept { return reason_; }

    friend bool operator==(const ExportAvailability&, const ExportAvailability&) = default;

private:
    explicit ExportAvailability(std::optional<std::string> reason) : reason_(std::move(reason)) { }

    std::optional<std::string> reason_;
};

namespace exportAvailabilityText {
inline constexpr std::string_view emptyQueue = "Import images to export.";
inline constexpr std::string_view exportInProgress = "An export is running.";
inline constexpr std::string_view stillReading = "Images are still being read.";
// The window's: the plan would be made again before an export could use it.
inline constexpr std::string_view folderBeingRead = "The export folder is still being read.";
inline constexpr std::string_view planBeingMade = "The plan is being updated.";
inline constexpr std::string_view noOutputs = "No outputs are planned. Add a destination.";
// Followed by the blocked count, " blocked, ", the skipped count and " skipped.";
// the separator is a middle dot (U+00B7) between two spaces.
inline constexpr std::string_view noValidOutputsPrefix = "No valid outputs \u00B7 ";
} // namespace exportAvailabilityText

} // namespace veltrane
