// A recipe as a file of its own: the name proposed for it stays one file name
// in the panel's folder whatever the recipe is called, a document read from a
// file without name or contents, and the write that replaces a file whole or
// not at all.

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/RecipeDocument.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

} // namespace

TEST(RecipeDocument, ProposesTheNameAsOneFileInThePanelsFolder)
{
    struct Case {
        std::string name;
        std::string proposed;
    };
    const std::vector<Case> cases{
        {"Summer sale", "Summer sale.json"},
        // Spaces, dots inside and other scripts are the user's.
        {" Café · 2026 ", " Café · 2026 .json"},
        {"v1.2", "v1.2.json"},
        {"...", "....json"},
        // A separator would lead into another folder.
        {"../x", "..-x.json"},
        {"a/b", "a-b.json"},
        {"/etc/passwd", "-etc-passwd.json"},
        // Control characters, C0 and C1, NUL among them.
        {std::string("a\0b", 3), "a-b.json"},
        {"line\nbreak\ttab\x7f", "line-break-tab-.json"},
        {"c1\u0085end", "c1-end.json"},
        // No name, or only the folder itself or its parent.
        {"", "Recipe.json"},
        {".", "Recipe.json"},
        {"..", "Recipe.json"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recipeDocument::proposedFileName(c.name), c.proposed) << c.name;
        const RecipeDocument document = RecipeDocument::exported("{}", c.name);
        EXPECT_EQ(document.filename, c.proposed) << c.name;
        EXPECT_EQ(document.data, "{}");
    }
}

TEST(RecipeDocument, ANameLongerThanTheFileSystemAllowsIsCutAtACharacterBoundary)
{
    struct Case {
        std::string what;
        std::string name;
        // The characters the cut name starts with and is made of.
        std::string unit;
    };
    const auto repeated = [](const std::string& unit, int times) {
        std::string name;
        for (int each = 0; each < times; ++each)
            name += unit;
        return name;
    };
    const std::vector<Case> cases{
        {"ASCII", repeated("a", 10000), "a"},
        {"two-byte letters", repeated("é", 10000), "é"},
        {"four-byte emoji", repeated("😀", 10000), "😀"},
        // A letter and its accent are one character: never parted.
        {"letters with combining accents", repeated("e\u0301", 3000), "e\u0301"},
    };
    for (const Case& c : cases) {
        const std::string proposed = recipeDocument::proposedFileName(c.name);
        EXPECT_LE(proposed.size(), static_cast<std::size_t>(NAME_MAX)) << c.what;
        EXPECT_GT(proposed.size(), static_cast<std::size_t>(NAME_MAX) - 5 - c.unit.size()) << c.what;
        ASSERT_TRUE(proposed.ends_with(".json")) << c.what;
        const std::string stem = proposed.substr(0, proposed.size() - 5);
        ASSERT_EQ(stem.size() % c.unit.size(), 0u) << c.what;
        for (std::size_t at = 0; at < stem.size(); at += c.unit.size())
            ASSERT_EQ(stem.substr(at, c.unit.size()), c.unit) << c.what << " at " << at;
    }
    // A name that fits exactly is kept whole.
    const std::string fits(static_cast<std::size_t>(NAME_MAX) - 5, 'b');
    EXPECT_EQ(recipeDocument::proposedFileName(fits), fits + ".json");
}

TEST(RecipeDocument, ReadFromAFileWithoutNameOrContents)
{
    EXPECT_EQ(RecipeDocument::read(std::nullopt, std::nullopt), (RecipeDocument{"", "Recipe.json"}));
    EXPECT_EQ(RecipeDocument::read(std::string("{}"), std::string("Mine.json")), (RecipeDocument{"{}", "Mine.json"}));
    EXPECT_EQ(RecipeDocument::read(std::nullopt, std::string("Empty.json")), (RecipeDocument{"", "Empty.json"}));
}

TEST(RecipeDocument, WritesTheWholeFileOrLeavesWhatWasThere)
{
    TemporaryDirectory folder;
    const RecipeDocument document{"{\n  \"kind\": \"veltrane.recipe\"\n}", "Sale.json"};

    EXPECT_TRUE(document.writeTo(folder / "new.json"));
    EXPECT_EQ(contents(folder / "new.json"), document.data);

    // An existing file, longer than the document, is replaced whole.
    writeFile(folder / "old.json", std::string(4096, 'x'));
    EXPECT_TRUE(document.writeTo(folder / "old.json"));
    EXPECT_EQ(contents(folder / "old.json"), document.data);

    // A missing folder, a folder in the file's place: nothing written, nothing left behind.
    fs::create_directory(folder / "taken.json");
    for (const fs::path& file : {folder / "missing" / "a.json", folder / "taken.json"})
        EXPECT_FALSE(document.writeTo(file)) << file;
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{"new.json", "old.json", "taken.json"}));
}
