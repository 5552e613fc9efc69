/*
 * Plain values that carry the findings from the verifier to whoever decides on or records them.
 * Each group keeps an outcome next to the expected and actual texts or the reason behind it, so a
 * result can be explained without the output at hand. The name tables give every enumerator a
 * fixed text. Fields are set independently of each other: StructuralVerification::passed is
 * stored, not derived, and has to be set again after any change to its checks.
 */
#pragma once
// What the verification of one written output found: ten structural checks,
// the exact pixel comparison, the colour profile, the perceptual verdict with
// its assessment, the metadata check and the output's inspection. Findings are
// values; OutputVerification::passed decides whether the output is published.

#include <optional>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/MetadataVerification.h"
#include "VeltraneEngine/pixels/PixelComparison.h"
#include "VeltraneEngine/quality/ProfileVerification.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

struct VerificationCheck {
    enum class Identifier {
        fileReadable,
        nonEmptyFile,
        format,
        singleFrame,
        pixelDimensions,
        decodable,
        orientation,
        transparency,
        bitDepth,
        colourModel,
    };
    // The count is written by hand, so a new enumerator needs both a row here and a larger count;
    // the same holds for the other name tables.
    static constexpr json::EnumNames<Identifier, 10> identifierNames{{{
        {Identifier::fileReadable, "fileReadable"},
        {Identifier::nonEmptyFile, "nonEmptyFile"},
        {Identifier::format, "format"},
        {Identifier::singleFrame, "singleFrame"},
        {Identifier::pixelDimensions, "pixelDimensions"},
        {Identifier::decodable, "decodable"},
        {Identifier::orientation, "orientation"},
        {Identifier::transparency, "transparency"},
        {Identifier::bitDepth, "bitDepth"},
        {Identifier::colourModel, "colourModel"},
    }}};
    // notApplicable records a check that was skipped, such as decoding after the dimensions
    // already differed, and does not count as a failure.
    enum class Outcome { passed, failed, notApplicable };
    static constexpr json::EnumNames<Outcome, 3> outcomeNames{{{
        {Outcome::passed, "passed"},
        {Outcome::failed, "failed"},
        {Outcome::notApplicable, "notApplicable"},
    }}};

    Identifier check = Identifier::fileReadable;
    Outcome outcome = Outcome::passed;
    std::optional<std::string> expected;
    // Unset when the output's value is not known. The verifier also reads this text back when it
    // accepts a smaller bit depth or a grey colour model, so its wording matters.
    std::optional<std::string> actual;
    // Why a check failed or was skipped, or why a difference that first counted as a failure was
    // accepted.
    std::optional<std::string> detail;

    friend bool operator==(const VerificationCheck&, const VerificationCheck&) = default;
    Json toJson() const;
    static VerificationCheck fromJson(const Json& value);
};

struct StructuralVerification {
    // No check failed.
    bool passed = true;
    // In the order the verifier ran them; an output that could not be opened has the fileReadable
    // entry alone.
    std::vector<VerificationCheck> checks;

    std::vector<VerificationCheck> failedChecks() const;

    friend bool operator==(const StructuralVerification&, const StructuralVerification&) = default;
    Json toJson() const;
    static StructuralVerification fromJson(const Json& value);
};

struct ExactPixelVerification {
    // Follows from the compression: required for lossless encodings, notRequired for the others.
    enum class Requirement { required, notRequired };
    static constexpr json::EnumNames<Requirement, 2> requirementNames{{{
        {Requirement::required, "required"},
        {Requirement::notRequired, "notRequired"},
    }}};
    // notAttempted means that a comparison was due but there was no image to compare, while
    // notApplicable means that lossy compression makes equality no goal.
    enum class Outcome { identical, visiblyIdentical, different, notComparable, notAttempted, notApplicable };
    static constexpr json::EnumNames<Outcome, 6> outcomeNames{{{
        {Outcome::identical, "identical"},
        {Outcome::visiblyIdentical, "visiblyIdentical"},
        {Outcome::different, "different"},
        {Outcome::notComparable, "notComparable"},
        {Outcome::notAttempted, "notAttempted"},
        {Outcome::notApplicable, "notApplicable"},
    }}};

    Requirement requirement = Requirement::notRequired;
    Outcome outcome = Outcome::notApplicable;
    std::optional<std::string> reason;
    // Set only when two decoded images were compared, so an identical outcome taken from a
    // comparison of files leaves it empty.
    std::optional<PixelComparison> comparison;

    // Not required, or identical or visibly identical.
    [[nodiscard]] bool isSatisfied() const noexcept;

    friend bool operator==(const ExactPixelVerification&, const ExactPixelVerification&) = default;
    Json toJson() const;
    static ExactPixelVerification fromJson(const Json& value);
};

// measured means that figures were taken without a verdict; passed and failed occur only when a
// policy is enforced.
enum class PerceptualVerification { notAssessed, measured, passed, failed };
inline constexpr json::EnumNames<PerceptualVerification, 4> perceptualVerificationNames{{{
    {PerceptualVerification::notAssessed, "notAssessed"},
    {PerceptualVerification::measured, "measured"},
    {PerceptualVerification::passed, "passed"},
    {PerceptualVerification::failed, "failed"},
}}};

struct OutputVerification {
    StructuralVerification structural;
    ExactPixelVerification exactPixels;
    ProfileVerification profile;
    PerceptualVerification perceptual = PerceptualVerification::notAssessed;
    // Can be absent although perceptual is failed: an enforced policy fails when there is no
    // decoded image to measure.
    std::optional<QualityAssessment> quality;
    // Absent when there was no metadata plan to check against.
    std::optional<MetadataVerification> metadata;
    // Absent when the output could not be read.
    std::optional<SourceInspection> output;

    [[nodiscard]] bool passed() const;
    // Exact comparison was required and found the pixels identical or visibly identical.
    [[nodiscard]] bool exactPixelsConfirmed() const noexcept;

    friend bool operator==(const OutputVerification&, const OutputVerification&) = default;
    Json toJson() const;
    static OutputVerification fromJson(const Json& value);
};

} // namespace veltrane
