/*
 * Pins the texts, equality and JSON forms of EngineError, and the JSON form of EngineWarning.
 * Errors are built with a category, a message and an optional context of key and value texts, then
 * compared either with an exact string or as whole values. The round trips go out through toJson
 * and back through fromJson and rely on the equality that its own test checks.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/EngineError.h"

using namespace veltrane;
using Category = EngineError::Category;

// The description is the category name, a colon, a space and the message, then the context as
// key=value pairs in brackets, sorted by key. An empty message still leaves the colon and the
// space, and an empty context leaves out the brackets. Capitals sort before small letters, so b
// and Z come out as [Z=2, b=1].
TEST(EngineErrorText, FormsOfTheDescription)
{
    struct Case {
        EngineError error;
        std::string text;
    };
    // Nothing in a value is escaped: a,b=c] is written as it stands, so the text cannot be split
    // back into pairs reliably.
    const std::vector<Case> cases = {
        {EngineError(Category::invalidInput, "Bad."), "invalidInput: Bad."},
        {EngineError(Category::internalFailure, ""), "internalFailure: "},
        {EngineError(Category::diskFull, "Full.", {{"path", "/a"}}), "diskFull: Full. [path=/a]"},
        {EngineError(Category::invalidInput, "Unexpected document kind.",
                     {{"expectedKind", "veltrane.recipe"}, {"actualKind", "veltrane.preset-registry"}}),
         "invalidInput: Unexpected document kind. [actualKind=veltrane.preset-registry, expectedKind=veltrane.recipe]"},
        {EngineError(Category::invalidInput, "V.", {{"supportedMajor", "1"}, {"kind", "k"}, {"actualVersion", "2.0"}}),
         "invalidInput: V. [actualVersion=2.0, kind=k, supportedMajor=1]"},
        {EngineError(Category::cancelled, "C.", {{"b", "1"}, {"Z", "2"}}), "cancelled: C. [Z=2, b=1]"},
        {EngineError(Category::invalidRequest, "R.", {{"v", "a,b=c]"}}), "invalidRequest: R. [v=a,b=c]]"},
        // A decomposed e-acute sorts by its composed form U+00E9, after e-grave
        // U+00E8, though its own bytes (e, U+0301) come first; it is written as given.
        {EngineError(Category::invalidInput, "N.", {{"e\u0301", "1"}, {"\u00E8", "2"}}),
         "invalidInput: N. [\u00E8=2, e\u0301=1]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.description(), c.text);
        // what() must give the same text as description(); the two are compared by content, not by
        // pointer.
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
}

TEST(EngineErrorEquality, ContextOrderDoesNotMatterButValuesDo)
{
    EngineError::Context forwards;
    forwards.emplace("a", "1");
    forwards.emplace("b", "2");
    EngineError::Context backwards;
    backwards.emplace("b", "2");
    backwards.emplace("a", "1");
    EXPECT_EQ(EngineError(Category::invalidInput, "M.", forwards),
              EngineError(Category::invalidInput, "M.", backwards));
    // Category, message and context all count: each of these pairs differs in just one of them.
    EXPECT_FALSE(EngineError(Category::invalidInput, "M.", {{"a", "1"}}) ==
                 EngineError(Category::invalidInput, "M.", {{"a", "2"}}));
    EXPECT_FALSE(EngineError(Category::invalidInput, "M.") == EngineError(Category::invalidInput, "N."));
    EXPECT_FALSE(EngineError(Category::invalidInput, "M.") == EngineError(Category::invalidRequest, "M."));
}

TEST(EngineErrorCategory, CasesAndRawValues)
{
    const auto all = EngineError::categoryNames.allCases();
    // A category added anywhere changes this count, and one added at either end also changes the
    // first or last case checked below.
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all.front(), Category::permissionDenied);
    EXPECT_EQ(all.back(), Category::internalFailure);
    for (Category c : all)
        EXPECT_EQ(EngineError::categoryNames.parse(rawValue(c)), c);
    // Names match exactly, with no folding of case and no trimming of spaces.
    EXPECT_FALSE(EngineError::categoryNames.parse("DiskFull"));
    EXPECT_FALSE(EngineError::categoryNames.parse(" diskFull"));
}

TEST(EngineErrorJson, RoundTripAndRefusals)
{
    const EngineError error(Category::sourceChanged, "Changed.", {{"path", "/x"}});
    EXPECT_EQ(EngineError::fromJson(error.toJson()), error);
    EXPECT_EQ(error.toJson().dump(), R"({"category":"sourceChanged","context":{"path":"/x"},"message":"Changed."})");
    // An empty context is written as {} and not left out, which matters because the reader refuses
    // a document without one.
    EXPECT_EQ(EngineError(Category::diskFull, "F.").toJson()["context"], Json::object());

    const EngineError read =
        EngineError::fromJson(Json::parse(R"({"category":"diskFull","message":"F.","context":{},"extra":1})"));
    // The unknown member "extra" is skipped and leaves no trace in the value read.
    EXPECT_EQ(read, EngineError(Category::diskFull, "F."));

    // In turn: no context, a category in the wrong case, no message, no category, a message that
    // is a number, a context value that is a number, and an array in place of the object.
    for (const char* bad : {
             R"({"category":"diskFull","message":"F."})",
             R"({"category":"DiskFull","message":"F.","context":{}})",
             R"({"category":"diskFull","context":{}})",
             R"({"message":"F.","context":{}})",
             R"({"category":"diskFull","message":3,"context":{}})",
             R"({"category":"diskFull","message":"F.","context":{"a":1}})",
             R"([])",
         })
        EXPECT_THROW(EngineError::fromJson(Json::parse(bad)), JsonDecodingError) << bad;
}

TEST(EngineWarningJson, OpenCodesRoundTrip)
{
    const EngineWarning known{EngineWarning::Code::gamutClipped, "Clipped."};
    EXPECT_EQ(EngineWarning::fromJson(known.toJson()), known);
    // A code outside the known ones is kept as its raw text, unlike an error's category, which
    // must be one of the named cases.
    const EngineWarning custom = EngineWarning::fromJson(Json::parse(R"({"code":"somethingNew","message":"M."})"));
    EXPECT_EQ(custom.code.rawValue, "somethingNew");
    EXPECT_THROW(EngineWarning::fromJson(Json::parse(R"({"code":"x"})")), JsonDecodingError);
    EXPECT_EQ(EngineWarning::Code::destinationFolderMoved.rawValue, "destinationFolderMoved");
}
