/*
 * Turns one destination reference from the export configuration into a flat record of the limits
 * drafting checks. resolveDestinations sends a custom destination straight to resolveCustom, and
 * looks a preset up in the registry before resolvePreset folds its rule list into single values. A
 * preset the registry lacks becomes a conflict value, not an exception. The planner's fixed limits
 * also live here, behind small accessors.
 */
#include "VeltraneApplicationServices/planning/ResolvedDestination.h"

#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/requests/ResourceLimits.h"

namespace veltrane::exportPlanner {

namespace {

struct Constants {
    std::vector<ImageFormat> outputFormats{ImageFormat::jpeg, ImageFormat::png, ImageFormat::webp};
    std::int64_t maxPixelDimension = ResourceLimits::defaults().maxPixelDimension;
    double batchCropLimit = 2.5;
};

const Constants& constants()
{
    // Built once, on the first call, and kept until the program ends, so the reference
    // outputFormats() hands out stays valid.
    static const Constants values;
    return values;
}

ResolvedDestination resolveCustom(const CustomDestination& custom)
{
    ResolvedDestination resolved;
    resolved.id = custom.id;
    resolved.name = custom.name;
    resolved.size = custom.size;
    if (custom.format)
        resolved.allowedFormats = std::vector<ImageFormat>{*custom.format};
    // What the user sets in a custom destination binds fully: its format and byte limit are both
    // mandatory. The chosen format is also the only one allowed.
    resolved.allowedLevel = PresetConstraint::Level::mandatory;
    resolved.defaultFormat = custom.format;
    if (custom.maxBytes)
        resolved.maxBytes = ResolvedDestination::ByteLimit{*custom.maxBytes, PresetConstraint::Level::mandatory};
    return resolved;
}

ResolvedDestination resolvePreset(const DestinationPreset& preset)
{
    using R = PresetConstraint::Requirement;
    ResolvedDestination resolved;
    // Identifier and version together: id "shop" at version 3 gives "shop@3", so two versions of
    // one preset stay distinct.
    resolved.id = preset.id + "@" + numberText::integer(preset.version);
    resolved.preset = resolved.id;
    resolved.name = preset.platform + " " + preset.name;
    resolved.defaultFormat = preset.defaults.format;
    resolved.defaultFit = preset.defaults.fit;
    // Set by either kind of size rule; only a bound consults it. The first of several bounds
    // therefore stays, while a later exact size still replaces whatever is there.
    bool sizeSet = false;
    for (const PresetConstraint& constraint : preset.constraints) {
        // Guidance leaves no trace in the result; mandatory and recommended rules are both kept,
        // with their level beside the value.
        if (constraint.level == PresetConstraint::Level::guidance)
            continue;
        const auto& r = constraint.requirement.value;
        if (const auto* exact = std::get_if<R::Dimensions>(&r)) {
            resolved.size = CustomDestination::Size::exact(exact->width, exact->height);
            sizeSet = true;
        } else if (const auto* bound = std::get_if<R::MaxDimensions>(&r)) {
            // Exact dimensions win over a bound in either order.
            if (!sizeSet) {
                resolved.size = CustomDestination::Size::bounded(bound->width, bound->height);
                sizeSet = true;
            }
        } else if (const auto* minimum = std::get_if<R::MinDimensions>(&r)) {
            // Minimums accumulate, so several can apply at once. For aspect, byte limit, formats
            // and opacity, a later rule replaces an earlier one.
            resolved.minimums.push_back({minimum->width, minimum->height, std::nullopt, constraint.level});
        } else if (const auto* longest = std::get_if<R::MinLongestSide>(&r)) {
            resolved.minimums.push_back({std::nullopt, std::nullopt, longest->pixels, constraint.level});
        } else if (const auto* aspect = std::get_if<R::AspectRatio>(&r)) {
            resolved.aspect = ResolvedDestination::Aspect{aspect->width, aspect->height, constraint.level};
        } else if (const auto* bytes = std::get_if<R::MaxBytes>(&r)) {
            resolved.maxBytes = ResolvedDestination::ByteLimit{bytes->bytes, constraint.level};
        } else if (const auto* formats = std::get_if<R::AllowedFormats>(&r)) {
            resolved.allowedFormats = formats->formats;
            resolved.allowedLevel = constraint.level;
        } else if (std::holds_alternative<R::Opaque>(r)) {
            // Only the level is stored, since its presence already says that opacity is asked for.
            // sRGB and safe-area rules match no branch and leave the record unchanged.
            resolved.opaque = constraint.level;
        }
    }
    return resolved;
}

} // namespace

const std::vector<ImageFormat>& outputFormats() { return constants().outputFormats; }
std::int64_t maxPixelDimension() { return constants().maxPixelDimension; }
double batchCropLimit() { return constants().batchCropLimit; }

std::variant<ResolvedDestination, PlanConflict> resolveDestinations(const DestinationReference& reference,
                                                                    const PresetRegistry& registry)
{
    if (const CustomDestination* custom = reference.customValue())
        return resolveCustom(*custom);
    // Relies on a reference without a custom value holding a preset.
    const DestinationReference::Preset& wanted = *reference.presetValue();
    if (const auto preset = registry.resolvedDestination(wanted.id, wanted.version))
        return resolvePreset(*preset);
    return PlanConflict{PlanConflict::Kind::destinationUnresolved,
                        false,
                        std::string(unresolvedPresetMessage),
                        {{"preset", wanted.id}, {"version", numberText::integer(wanted.version)}}};
}

} // namespace veltrane::exportPlanner
