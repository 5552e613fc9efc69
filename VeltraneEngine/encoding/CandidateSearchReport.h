#pragma once
// The record of one time-budgeted search among lossless candidates.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct CandidateSearchReport {
    enum class StopReason {
        exhausted,           // every candidate was taken up
        timeBudget,          // the budget ran out first
        writerNotApplicable, // the engine's writer cannot take the reference; only competitors ran
    };
    static constexpr json::EnumNames<StopReason, 3> stopReasonNames{{{
        {StopReason::exhausted, "exhausted"},
        {StopReason::timeBudget, "timeBudget"},
        {StopReason::writerNotApplicable, "writerNotApplicable"},
    }}};

    struct Candidate {
        enum class Outcome {
            encoded,              // a complete output that counts in the comparison of sizes
            pruned,               // abandoned once larger than the best so far
            outOfTime,            // cut short by the budget
            rejectedNotIdentical, // did not decode to exactly the prepared pixels
        };
        static constexpr json::EnumNames<Outcome, 4> outcomeNames{{{
            {Outcome::encoded, "encoded"},
            {Outcome::pruned, "pruned"},
            {Outcome::outOfTime, "outOfTime"},
            {Outcome::rejectedNotIdentical, "rejectedNotIdentical"},
        }}};

        std::string name;
        Outcome outcome = Outcome::encoded;
        std::optional<std::int64_t> bytes; // when it produced any
        double seconds = 0;

        friend bool operator==(const Candidate&, const Candidate&) = default;

        Json toJson() const;
        static Candidate fromJson(const Json& value);
    };

    double budgetSeconds = 0;
    std::vector<Candidate> candidates; // in the order taken up
    StopReason stopReason = StopReason::exhausted;
    std::string selected; // the name of the candidate whose bytes were returned
    std::optional<std::string> note;

    friend bool operator==(const CandidateSearchReport&, const CandidateSearchReport&) = default;

    Json toJson() const;
    static CandidateSearchReport fromJson(const Json& value);
};

std::string_view rawValue(CandidateSearchReport::StopReason reason);
std::string_view rawValue(CandidateSearchReport::Candidate::Outcome outcome);

} // namespace veltrane
