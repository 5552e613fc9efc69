/*
 * Converts an optimisation request to and from its JSON case form, and hands out the perceptual
 * settings when it holds them.
 */
#include "VeltraneEngine/optimisation/OptimisationRequest.h"

namespace veltrane {

std::optional<PerceptualOptimisation> OptimisationRequest::perceptualOptimisation() const
{
    if (const auto* perceptual = std::get_if<Perceptual>(&value))
        return perceptual->optimisation;
    return std::nullopt;
}

Json OptimisationRequest::toJson() const
{
    if (const auto* lossless = std::get_if<Lossless>(&value)) {
        Json values = Json::object();
        json::putOptional(values, "timeBudgetSeconds", lossless->timeBudgetSeconds);
        return json::writeCase("lossless", std::move(values));
    }
    // The key "_0" holds the case's unnamed value and must match the one fromJson asks for.
    if (const auto* perceptual = std::get_if<Perceptual>(&value))
        return json::writeCase("perceptual", Json{{"_0", perceptual->optimisation.toJson()}});
    // What is neither lossless nor perceptual is written as none, so a new case needs its own
    // branch here, and in fromJson a branch and a listed name.
    return json::writeCase("none");
}

OptimisationRequest OptimisationRequest::fromJson(const Json& value)
{
    const json::CaseObject c = json::readCase(value, {"none", "lossless", "perceptual"});
    if (c.name == "lossless")
        return lossless(json::optionalDouble(c.values, "timeBudgetSeconds"));
    if (c.name == "perceptual")
        return perceptual(PerceptualOptimisation::fromJson(json::requireMember(c.values, "_0")));
    return none();
}

} // namespace veltrane
