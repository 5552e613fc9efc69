#pragma once
// The record of one perceptual quality search: every candidate encoded, why the
// bisection ended and what was selected.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/optimisation/PerceptualOptimisation.h"
#include "VeltraneEngine/quality/QualityPolicy.h"
#include "VeltraneEngine/requests/EncodingSettings.h"

namespace veltrane {

struct PerceptualSearchReport {
    enum class Outcome { selected, qualityConflict, targetSizeConflict };
    static constexpr json::EnumNames<Outcome, 3> outcomeNames{{{
        {Outcome::selected, "selected"},
        {Outcome::qualityConflict, "qualityConflict"},
        {Outcome::targetSizeConflict, "targetSizeConflict"},
    }}};

    enum class StopReason { converged, candidateBudget, timeBudget };
    static constexpr json::EnumNames<StopReason, 3> stopReasonNames{{{
        {StopReason::converged, "converged"},
        {StopReason::candidateBudget, "candidateBudget"},
        {StopReason::timeBudget, "timeBudget"},
    }}};

    struct Candidate {
        double encoderQuality = 0; // 0.2 to 1.0, two decimals
        std::int64_t bytes = 0;
        bool passed = false;
        std::vector<std::string> failedChecks; // in check order
        double seconds = 0;                    // from just before encoding to just after the assessment
        // The chroma sampling the encoder was asked for; absent for encoders that
        // offer no choice (and in reports written before the choice existed).
        std::optional<ChromaSubsampling> chroma;

        friend bool operator==(const Candidate&, const Candidate&) = default;

        Json toJson() const;
        static Candidate fromJson(const Json& value);
    };

    PerceptualOptimisation::Mode mode = PerceptualOptimisation::Mode::intelligent;
    std::string policyName;
    QualityPolicy::Status policyStatus = QualityPolicy::Status::provisional;
    std::string encoder;               // the encoder descriptor's id
    std::vector<Candidate> candidates; // in the order encoded; a quality is listed once
    Outcome outcome = Outcome::qualityConflict;
    StopReason stopReason = StopReason::candidateBudget;
    std::optional<std::int64_t> bestPassingBytes; // absent when nothing passed
    std::optional<std::int64_t> targetBytes;      // the request's, copied in every mode
    std::string message;

    friend bool operator==(const PerceptualSearchReport&, const PerceptualSearchReport&) = default;

    Json toJson() const;
    static PerceptualSearchReport fromJson(const Json& value);
};

std::string_view rawValue(PerceptualSearchReport::Outcome outcome);
std::string_view rawValue(PerceptualSearchReport::StopReason reason);

} // namespace veltrane
