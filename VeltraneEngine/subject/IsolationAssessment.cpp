/*
 * Puts the result of a subject analysis into words and JSON. The two message functions give the
 * user's sentence for a refusal or a warning, while the JSON side writes the case names from the
 * tables in the header, so sentences can be reworded without changing the written records.
 */
#include "VeltraneEngine/subject/IsolationAssessment.h"

#include <algorithm>

namespace veltrane {

std::string_view message(IsolationRefusal refusal)
{
    // There is no default label, so a compiler can warn when a new case has no sentence here.
    switch (refusal) {
    case IsolationRefusal::noSubject:
        return "No separable subject was found. The photograph is unchanged.";
    case IsolationRefusal::visionFailed:
        return "Subject analysis failed. The photograph is unchanged.";
    case IsolationRefusal::emptyMask:
        return "The subject mask is empty. The photograph is unchanged.";
    case IsolationRefusal::invalidMask:
        return "The subject mask is not valid for this image. The photograph is unchanged.";
    case IsolationRefusal::coverageExceeded:
        return "The subject fills almost the whole frame, so it cannot be separated reliably. The photograph is "
               "unchanged.";
    case IsolationRefusal::resourceLimit:
        return "The image is too large to analyse within the memory limits. The photograph is unchanged.";
    case IsolationRefusal::unavailable:
        return unavailableRefusalMessage;
    case IsolationRefusal::cancelled:
        return "Analysis was cancelled. The photograph is unchanged.";
    }
    // Reached only by a value outside the named cases; the sentence is then empty.
    return {};
}

std::string_view message(IsolationWarning warning)
{
    switch (warning) {
    case IsolationWarning::touchesFrameEdge:
        return "The subject reaches the edge of the photograph and may be cut off.";
    case IsolationWarning::softEdges:
        return "Many edge pixels are only partly covered (fur, hair, glass, shadows or cast light). Check the edges "
               "on white and on black.";
    case IsolationWarning::highCoverage:
        return "The subject covers most of the frame. Check that no background is kept and no subject is lost.";
    case IsolationWarning::multipleSubjects:
        return "More than one subject was found; all of them are kept.";
    case IsolationWarning::subjectLeftOut:
        return "The mask leaves out a large part of what the picture shows as its subject. Compare it with the "
               "original before accepting it.";
    }
    return {};
}

// The two results differ in type, a plain string or an object with one key, so a reader must check
// which it has before looking for the reason.
Json IsolationAssessment::Outcome::toJson() const
{
    if (!refusal_)
        return "offered";
    return Json{{"refused", isolationRefusalNames.name(*refusal_)}};
}

// The outcome is tested first, so a refusal gives false whatever its warnings hold.
bool IsolationAssessment::needsComparison() const noexcept
{
    return outcome.isOffered() &&
           std::find(warnings.begin(), warnings.end(), IsolationWarning::subjectLeftOut) != warnings.end();
}

// Starts from the default members, which leaves mask, statistics and warnings empty and instances
// at 0. The outcome must be set here, because its default is offered.
IsolationAssessment IsolationAssessment::refused(IsolationRefusal refusal, const IsolationPolicy& policy)
{
    IsolationAssessment assessment;
    assessment.outcome = Outcome::refused(refusal);
    assessment.policy = policy;
    return assessment;
}

Json IsolationAssessment::toJson() const
{
    Json out{{"outcome", outcome.toJson()}, {"instances", instances}, {"policy", policy.toJson()}};
    // Without statistics the key is left out, not written as null.
    if (statistics)
        out["statistics"] = statistics->toJson();
    // Made an array before the loop, so that no warnings gives [] and not null. The names keep the
    // order of the vector.
    Json list = Json::array();
    for (const IsolationWarning warning : warnings)
        list.push_back(isolationWarningNames.name(warning));
    out["warnings"] = list;
    return out;
}

} // namespace veltrane
