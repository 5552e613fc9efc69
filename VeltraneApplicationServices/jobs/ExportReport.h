#pragma once
// What an export run produces: the report with one entry per planned output, the
// recipe it ran with, the progress value sent after each finished output, and the
// setting that chooses how many conversions run at once. All are plain values.
// Nothing in the application writes or reads the report's document; its JSON form
// is kept stable all the same, since a tool prints it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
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

// What the runs of one job made of the outputs of its plan, by each output's
// place in the plan: a mark for every planned output and a result for each that
// ran. Shared, never changed once a report holds it.
struct ExportOutcomes {
    enum class Mark : std::uint8_t {
        none,       // never run, or left out of every run
        cancelled,  // a cancelled run never started it
        converted,  // its latest result is in `results`
        folderGone, // a run stopped before it because the export folder had gone: `folderGone` is its result
    };
    std::vector<Mark> marks;
    std::map<std::size_t, std::shared_ptr<const ConversionResult>> results;
    std::shared_ptr<const ConversionResult> folderGone;

    // The latest result of the output at this place; none without one.
    const ConversionResult* result(std::size_t index) const noexcept;
};

// The entries of a report: listed in full (a decoded report, or one made by
// hand), or made one at a time from a plan and its outcomes when read, so that
// a report of a million planned outputs holds no more than what ran.
class ExportReportEntries {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ExportReportEntry;
        using difference_type = std::ptrdiff_t;
        using reference = ExportReportEntry;
        struct pointer {
            ExportReportEntry entry;
            const ExportReportEntry* operator->() const noexcept { return &entry; }
        };

        const_iterator() = default;
        const_iterator(const ExportReportEntries* entries, std::size_t index) : entries_(entries), index_(index) { }
        ExportReportEntry operator*() const { return (*entries_)[index_]; }
        pointer operator->() const { return pointer{(*entries_)[index_]}; }
        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        std::size_t index() const noexcept { return index_; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept
        {
            return a.index_ == b.index_;
        }

    private:
        const ExportReportEntries* entries_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = ExportReportEntry;
    using size_type = std::size_t;

    ExportReportEntries() = default;
    ExportReportEntries(std::vector<ExportReportEntry> listed) : listed_(std::move(listed)) { }
    ExportReportEntries(std::initializer_list<ExportReportEntry> listed) : listed_(listed) { }
    // Every planned output of the plan with what the outcomes say of it.
    ExportReportEntries(std::shared_ptr<const ExportPlan> plan, std::shared_ptr<const ExportOutcomes> outcomes);

    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    // The entry at a place, made now.
    ExportReportEntry operator[](std::size_t index) const;
    const_iterator begin() const noexcept { return const_iterator(this, 0); }
    const_iterator end() const noexcept { return const_iterator(this, size()); }

    // Parts of the entry at a place without making it.
    OutputState state(std::size_t index) const;
    std::string_view outputID(std::size_t index) const;
    std::string_view sourceID(std::size_t index) const;
    std::string_view relativePath(std::size_t index) const;
    // None without a result.
    const ConversionResult* result(std::size_t index) const;

    friend bool operator==(const ExportReportEntries& a, const ExportReportEntries& b);

private:
    std::vector<ExportReportEntry> listed_;
    std::shared_ptr<const ExportPlan> plan_;
    std::shared_ptr<const ExportOutcomes> outcomes_;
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
        // Entries whose verdict is "Already optimised": the source's own image
        // data was published, or nothing was written, no smaller file having
        // been found.
        std::int64_t alreadyOptimised = 0;
        // The sizes of the sources of the exported entries and of those that
        // ended already optimised with nothing written, as their conversions
        // found them: the run's bytes before; exportedBytes and unwrittenBytes
        // together its bytes after.
        std::int64_t sourceBytes = 0;
        // The entries that ended already optimised with nothing written (also
        // counted in alreadyOptimised), and their sources' sizes: each source
        // stays the file, the same before and after.
        std::int64_t unwritten = 0;
        std::int64_t unwrittenBytes = 0;

        // The totals of these entries.
        static Totals of(const ExportReportEntries& entries);

        friend bool operator==(const Totals&, const Totals&) = default;

        Json toJson() const;
        static Totals fromJson(const Json& value);
    };

    static constexpr std::string_view documentKind = "veltrane.export-report";
    static constexpr SchemaVersion schemaVersion{1, 1};

    // What the finished sheet says when the export folder moved during the run.
    static constexpr std::string_view folderMovedPrefix =
        "The export folder was moved during the export; the files are in its new place: ";

    ExportReportEntries entries; // plan order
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
    // The export folder moved while outputs were published into it: where it is
    // now, every exported entry's path already there. Absent when it did not.
    std::optional<std::string> folderMovedTo;
    // The export folder was deleted or replaced during the run: what was not
    // written by then failed. Absent when it was not.
    std::optional<bool> folderGone;
    // How many outputs failed for that reason alone (with its sentence); 0 when it did not go.
    std::int64_t folderGoneFailures = 0;

    // The first entry of this output.
    std::optional<ExportReportEntry> entry(std::string_view outputID) const;
    // Whether a result failed for what the source file itself is, which a
    // retry of the same file meets again.
    [[nodiscard]] static bool failureWillRepeat(const ConversionResult& result);
    // The failed entries a retry may mend.
    std::int64_t retryableFailures() const;
    // The sentence about the export folder's fate, when it moved or went.
    std::optional<std::string> folderNotice() const;

    VersionedEnvelope<ExportReport> document() const;

    friend bool operator==(const ExportReport&, const ExportReport&) = default;

    Json toJson() const;
    static ExportReport fromJson(const Json& value);
};

// Sent after each finished output of a run, and whenever what holds the run's
// next conversion back at memory admission changes; never stored.
struct ExportProgress {
    std::string outputID; // the output just collected; empty for a change of the wait alone
    OutputState state = OutputState::exported;
    std::int64_t completed = 0; // results collected so far in this run, from 1
    std::int64_t total = 0;     // the conversion requests of this run
    // Why a conversion waits for memory now; none while none waits.
    std::optional<MemoryBudget::Wait> memoryWait = std::nullopt;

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
