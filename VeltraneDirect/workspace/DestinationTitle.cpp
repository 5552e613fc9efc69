/*
 * Builds a destination's label from up to two parts. A preset is looked up in the registry and
 * gives its platform and name. A custom destination's size rule is first put into words by
 * sizeText; its name then stands alone, is joined to that text, or is replaced by it when
 * spellsOnlyASize finds no other content in the name.
 */
#include "VeltraneDirect/workspace/DestinationTitle.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrane::direct {

namespace {

constexpr std::string_view separator = " · ";
constexpr std::string_view times = " × ";

// The size text of an exact or bounded size; none for the original size.
std::optional<std::string> sizeText(const CustomDestination::Size& size)
{
    if (const auto* exact = std::get_if<CustomDestination::Size::Exact>(&size.value))
        return std::to_string(exact->width) + std::string(times) + std::to_string(exact->height);
    if (const auto* bounded = std::get_if<CustomDestination::Size::Bounded>(&size.value)) {
        // A single bound is put in words: a maxWidth of 1600 alone gives "up to 1600 wide".
        if (bounded->maxWidth && !bounded->maxHeight)
            return "up to " + std::to_string(*bounded->maxWidth) + " wide";
        if (!bounded->maxWidth && bounded->maxHeight)
            return "up to " + std::to_string(*bounded->maxHeight) + " high";
        const auto side = [](const std::optional<std::int64_t>& bound) {
            return bound ? std::to_string(*bound) : std::string("any");
        };
        // Both bounds are set here, or neither: 1600 and 900 give "up to 1600 × 900", and no
        // bounds give "up to any × any".
        return "up to " + side(bounded->maxWidth) + std::string(times) + side(bounded->maxHeight);
    }
    return std::nullopt;
}

// Made only of Unicode number characters, spaces, "x" and "×" (also when empty).
bool spellsOnlyASize(const std::string& name)
{
    // Most names are ASCII and fail at their first letter: decided without a conversion.
    bool ascii = true;
    for (const char byte : name) {
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x80) {
            ascii = false;
            break;
        }
        // Rejecting at once is right even if non-ASCII bytes follow, because the full test below
        // would refuse this character too.
        if ((code < '0' || code > '9') && code != ' ' && code != 'x')
            return false;
    }
    if (ascii)
        return true;
    // "400 × 400" comes this way, since "×" takes more than one byte in UTF-8 and has to be
    // compared as a whole character.
    const QString text = QString::fromStdString(name);
    for (const char32_t character : text.toUcs4())
        if (!QChar::isNumber(character) && character != U' ' && character != U'x' && character != U'×')
            return false;
    return true;
}

std::string withFirstCharacterUpperCased(const std::string& text)
{
    const QString whole = QString::fromStdString(text);
    if (whole.isEmpty())
        return text;
    // A character outside the basic plane takes two UTF-16 units; upper-casing just the first
    // would split the pair.
    const qsizetype firstLength = whole.front().isHighSurrogate() && whole.size() > 1 ? 2 : 1;
    return (whole.first(firstLength).toUpper() + whole.sliced(firstLength)).toStdString();
}

} // namespace

std::string destinationTitle(const DestinationReference& destination, const PresetRegistry& presets)
{
    if (const DestinationReference::Preset* preset = destination.presetValue()) {
        if (const std::optional<DestinationPreset> found = presets.resolvedDestination(preset->id, preset->version))
            return found->platform + std::string(separator) + found->name;
        return preset->id + " (not available)";
    }
    // Dereferenced without a check: a reference that holds no preset must hold a custom
    // destination.
    const CustomDestination& custom = *destination.customValue();
    const std::optional<std::string> size = sizeText(custom.size);
    if (!size)
        return custom.name;
    if (!spellsOnlyASize(custom.name))
        return custom.name + std::string(separator) + *size;
    // "up to 1600 wide" becomes "Up to 1600 wide", while "1080 × 1080" starts with a digit and
    // stays as it is.
    return withFirstCharacterUpperCased(*size);
}

} // namespace veltrane::direct
