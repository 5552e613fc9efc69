/*
 * Builds a policy's label by visiting its variant with one lambda per alternative.
 */
#include "VeltraneDirect/presentation/OptimisationPolicyLabel.h"

#include "VeltraneDirect/presentation/ByteCountText.h"
#include "VeltraneDirect/presentation/DisplayNumber.h"

namespace veltrane::direct::optimisationPolicy {

namespace {

// Merges several lambdas into one callable: it inherits from each and brings their call operators
// into one overload set, from which std::visit picks by the type held.
template <class... Cases> struct Overloaded : Cases... {
    using Cases::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas, whose types cannot be written out.
template <class... Cases> Overloaded(Cases...) -> Overloaded<Cases...>;

} // namespace

std::string label(const OptimisationPolicy& policy)
{
    // There is no catch-all lambda, so an alternative added to the variant needs a label of its
    // own here. Every lambda names std::string as its return type because std::visit requires one
    // common type, and a bare literal would differ.
    return std::visit(Overloaded{
                          [](const OptimisationPolicy::FixedQuality& fixed) -> std::string {
                              // A quality that is no number never comes from the inspector or a
                              // recipe; its label shows a dash rather than a made-up figure.
                              const std::optional<std::int64_t> percent = displayNumber::rounded(fixed.quality * 100);
                              // Quality is a fraction shown as a percentage: 0.8 gives "Fixed
                              // quality 80".
                              return percent ? "Fixed quality " + std::to_string(*percent)
                                             : std::string("Fixed quality —");
                          },
                          [](const OptimisationPolicy::TargetSize& target) -> std::string {
                              return "Target size " + byteCountText(target.bytes);
                          },
                          [](const OptimisationPolicy::Lossless&) -> std::string { return "Lossless"; },
                          [](const OptimisationPolicy::MaximumQuality&) -> std::string { return "Maximum quality"; },
                          [](const OptimisationPolicy::Intelligent&) -> std::string { return "Intelligent"; },
                      },
                      policy.value);
}

} // namespace veltrane::direct::optimisationPolicy
