/*
 * Converts the record of a candidate search to and from JSON and gives the text names of its two
 * enums. Two constant field tables, one for a candidate and one for the whole report, drive both
 * directions, so each format is defined in one place.
 */
#include "VeltraneEngine/encoding/CandidateSearchReport.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

std::string_view rawValue(CandidateSearchReport::StopReason reason)
{
    return CandidateSearchReport::stopReasonNames.name(reason);
}

std::string_view rawValue(CandidateSearchReport::Candidate::Outcome outcome)
{
    return CandidateSearchReport::Candidate::outcomeNames.name(outcome);
}

namespace {

using Candidate = CandidateSearchReport::Candidate;

// The outcome travels as its text from outcomeNames, so changing a name there changes the JSON.
// Only bytes may be absent, for a candidate that produced none.
constexpr auto candidateFields = json::fields(json::required("name", &Candidate::name),
                                              json::required("outcome", &Candidate::outcome, Candidate::outcomeNames),
                                              json::optional("bytes", &Candidate::bytes),
                                              json::required("seconds", &Candidate::seconds));

// Every key but note must be present when a report is read; stopReason goes by its text in
// stopReasonNames.
constexpr auto reportFields =
    json::fields(json::required("budgetSeconds", &CandidateSearchReport::budgetSeconds),
                 json::required("candidates", &CandidateSearchReport::candidates),
                 json::required("stopReason", &CandidateSearchReport::stopReason, CandidateSearchReport::stopReasonNames),
                 json::required("selected", &CandidateSearchReport::selected),
                 json::optional("note", &CandidateSearchReport::note));

} // namespace

Json CandidateSearchReport::Candidate::toJson() const { return candidateFields.write(*this); }

CandidateSearchReport::Candidate CandidateSearchReport::Candidate::fromJson(const Json& value)
{
    return candidateFields.read(value, "Candidate");
}

Json CandidateSearchReport::toJson() const { return reportFields.write(*this); }

CandidateSearchReport CandidateSearchReport::fromJson(const Json& value)
{
    return reportFields.read(value, "CandidateSearchReport");
}

} // namespace veltrane
