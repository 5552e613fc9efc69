#include "VeltraneEngine/optimisation/PerceptualSearchReport.h"

namespace veltrane {

std::string_view rawValue(PerceptualSearchReport::Outcome outcome)
{
    return PerceptualSearchReport::outcomeNames.name(outcome);
}

std::string_view rawValue(PerceptualSearchReport::StopReason reason)
{
    return PerceptualSearchReport::stopReasonNames.name(reason);
}

Json PerceptualSearchReport::Candidate::toJson() const
{
    Json object{
        {"encoderQuality", encoderQuality}, {"bytes", bytes},     {"passed", passed},
        {"failedChecks", failedChecks},     {"seconds", seconds},
    };
    if (chroma)
        object["chroma"] = std::string(chromaSubsamplingNames.name(*chroma));
    return object;
}

PerceptualSearchReport::Candidate PerceptualSearchReport::Candidate::fromJson(const Json& value)
{
    json::requireObject(value, "Candidate");
    Candidate candidate;
    candidate.encoderQuality = json::requireDouble(value, "encoderQuality");
    candidate.bytes = json::requireInteger(value, "bytes");
    candidate.passed = json::requireBool(value, "passed");
    candidate.failedChecks = json::requireArrayOf<std::string>(value, "failedChecks", json::asString);
    candidate.seconds = json::requireDouble(value, "seconds");
    if (const Json* chroma = json::optionalMember(value, "chroma"))
        candidate.chroma = chromaSubsamplingNames.read(*chroma);
    return candidate;
}

Json PerceptualSearchReport::toJson() const
{
    Json list = Json::array();
    for (const Candidate& candidate : candidates)
        list.push_back(candidate.toJson());
    Json object{
        {"mode", std::string(rawValue(mode))},
        {"policyName", policyName},
        {"policyStatus", std::string(QualityPolicy::statusNames.name(policyStatus))},
        {"encoder", encoder},
        {"candidates", std::move(list)},
        {"outcome", std::string(rawValue(outcome))},
        {"stopReason", std::string(rawValue(stopReason))},
        {"message", message},
    };
    json::putOptional(object, "bestPassingBytes", bestPassingBytes);
    json::putOptional(object, "targetBytes", targetBytes);
    return object;
}

PerceptualSearchReport PerceptualSearchReport::fromJson(const Json& value)
{
    json::requireObject(value, "PerceptualSearchReport");
    PerceptualSearchReport report;
    report.mode = PerceptualOptimisation::modeNames.read(json::requireMember(value, "mode"));
    report.policyName = json::requireString(value, "policyName");
    report.policyStatus = QualityPolicy::statusNames.read(json::requireMember(value, "policyStatus"));
    report.encoder = json::requireString(value, "encoder");
    report.candidates = json::requireArrayOf<Candidate>(value, "candidates", Candidate::fromJson);
    report.outcome = outcomeNames.read(json::requireMember(value, "outcome"));
    report.stopReason = stopReasonNames.read(json::requireMember(value, "stopReason"));
    report.bestPassingBytes = json::optionalInteger(value, "bestPassingBytes");
    report.targetBytes = json::optionalInteger(value, "targetBytes");
    report.message = json::requireString(value, "message");
    return report;
}

} // namespace veltrane
