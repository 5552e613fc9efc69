/*
 * Decides whether a text may be a recipe's name and builds a drawable form of one that may not.
 * Characters go through one classifier, refusedAs, and one test for invisibility, so the refusal
 * and the display agree on what is wrong. The verdict comes from refusal: check turns its sentence
 * into an exception, and visible asks it first and rewrites only names it refuses. Text is checked
 * or repaired as UTF-8 before it is walked character by character.
 */
#include "VeltraneApplicationServices/recipes/RecipeName.h"

#include <cstdint>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/system/TextServices.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::recipeName {

namespace {

namespace textServices = platform::textServices;

enum class Refused { none, lineBreak, directionMark, controlCharacter };

// The line breaks are matched by value first because several, such as U+000A, are control
// characters too and would otherwise get the less exact sentence. U+2028 and U+2029 are not
// control characters in Unicode, so they need their place in this switch.
Refused refusedAs(char32_t character)
{
    switch (character) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return Refused::lineBreak;
    case 0x061C:
    case 0x200E:
    case 0x200F:
        return Refused::directionMark;
    default:
        break;
    }
    if ((character >= 0x202A && character <= 0x202E) || (character >= 0x2066 && character <= 0x2069))
        return Refused::directionMark;
    if (textServices::isControl(character))
        return Refused::controlCharacter;
    return Refused::none;
}

// Spaces, format characters (zero-width space and joiners, the byte order
// mark) and whatever else Unicode leaves undrawn (Hangul fillers, variation selectors).
bool isInvisible(char32_t character)
{
    return textServices::isWhiteSpace(character) || textServices::isFormat(character) ||
           u_hasBinaryProperty(static_cast<UChar32>(character), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

// Calls visit(character) for each scalar of valid UTF-8.
template <typename Visit> void forEachCharacter(std::string_view text, Visit&& visit)
{
    // U8_NEXT moves offset past the whole character, one to four bytes, which is why the loop
    // header has no step. It gives a negative value for a broken sequence, hence the demand for
    // valid text.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t offset = 0; offset < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        visit(static_cast<char32_t>(scalar));
    }
}

std::string codePoint(char32_t character)
{
    char text[16];
    // Pads to at least four digits: 0x0A gives U+000A and 0x1F600 gives U+1F600.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(character));
    return text;
}

void appendUTF8(std::string& text, char32_t character)
{
    std::uint8_t bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool failed = false;
    U8_APPEND(bytes, length, U8_MAX_LENGTH, static_cast<UChar32>(character), failed);
    if (!failed)
        text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

} // namespace

std::optional<std::string> refusal(std::string_view name)
{
    if (!textServices::isValidUTF8(name))
        return std::string(recipeNameText::notText);
    std::optional<std::string> refused;
    bool visibleCharacter = false;
    forEachCharacter(name, [&](char32_t character) {
        // The walk cannot be stopped from inside, so after the first refused character the rest
        // are skipped and the sentence names that one alone.
        if (refused)
            return;
        switch (refusedAs(character)) {
        case Refused::lineBreak:
            refused = std::string(recipeNameText::lineBreak);
            break;
        case Refused::directionMark:
            refused = std::string(recipeNameText::directionMark);
            break;
        case Refused::controlCharacter:
            refused = std::string(recipeNameText::controlCharacter);
            break;
        case Refused::none:
            visibleCharacter = visibleCharacter || !isInvisible(character);
            return;
        }
        *refused += " (" + codePoint(character) + ").";
    });
    if (refused)
        return refused;
    // An empty name ends here too, since the walk had nothing to visit.
    if (!visibleCharacter)
        return std::string(recipeNameText::blank);
    return std::nullopt;
}

void check(std::string_view name)
{
    if (std::optional<std::string> refused = refusal(name))
        throw EngineError(EngineError::Category::invalidInput, std::move(*refused), {{"issue", "name"}});
}

std::string visible(std::string_view name)
{
    if (!refusal(name))
        return std::string(name);
    if (name.empty())
        return std::string(recipeNameText::unnamed);
    const std::string valid = textServices::validUTF8(name);
    // Settled over the whole name before any output, because it decides whether invisible
    // characters are spelled out. A name of two spaces becomes ‹U+0020›‹U+0020›, while a space in
    // a name with letters stays as it is.
    bool visibleCharacter = false;
    forEachCharacter(valid, [&](char32_t character) {
        visibleCharacter = visibleCharacter || (refusedAs(character) == Refused::none && !isInvisible(character));
    });
    std::string shown;
    shown.reserve(valid.size() + 16);
    forEachCharacter(valid, [&](char32_t character) {
        if (refusedAs(character) != Refused::none || (!visibleCharacter && isInvisible(character)))
            shown += "‹" + codePoint(character) + "›";
        else
            appendUTF8(shown, character);
    });
    return shown;
}

} // namespace veltrane::recipeName
