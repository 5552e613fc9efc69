#pragma once
// The one rule for a recipe's name, which the store applies to every write
// (save, rename, duplicate, import): a name shows as the text it is. It holds
// at least one visible character, and none of the characters that would draw
// it as other text or on other lines: control characters (line breaks among
// them), the line and paragraph separators, and the directional marks,
// embeddings, overrides and isolates ("invoice\u202Egpj.exe" draws as
// "invoiceexe.jpg"). A name stored before the rule still loads; it is shown
// through visible(), never as it stands.

#include <optional>
#include <string>
#include <string_view>

namespace veltrane::recipeName {

// Why the name may not be given to a recipe, as a sentence for the user; none
// when it may.
std::optional<std::string> refusal(std::string_view name);

// Throws EngineError(invalidInput) with the refusal and the context
// "issue": "name" when the name may not be given.
void check(std::string_view name);

// The name as it may be drawn and written again: the name itself when the rule
// allows it, else each refused character (and, in a name with nothing visible,
// each invisible one) replaced by its code point between single guillemets,
// as in "invoice‹U+202E›gpj.exe"; an empty name reads "(no name)". The result
// always passes the rule.
std::string visible(std::string_view name);

} // namespace veltrane::recipeName

namespace veltrane::recipeNameText {
inline constexpr std::string_view blank = "A recipe name needs at least one visible character.";
inline constexpr std::string_view notText = "A recipe name must be readable text.";
// Followed by the character's code point, as in "(U+202E).".
inline constexpr std::string_view lineBreak = "A recipe name cannot hold a line break";
inline constexpr std::string_view directionMark = "A recipe name cannot hold a text direction mark";
inline constexpr std::string_view controlCharacter = "A recipe name cannot hold a control character";
inline constexpr std::string_view unnamed = "(no name)";
} // namespace veltrane::recipeNameText
