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
    EXPECT_EQ(textServices::caseFolded("Photo.JPG"), "photo.jpg");
    EXPECT_EQ(textServices::caseFolded("\u00c9T\u00c9"), "\u00e9t\u00e9");
    EXPECT_EQ(textServices::nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(textServices::nfc("\ufb01"), "\ufb01");
}

TEST(TextServices, CharactersAndCategories)
{
    using Bounds = std::vector<std::size_t>;
    EXPECT_EQ(textServices::characterBoundaries(""), Bounds{0});
    EXPECT_EQ(textServices::characterBoundaries("ab\r\nc"), (Bounds{0, 1, 2, 4, 5}));
    EXPECT_EQ(textServices::characterBoundaries("e\u0301x"), (Bounds{0, 3, 4}));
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
