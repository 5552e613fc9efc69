#pragma once
// Whether Background Removal and subject-aware crop suggestions may be offered
// on this computer: the subject-analysis engine must be present and must pass
// a self-test on a drawn subject.

#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

struct SubjectAnalysisAvailability {
    static constexpr std::string_view absentExplanation =
        "Background Removal and subject-aware crop suggestions need a subject-analysis engine that this computer "
        "does not have, so they are turned off. Manual crop and fit work as usual.";
    static constexpr std::string_view unverifiedPrefix =
        "Background Removal and subject-aware crop suggestions have not yet been verified on ";
    static constexpr std::string_view unverifiedSuffix = ", so they are turned off. Manual crop and fit work as usual.";

    bool isAvailable = false;
    // Why not, for the user; absent when available.
    std::optional<std::string> explanation;

    // The rule, in order: an absent engine is turned off; one that passed the
    // self-test is available; otherwise it is not verified on the system
    // (its text, "Linux 6.1.0").
    SubjectAnalysisAvailability(bool enginePresent, bool selfTestPassed, std::string_view systemVersion);

    // For the running process: the engine counts as absent when
    // VELTRANE_SUBJECT_ANALYSIS is "off"; otherwise the self-test runs once, on
    // the vision worker, and its answer is kept.
    static const SubjectAnalysisAvailability& current();

    // A 64 × 64 subject drawn on a plain backdrop must come back isolated with
    // an intersection over union of at least 0.9.
    static bool runSelfTest();

    friend bool operator==(const SubjectAnalysisAvailability&, const SubjectAnalysisAvailability&) = default;
};

} // namespace veltrane
