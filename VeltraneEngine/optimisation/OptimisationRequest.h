#pragma once
// What the encoding stage is asked to optimise: nothing, the smallest lossless
// encoding, or the lowest lossy quality that passes a quality policy.

#include <optional>
#include <variant>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/optimisation/PerceptualOptimisation.h"

namespace veltrane {

struct OptimisationRequest {
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    // Without settings of its own, the budget bounds the lossless candidate search.
    struct Lossless {
        std::optional<double> timeBudgetSeconds;
        friend bool operator==(const Lossless&, const Lossless&) = default;
    };
    struct Perceptual {
        PerceptualOptimisation optimisation;
        friend bool operator==(const Perceptual&, const Perceptual&) = default;
    };

    std::variant<None, Lossless, Perceptual> value = None{};

    static OptimisationRequest none() { return OptimisationRequest{None{}}; }
    static OptimisationRequest lossless(std::optional<double> timeBudgetSeconds = std::nullopt)
    {
        return OptimisationRequest{Lossless{timeBudgetSeconds}};
    }
    static OptimisationRequest perceptual(PerceptualOptimisation optimisation)
    {
        return OptimisationRequest{Perceptual{std::move(optimisation)}};
    }

    bool isLossless() const noexcept { return std::holds_alternative<Lossless>(value); }
    // The search request of a perceptual case; absent otherwise.
    std::optional<PerceptualOptimisation> perceptualOptimisation() const;

    friend bool operator==(const OptimisationRequest&, const OptimisationRequest&) = default;

    // {"none": {}}, {"lossless": {"timeBudgetSeconds": 2.5}} or {"perceptual": {"_0": …}}.
    Json toJson() const;
    static OptimisationRequest fromJson(const Json& value);
};

} // namespace veltrane
