#pragma once
// Whether an output's embedded colour profile keeps the colours of the
// reference's: the same bytes, another profile that renders a fixed sample set
// within a CIEDE2000 difference of 0.1, or no profile on either side.

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/colour/ICCProfileSummary.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct ProfileVerification {
    enum class Outcome {
        byteIdentical,
        equivalent,
        unexpectedChange,
        unexpectedLoss,
        unexpectedAddition,
        notAvailable
    };
    static constexpr json::EnumNames<Outcome, 6> outcomeNames{{{
        {Outcome::byteIdentical, "byteIdentical"},
        {Outcome::equivalent, "equivalent"},
        {Outcome::unexpectedChange, "unexpectedChange"},
        {Outcome::unexpectedLoss, "unexpectedLoss"},
        {Outcome::unexpectedAddition, "unexpectedAddition"},
        {Outcome::notAvailable, "notAvailable"},
    }}};

    // The largest sample difference a different profile may show and still be equivalent.
    static constexpr double equivalenceLimit = 0.1;

    std::optional<ICCProfileSummary> expected;
    std::optional<ICCProfileSummary> actual;
    Outcome outcome = Outcome::notAvailable;
    std::optional<double> maxDeltaE2000;
    std::optional<std::int64_t> samples;
    // Recorded unchanged; it never decides the outcome.
    std::optional<std::string> intentionalConversion;

    [[nodiscard]] bool isSatisfied() const noexcept
    {
        return outcome == Outcome::byteIdentical || outcome == Outcome::equivalent || outcome == Outcome::notAvailable;
    }

    friend bool operator==(const ProfileVerification&, const ProfileVerification&) = default;

    Json toJson() const;
    static ProfileVerification fromJson(const Json& value);

    // Never throws.
    static ProfileVerification evaluate(const std::optional<ICCProfileSummary>& expected,
                                        const std::optional<ICCProfileSummary>& actual,
                                        const platform::ColourSpace::Ptr& referenceSpace,
                                        const platform::ColourSpace::Ptr& outputSpace,
                                        const std::optional<std::string>& intentionalConversion);
};

} // namespace veltrane
