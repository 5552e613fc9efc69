/*
 * Tests the Unicode helpers: folding for comparison, NFC, character boundaries, control and format
 * categories, repair of ill-formed UTF-8, and ordering. Strings are UTF-8 bytes, so boundaries are
 * byte offsets and not counts of characters. The expected values fix what a function must leave
 * alone as well as what it changes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/system/TextServices.h"

using namespace veltrane::platform;

TEST(TextServices, FoldingIgnoresCaseDiacriticsAndWidthOnly)
{
    struct Case {
        std::string in, folded;
    };
    for (const Case& c : std::vector<Case>{
             {"Façade Ünïcode", "facade unicode"},
             {"FAC\u0327ADE", "facade"},                  // decomposed input
             {"Stra\u00dfe", "strasse"},                  // full case folding
             {"\uff21\uff22\uff43\uff11\uff01", "abc1!"}, // full-width forms
             {"\uff76\uff9e", "\u30ab"},                  // half-width katakana; its voiced mark is a diacritic
             {"x\u00b2 \u2460", "x\u00b2 \u2460"},        // compatibility forms stay (this is not NFKC)
             {"\u00f8\u0142", "\u00f8\u0142"},            // letters without a decomposition stay
             {"\u00c5ngstr\u00f6m", "angstrom"},
         })
        EXPECT_EQ(textServices::folded(c.in), c.folded) << c.in;
    // caseFolded changes case alone: the accents below survive, where folded() would drop them.
    EXPECT_EQ(textServices::caseFolded("Photo.JPG"), "photo.jpg");
    EXPECT_EQ(textServices::caseFolded("\u00c9T\u00c9"), "\u00e9t\u00e9");
    EXPECT_EQ(textServices::nfc("e\u0301"), "\u00e9");
    // The fi ligature has only a compatibility decomposition, which NFC does not apply.
    EXPECT_EQ(textServices::nfc("\ufb01"), "\ufb01");
}

TEST(TextServices, CharactersAndCategories)
{
    using Bounds = std::vector<std::size_t>;
    // The list holds both the start and the end of the text, which for empty text are the same
    // single 0.
    EXPECT_EQ(textServices::characterBoundaries(""), Bounds{0});
    // A carriage return and line feed form one character, so offset 3 between them is absent.
    EXPECT_EQ(textServices::characterBoundaries("ab\r\nc"), (Bounds{0, 1, 2, 4, 5}));
    // The e takes one byte and its combining accent two, so x starts at 3.
    EXPECT_EQ(textServices::characterBoundaries("e\u0301x"), (Bounds{0, 3, 4}));
    // Thumb and skin tone take four bytes each and stay together, and the accented letter adds
    // two: 0, 8, 10.
    EXPECT_EQ(textServices::characterBoundaries("\U0001F44D\U0001F3FD\u00e9"), (Bounds{0, 8, 10}));
    EXPECT_EQ(textServices::characterBoundaries("\U0001F1EC\U0001F1E7a"), (Bounds{0, 8, 9})); // a flag

    EXPECT_TRUE(textServices::isControl(U'\t'));
    EXPECT_TRUE(textServices::isControl(0x85));
    EXPECT_FALSE(textServices::isControl(U'a'));
    EXPECT_TRUE(textServices::isFormat(0x200B));
    EXPECT_TRUE(textServices::isFormat(0x200D));
    EXPECT_TRUE(textServices::isFormat(0xFEFF));
    EXPECT_FALSE(textServices::isFormat(U' '));
}

TEST(TextServices, IllFormedUTF8IsRepairedWithReplacementCharacters)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    // A cut-off but valid beginning such as E6 97 gives one replacement. ED cannot be followed by
    // A0, so in ED A0 80 each byte gives its own. The overlong literal is split because \xAF would
    // otherwise take the b as another hex digit.
    const std::vector<Case> cases = {
        {"ASCII", "Display P3", "Display P3"},
        {"valid accents", "Caf\u00E9 \u65E5\u672C", "Caf\u00E9 \u65E5\u672C"},
        {"Latin-1 e-acute", "Caf\xE9 profile", "Caf" + replacement + " profile"},
        {"Latin-1 at the end", "caf\xE9", "caf" + replacement},
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         "a" + replacement + replacement + "b"},
        {"surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
        {"truncated sequence", "x\xE6\x97", "x" + replacement},
        {"embedded zero byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textServices::validUTF8(c.bytes), c.expected) << c.name;
        // Repair leaves well-formed text as it is, so input equal to its expected output must be
        // reported as valid.
        EXPECT_EQ(textServices::isValidUTF8(c.bytes), c.bytes == c.expected) << c.name;
        EXPECT_TRUE(textServices::isValidUTF8(textServices::validUTF8(c.bytes))) << c.name;
    }
}

TEST(TextServices, NFCComposesAndOrdersByCodePoints)
{
    EXPECT_EQ(textServices::nfc("e\u0301"), "\u00E9");
    EXPECT_EQ(textServices::nfc("A\u030A"), "\u00C5");
    EXPECT_EQ(textServices::nfc("plain"), "plain");
    // Decomposed e-acute is U+00E9 once composed, so it follows e-grave U+00E8.
    EXPECT_TRUE(textServices::lessByNFCCodePoints("\u00E8", "e\u0301"));
    EXPECT_FALSE(textServices::lessByNFCCodePoints("e\u0301", "\u00E8"));
    // Upper case before lower case; no locale folding.
    EXPECT_TRUE(textServices::lessByNFCCodePoints("Z", "a"));
    // Equal composed forms fall back to the bytes, so the order stays strict.
    EXPECT_NE(textServices::lessByNFCCodePoints("\u00E9", "e\u0301"),
              textServices::lessByNFCCodePoints("e\u0301", "\u00E9"));
}
