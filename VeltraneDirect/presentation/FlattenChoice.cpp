/*
 * Converts between a flatten choice, its text name and the optional background colour.
 * flattenChoice and flattenBackground undo each other for none, white and black. Any other colour
 * becomes none, so going through a choice and back loses it.
 */
#include "VeltraneDirect/presentation/FlattenChoice.h"

namespace veltrane::direct {

std::array<FlattenChoice, 3> allFlattenChoices()
{
    return {FlattenChoice::none, FlattenChoice::white, FlattenChoice::black};
}

std::string_view rawValue(FlattenChoice choice)
{
    switch (choice) {
    case FlattenChoice::white:
        return "white";
    case FlattenChoice::black:
        return "black";
    case FlattenChoice::none:
        break;
    }
    return "none";
}

FlattenChoice flattenChoice(const std::optional<RGBColour>& flattenBackground)
{
    if (!flattenBackground)
        return FlattenChoice::none;
    // All three channels must match exactly: a white that is slightly off in one of them is read
    // as none.
    const auto equals = [&](const RGBColour& colour) {
        return flattenBackground->red == colour.red && flattenBackground->green == colour.green &&
               flattenBackground->blue == colour.blue;
    };
    if (equals(RGBColour::white()))
        return FlattenChoice::white;
    if (equals(RGBColour::black()))
        return FlattenChoice::black;
    return FlattenChoice::none;
}

// none gives an empty optional, the same value flattenChoice reads back as none.
std::optional<RGBColour> flattenBackground(FlattenChoice choice)
{
    switch (choice) {
    case FlattenChoice::white:
        return RGBColour::white();
    case FlattenChoice::black:
        return RGBColour::black();
    case FlattenChoice::none:
        break;
    }
    return std::nullopt;
}

} // namespace veltrane::direct
