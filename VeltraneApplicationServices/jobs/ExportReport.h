#pragma once
// What an export run produces: the report with one entry per planned output, the
// recipe it ran with, the progress value sent after each finished output, and the
// setting that chooses how many conversions run at once. All are plain values.
// Nothing in the application writes or reads the report's document; its JSON form
// is kept stable all the same, since a tool prints it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/system/Uuid.h"
#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/reports/OutputState.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/SchemaVersion.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"

namespace veltrane {

// The recipe an export ran with.
struct RecipeReference {
    platform::Uuid id;
    std::string name;

    friend bool operator==(const RecipeReference&, const RecipeReference&) = default;

    Json toJson() const;
    static RecipeReference fromJson(const Json& value);
};

// One planned output and what became of it.
struct ExportReportEntry {
    std::string outputID;
    std::string sourceID;
    std::string destinationID;
    std::string relativePath;
    OutputState plannedState = OutputState::ready;
    // The result's state, failed for a result that was blocked; without a result,
    // cancelled when a cancelled run never started it, else the planned state.
    OutputState state = OutputState::ready;
    std::vector<PlannedIssue> issues;
    std::optional<SkipReason> skipReason;
    // The latest result from any run of the job; absent when never converted.
    std::optional<ConversionResult> result;

    friend bool operator==(const ExportReportEntry&, const ExportReportEntry&) = default;

    Json toJson() const;
    static ExportReportEntry fromJson(const Json& value);
};

struct ExportReport {
    // Counts of the entries by their reported state; `planned` counts them all.
    struct Totals {
        std::int64_t planned = 0;
        std::int64_t exported = 0;
        std::int64_t failed = 0;
        std::int64_t cancelled = 0;
        std::int64_t blocked = 0;
        std::int64_t skipped = 0;
        // The published sizes of the exported entries.
        std::int64_t exportedBytes = 0;

        // The totals of these entries.
        static Totals of(const std::vector<ExportReportEntry>& entries);

        friend bool operator==(const Totals&, const Totals&) = default;

        Json toJson() const;
        static Totals fromJson(const Json& value);
    };

    static constexpr std::string_view documentKind = "veltrane.export-report";
    static constexpr SchemaVersion schemaVersion{1, 1};

    std::vector<ExportReportEntry> entries; // plan order
    std::vector<ExcludedSource> excluded;
    Totals totals;
    std::int64_t maxConcurrency = 1;
    std::optional<bool> automaticConcurrency;
    std::int64_t observedConcurrency = 0;
    std::optional<MemoryBudget::Statistics> memory; // absent when the run had no budget
    std::optional<ExportConfiguration> configuration;
    std::optional<RecipeReference> recipe;
    double seconds = 0;
    std::int64_t staleStagingFilesRemoved = 0;

    // The first entry of this output.
    const ExportReportEntry* entry(std::string_view outputID) const noexcept;

    VersionedEnvelope<ExportReport> document() const;

    friend bool operator==(const ExportReport&, const ExportReport&) = default;

    Json toJson() const;
    static ExportReport fromJson(const Json& value);
};

// Sent after each finished output of a run; never stored.
struct ExportProgress {
    std::string outputID;
    OutputState state = OutputState::exported;
    std::int64_t completed = 0; // results collected so far in this run, from 1
    std::int64_t total = 0;     // the conversion requests of this run

    friend bool operator==(const ExportProgress&, const ExportProgress&) = default;
};

// How many conversions an export runs at once: a fixed number, or as many as the
// machine has performance cores.
struct ProcessingConcurrency {
    struct Limit {
        std::int64_t workers = 0;
        friend bool operator==(const Limit&, const Limit&) = default;
    };
    struct Automatic {
        friend bool operator==(const Automatic&, const Automatic&) = default;
    };

    static constexpr std::int64_t maximumWorkers = 16;

    std::variant<Limit, Automatic> value = Automatic{};

    static ProcessingConcurrency limit(std::int64_t workers) { return ProcessingConcurrency{Limit{workers}}; }
    static ProcessingConcurrency automatic() { return ProcessingConcurrency{Automatic{}}; }
    // The stored preference: 0 or less is automatic.
    static ProcessingConcurrency fromPreference(std::int64_t processingLimit);

    bool isAutomatic() const noexcept { return std::holds_alternative<Automatic>(value); }

    // The worker count on this machine, within 1...maximumWorkers.
    std::int64_t workerCount() const;
    // The same from given machine facts: automatic takes the performance cores,
    // else the active processors.
    std::int64_t workerCount(std::optional<std::int64_t> performanceCores, std::int64_t activeProcessors) const;

    friend bool operator==(const ProcessingConcurrency&, const ProcessingConcurrency&) = default;
};

} // namespace veltrane
