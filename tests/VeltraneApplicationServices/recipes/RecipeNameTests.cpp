// The one rule for a recipe's name: which names it refuses and with what
// sentence, which it lets through (other scripts, joiners, spaces inside),
// and how a refused name is drawn, which always passes the rule itself.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/recipes/RecipeName.h"
#include "VeltraneEngine/foundation/EngineError.h"

using namespace veltrane;

// Every refused name goes through the three functions together: refusal gives the sentence, check
// throws that same sentence, and visible gives a form that refusal accepts.
TEST(RecipeName, RefusesWhatWouldNotShowAsItStandsAndDrawsItVisibly)
{
    struct Case {
        std::string what;
        std::string name;
        std::string refusal;
        std::string visible;
    };
    // The sentence names the first offending character: U+2068 for the isolate pair, U+000D for a
    // carriage return and line feed. The drawn form marks each of them. A forbidden character is
    // reported before the lack of visible ones, so a lone U+202E is a direction mark. NUL needs
    // the explicit length of 8, since a plain literal would end at "in".
    const std::vector<Case> cases{
        {"a right-to-left override", "invoice\u202Egpj.exe",
         "A recipe name cannot hold a text direction mark (U+202E).", "invoice‹U+202E›gpj.exe"},
        {"a right-to-left mark", "Shop\u200F", "A recipe name cannot hold a text direction mark (U+200F).",
         "Shop‹U+200F›"},
        {"a left-to-right embedding", "\u202Ainvoice", "A recipe name cannot hold a text direction mark (U+202A).",
         "‹U+202A›invoice"},
        {"an isolate pair", "a\u2068b\u2069", "A recipe name cannot hold a text direction mark (U+2068).",
         "a‹U+2068›b‹U+2069›"},
        {"NUL", std::string("in\0voice", 8), "A recipe name cannot hold a control character (U+0000).",
         "in‹U+0000›voice"},
        {"BEL", "Shop\a", "A recipe name cannot hold a control character (U+0007).", "Shop‹U+0007›"},
        {"a tab inside", "Shop\tsale", "A recipe name cannot hold a control character (U+0009).", "Shop‹U+0009›sale"},
        {"an escape sequence", "\x1b[31mred", "A recipe name cannot hold a control character (U+001B).",
         "‹U+001B›[31mred"},
        {"DEL", "sale\x7f", "A recipe name cannot hold a control character (U+007F).", "sale‹U+007F›"},
        {"a next-line control", "sale\u0085", "A recipe name cannot hold a line break (U+0085).", "sale‹U+0085›"},
        {"a line break", "Summer\nsale", "A recipe name cannot hold a line break (U+000A).", "Summer‹U+000A›sale"},
        {"a carriage return", "Summer\r\nsale", "A recipe name cannot hold a line break (U+000D).",
         "Summer‹U+000D›‹U+000A›sale"},
        {"a line separator", "Summer\u2028sale", "A recipe name cannot hold a line break (U+2028).",
         "Summer‹U+2028›sale"},
        {"empty", "", "A recipe name needs at least one visible character.", "(no name)"},
        {"spaces", "  ", "A recipe name needs at least one visible character.", "‹U+0020›‹U+0020›"},
        {"no-break spaces", "\u00A0\u00A0", "A recipe name needs at least one visible character.", "‹U+00A0›‹U+00A0›"},
        {"an ideographic space", "\u3000", "A recipe name needs at least one visible character.", "‹U+3000›"},
        {"zero-width characters", "\u200B\u200D\uFEFF", "A recipe name needs at least one visible character.",
         "‹U+200B›‹U+200D›‹U+FEFF›"},
        {"a Hangul filler", "\u3164", "A recipe name needs at least one visible character.", "‹U+3164›"},
        {"a direction mark and nothing else", "\u202E", "A recipe name cannot hold a text direction mark (U+202E).",
         "‹U+202E›"},
        {"ill-formed UTF-8", "Shop\xff", "A recipe name must be readable text.", "Shop\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty optional would mean that the name is accepted, so this comparison also fails
        // when no refusal is given.
        EXPECT_EQ(recipeName::refusal(c.name), c.refusal);
        EXPECT_EQ(recipeName::visible(c.name), c.visible);
        // Drawing must not bring back what it replaces. Even the empty name becomes "(no name)",
        // which has visible characters.
        EXPECT_EQ(recipeName::refusal(recipeName::visible(c.name)), std::nullopt) << "what is drawn may be saved";
        try {
            recipeName::check(c.name);
            // Reached when check returned normally; the failure is then recorded under the label
            // of the case.
            ADD_FAILURE() << "not refused";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.category(), EngineError::Category::invalidInput);
            EXPECT_EQ(error.message(), c.refusal);
            // The context names the issue but does not repeat the offending name, which stays out
            // of the error.
            EXPECT_EQ(error.context(), (EngineError::Context{{"issue", "name"}}));
        }
    }

    // Names of every script stay as they are, right-to-left ones and joiners among them.
    for (const std::string name : {"Summer sale", "מתכון", "وصفة المتجر", "Shop 👩\u200D💻", "Café", " Shop ", "नमस्ते",
                                   "Shop\u00A0sale", "a\u200Bb"}) {
        EXPECT_EQ(recipeName::refusal(name), std::nullopt) << name;
        // An accepted name comes back byte for byte, so " Shop " is not trimmed.
        EXPECT_EQ(recipeName::visible(name), name);
        EXPECT_NO_THROW(recipeName::check(name)) << name;
    }
}
