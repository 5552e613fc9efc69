#include "VeltraneEngine/encoding/CandidateSearchReport.h"

namespace veltrane {

std::string_view rawValue(CandidateSearchReport::StopReason reason)
{
    return CandidateSearchReport::stopReasonNames.name(reason);
}

std::string_view rawValue(CandidateSearchReport::Candidate::Outcome outcome)
{
    return CandidateSearchReport::Candidate::outcomeNames.name(outcome);
}

Json CandidateSearchReport::Candidate::toJson() const
{
    Json object{{"name", name}, {"outcome", std::string(rawValue(outcome))}, {"seconds", seconds}};
    json::putOptional(object, "bytes", bytes);
    return object;
}

CandidateSearchReport::Candidate CandidateSearchReport::Candidate::fromJson(const Json& value)
{
    json::requireObject(value, "Candidate");
    Candidate candidate;
    candidate.name = json::requireString(value, "name");
    candidate.outcome = outcomeNames.read(json::requireMember(value, "outcome"));
    candidate.bytes = json::optionalInteger(value, "bytes");
    candidate.seconds = json::requireDouble(value, "seconds");
    return candidate;
}

Json CandidateSearchReport::toJson() const
{
    Json list = Json::array();
    for (const Candidate& candidate : candidates)
        list.push_back(candidate.toJson());
    Json object{
        {"budgetSeconds", budgetSeconds},
        {"candidates", std::move(list)},
        {"stopReason", std::string(rawValue(stopReason))},
        {"selected", selected},
    };
    json::putOptional(object, "note", note);
    return object;
}

CandidateSearchReport CandidateSearchReport::fromJson(const Json& value)
{
    json::requireObject(value, "CandidateSearchReport");
    CandidateSearchReport report;
    report.budgetSeconds = json::requireDouble(value, "budgetSeconds");
    report.candidates = json::requireArrayOf<Candidate>(value, "candidates", Candidate::fromJson);
    report.stopReason = stopReasonNames.read(json::requireMember(value, "stopReason"));
    report.selected = json::requireString(value, "selected");
    report.note = json::optionalString(value, "note");
    return report;
}

} // namespace veltrane
