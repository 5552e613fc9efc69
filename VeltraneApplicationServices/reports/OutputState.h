#pragma once
// The life of one output, from the plan through the conversion to the export report,
// and the kinds of issue a planned output can carry. Both are plain values; the
// allowed moves and the codes' properties are tables, so they read as they are meant.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

enum class OutputState {
    planned,
    ready,
    requiresReview,
    blocked,
    skipped,
    processing,
    verified,
    exported,
    failed,
    cancelled,
    // Ended without a file: an optimisation whose every passing output was not
    // smaller than the source, which stays the optimised file.
    alreadyOptimised
};

inline constexpr std::size_t outputStateCount = 11;

inline constexpr json::EnumNames<OutputState, outputStateCount> outputStateNames{{{
    {OutputState::planned, "planned"},
    {OutputState::ready, "ready"},
    {OutputState::requiresReview, "requiresReview"},
    {OutputState::blocked, "blocked"},
    {OutputState::skipped, "skipped"},
    {OutputState::processing, "processing"},
    {OutputState::verified, "verified"},
    {OutputState::exported, "exported"},
    {OutputState::failed, "failed"},
    {OutputState::cancelled, "cancelled"},
    {OutputState::alreadyOptimised, "alreadyOptimised"},
}}};

namespace outputState {

// Rows are the state moved from, columns the state moved to, both in case order.
inline constexpr std::array<std::array<bool, outputStateCount>, outputStateCount> transitionTable{{
    // planned ready  review blocked skipped proc.  verif. export failed cancel optimised
    {false, true, true, true, true, false, false, false, false, true, false},      // planned
    {true, false, true, true, true, true, false, false, false, true, false},       // ready
    {true, true, false, true, true, true, false, false, false, true, false},       // requiresReview
    {true, true, true, false, true, false, false, false, false, false, false},     // blocked
    {true, true, true, true, false, false, false, false, false, false, false},     // skipped
    {false, false, false, false, false, false, true, false, true, true, true},     // processing
    {false, false, false, false, false, false, false, true, true, true, false},    // verified
    {false, false, false, false, false, false, false, false, false, false, false}, // exported
    {false, false, false, false, false, true, false, false, false, false, false},  // failed
    {false, false, false, false, false, false, false, false, false, false, false}, // cancelled
    {false, false, false, false, false, false, false, false, false, false, false}, // alreadyOptimised
}};

inline std::array<OutputState, outputStateCount> allCases() { return outputStateNames.allCases(); }

// True when a result or a planned output may move from `from` to `to`.
[[nodiscard]] constexpr bool canTransition(OutputState from, OutputState to)
{
    return transitionTable[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)];
}

// Written and verified, whether or not published yet.
constexpr bool isVerified(OutputState state)
{
    return state == OutputState::verified || state == OutputState::exported;
}

constexpr bool isPlanState(OutputState state)
{
    switch (state) {
    case OutputState::planned:
    case OutputState::ready:
    case OutputState::requiresReview:
    case OutputState::blocked:
    case OutputState::skipped:
        return true;
    default:
        return false;
    }
}

// The states whose outputs an export runs.
constexpr bool isRunnable(OutputState state)
{
    return state == OutputState::ready || state == OutputState::requiresReview;
}

// No move to a run state is left: a failed output may still be retried.
constexpr bool isTerminal(OutputState state)
{
    return state == OutputState::blocked || state == OutputState::skipped || state == OutputState::exported ||
           state == OutputState::cancelled || state == OutputState::alreadyOptimised;
}

} // namespace outputState

std::string_view rawValue(OutputState state);
std::optional<OutputState> outputStateFromRawValue(std::string_view text);
Json toJson(OutputState state);
OutputState outputStateFromJson(const Json& value);

enum class ExportIssueCode {
    upscale,
    geometry,
    alpha,
    lossless,
    quality,
    target,
    duplicate,
    crop,
    provenance,
    provenanceUnverified,
    larger,
    capability,
    constraint,
    recommendation,
    isolation,
};

inline constexpr std::size_t exportIssueCodeCount = 15;

inline constexpr json::EnumNames<ExportIssueCode, exportIssueCodeCount> exportIssueCodeNames{{{
    {ExportIssueCode::upscale, "upscale"},
    {ExportIssueCode::geometry, "geometry"},
    {ExportIssueCode::alpha, "alpha"},
    {ExportIssueCode::lossless, "lossless"},
    {ExportIssueCode::quality, "quality"},
    {ExportIssueCode::target, "target"},
    {ExportIssueCode::duplicate, "duplicate"},
    {ExportIssueCode::crop, "crop"},
    {ExportIssueCode::provenance, "provenance"},
    {ExportIssueCode::provenanceUnverified, "provenanceUnverified"},
    {ExportIssueCode::larger, "larger"},
    {ExportIssueCode::capability, "capability"},
    {ExportIssueCode::constraint, "constraint"},
    {ExportIssueCode::recommendation, "recommendation"},
    {ExportIssueCode::isolation, "isolation"},
}}};

namespace exportIssueCode {

// Whether an issue is known before encoding or only from an encoding's measured result.
enum class Phase { preEncoding, postEncoding };

inline constexpr json::EnumNames<Phase, 2> phaseNames{{{
    {Phase::preEncoding, "preEncoding"},
    {Phase::postEncoding, "postEncoding"},
}}};

struct Properties {
    Phase phase;
    bool canBlock;
};

// One row per code, in case order.
inline constexpr std::array<Properties, exportIssueCodeCount> propertyTable{{
    {Phase::preEncoding, true},   // upscale
    {Phase::preEncoding, true},   // geometry
    {Phase::preEncoding, true},   // alpha
    {Phase::preEncoding, true},   // lossless
    {Phase::postEncoding, true},  // quality
    {Phase::postEncoding, true},  // target
    {Phase::preEncoding, true},   // duplicate
    {Phase::preEncoding, false},  // crop
    {Phase::preEncoding, false},  // provenance
    {Phase::preEncoding, false},  // provenanceUnverified
    {Phase::postEncoding, false}, // larger
    {Phase::preEncoding, true},   // capability
    {Phase::preEncoding, true},   // constraint
    {Phase::preEncoding, false},  // recommendation
    {Phase::preEncoding, true},   // isolation
}};

// In case order, which is also the order of a plan's blocked groups.
inline std::array<ExportIssueCode, exportIssueCodeCount> allCases() { return exportIssueCodeNames.allCases(); }

constexpr Phase phase(ExportIssueCode code) { return propertyTable[static_cast<std::size_t>(code)].phase; }

// Only codes that can block form a blocked group.
constexpr bool canBlock(ExportIssueCode code) { return propertyTable[static_cast<std::size_t>(code)].canBlock; }

} // namespace exportIssueCode

std::string_view rawValue(ExportIssueCode code);
std::optional<ExportIssueCode> exportIssueCodeFromRawValue(std::string_view text);
Json toJson(ExportIssueCode code);
ExportIssueCode exportIssueCodeFromJson(const Json& value);

std::string_view rawValue(exportIssueCode::Phase phase);
std::optional<exportIssueCode::Phase> phaseFromRawValue(std::string_view text);
Json toJson(exportIssueCode::Phase phase);
exportIssueCode::Phase phaseFromJson(const Json& value);

} // namespace veltrane
