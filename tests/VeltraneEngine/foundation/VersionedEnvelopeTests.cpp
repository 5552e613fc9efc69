/*
 * Checks the order and written forms of SchemaVersion, then the envelope that carries a kind, a
 * version and a payload. The envelope has two ways in: fromJson takes parsed JSON with nothing to
 * compare it against, while decode takes a whole document together with the expected kind and the
 * supported major version. decode works in stages, header, kind, major version and payload, and
 * the first stage that fails decides the EngineError. The sample payload Note supplies the toJson
 * and fromJson that the envelope calls for its contents.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/SchemaVersion.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"

using namespace veltrane;

namespace {

// A payload with a strict shape, so a payload that does not match it can be told apart.
struct Note {
    std::string title;
    // Read with requireInteger, so 1.5 is refused; one of the payload mismatches below depends on
    // that.
    std::int64_t count = 0;

    // The tests compare payloads, and envelopes that hold them, by value.
    friend bool operator==(const Note&, const Note&) = default;

    Json toJson() const { return Json{{"title", title}, {"count", count}}; }
    // Throws JsonDecodingError when the value is not an object or a member is missing or of the
    // wrong type. Members other than these two are not looked at, so an additional "x" does no
    // harm.
    static Note fromJson(const Json& value)
    {
        json::requireObject(value, "Note");
        return Note{json::requireString(value, "title"), json::requireInteger(value, "count")};
    }
};

using NoteEnvelope = VersionedEnvelope<Note>;

constexpr const char* recipeKind = "veltrane.recipe";

} // namespace

// The major number decides first and the minor only breaks ties, so 1.99 comes before 2.0. Both
// compare as numbers: 1.9 comes before 1.10, although as texts they would sort the other way
// round.
TEST(SchemaVersion, OrderingFollowsMajorThenMinor)
{
    struct Case {
        SchemaVersion lower, higher;
    };
    const std::vector<Case> cases = {
        {{1, 9}, {1, 10}}, {{1, 99}, {2, 0}}, {{0, 9}, {1, 0}}, {{1, 0}, {1, 1}}, {{-1, 5}, {0, 0}}, {{2, 100}, {3, 0}},
    };
    for (const Case& c : cases) {
        const std::string label = c.lower.description() + " < " + c.higher.description();
        // Each operator is asked on its own, so a mistake in one cannot hide behind another that
        // is right.
        EXPECT_TRUE(c.lower < c.higher) << label;
        EXPECT_TRUE(c.lower <= c.higher) << label;
        EXPECT_TRUE(c.higher > c.lower) << label;
        EXPECT_TRUE(c.higher >= c.lower) << label;
        EXPECT_FALSE(c.higher < c.lower) << label;
        EXPECT_FALSE(c.lower == c.higher) << label;
        // A version compared with itself is both <= and >= but not <, as sorting and ordered
        // containers require.
        EXPECT_TRUE(c.lower <= c.lower && c.lower >= c.lower && !(c.lower < c.lower)) << label;
    }
    EXPECT_EQ((SchemaVersion{1, 10}), (SchemaVersion{1, 10}));
}

TEST(SchemaVersion, TextAndJsonForms)
{
    struct Case {
        SchemaVersion version;
        const char* text;
    };
    // The minor number is written without padding or trimming, so {1, 10} becomes 1.10 and stays
    // distinct from 1.1. A negative major is also written and read back.
    for (const Case& c :
         std::vector<Case>{{{1, 0}, "1.0"}, {{2, 7}, "2.7"}, {{1, 10}, "1.10"}, {{0, 9}, "0.9"}, {{-1, 3}, "-1.3"}}) {
        EXPECT_EQ(c.version.description(), c.text);
        // Going through dumped text makes the reader work on freshly parsed numbers, not on the
        // Json value toJson built.
        EXPECT_EQ(SchemaVersion::fromJson(json::parse(c.version.toJson().dump())), c.version) << c.text;
    }
    EXPECT_EQ((SchemaVersion{1, 10}).toJson(), json::parse(R"({"major":1,"minor":10})"));

    // Both members are required and must be whole numbers. The dotted text form is for display:
    // "1.0" is not accepted as JSON, and neither is the array [1,0].
    for (const char* bad : {R"({"major":1})", R"({"minor":0})", R"({"major":1,"minor":0.5})",
                            R"({"major":"1","minor":0})", R"({"major":1,"minor":null})", R"([1,0])", R"("1.0")"})
        EXPECT_THROW(SchemaVersion::fromJson(json::parse(bad)), JsonDecodingError) << bad;
}

TEST(VersionedEnvelope, JsonRoundTripsAndForm)
{
    const NoteEnvelope envelope{recipeKind, {1, 3}, Note{"Café × 2", 7}};
    const Json written = envelope.toJson();
    // Exactly kind, schemaVersion and payload are written, with nothing else beside them.
    EXPECT_EQ(written.size(), 3u);
    // JSON objects compare by content, so the order of members in this literal does not matter;
    // their order in the text is checked further down.
    EXPECT_EQ(written, json::parse(R"({"kind":"veltrane.recipe","schemaVersion":{"major":1,"minor":3},)"
                                   R"("payload":{"title":"Café × 2","count":7}})"));

    // Read back through the plain reader, the validating reader over text and over bytes.
    const std::string text = json::writePretty(written);
    EXPECT_EQ(NoteEnvelope::fromJson(json::parse(text)), envelope);
    EXPECT_EQ(NoteEnvelope::decode(text, recipeKind, 1), envelope);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(NoteEnvelope::decode(std::span<const std::uint8_t>(bytes), recipeKind, 1), envelope);

    // The pretty, key-sorted document lists kind, payload, schemaVersion; major before minor.
    const auto kindAt = text.find("\"kind\"");
    const auto payloadAt = text.find("\"payload\"");
    const auto versionAt = text.find("\"schemaVersion\"");
    EXPECT_LT(kindAt, payloadAt);
    EXPECT_LT(payloadAt, versionAt);
    EXPECT_LT(text.find("\"major\""), text.find("\"minor\""));

    // A payload without its own JSON form is read through the caller's reader.
    const auto numbers = VersionedEnvelope<std::vector<std::int64_t>>::decode(
        R"({"kind":"veltrane.list","schemaVersion":{"major":3,"minor":0},"payload":[4,5]})", "veltrane.list", 3,
        [](const Json& value) {
            std::vector<std::int64_t> result;
            // Each element goes through asInteger, so the array [4,5] becomes a vector of the two
            // integers 4 and 5.
            for (const Json& element : json::requireArray(value))
                result.push_back(json::asInteger(element));
            return result;
        });
    EXPECT_EQ(numbers.payload, (std::vector<std::int64_t>{4, 5}));

    // A raw JSON payload is kept as it is.
    const auto raw = VersionedEnvelope<Json>::decode(
        R"({"kind":"veltrane.preset-registry","schemaVersion":{"major":1,"minor":0},"payload":{"a":[1]}})",
        "veltrane.preset-registry", 1);
    EXPECT_EQ(raw.payload, json::parse(R"({"a":[1]})"));
    // The header and the untouched payload also survive a trip through toJson and fromJson.
    EXPECT_EQ(VersionedEnvelope<Json>::fromJson(raw.toJson()), raw);
}

// With 1 as the supported major, the versions 1.0, 1.5 and 1.99 are all accepted. Unknown members
// are passed over at each level: "patch" in the version, "x" in the payload and "extra" beside
// them. The last document lists its members in another order, since they are looked up by name.
TEST(VersionedEnvelope, ValidatingReaderAcceptsAnyMinorAndIgnoresUnknownMembers)
{
    struct Case {
        const char* document;
        SchemaVersion version;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":1,"minor":0},"payload":{"title":"a","count":1}})",
         {1, 0}},
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":1,"minor":5},"payload":{"title":"a","count":1}})",
         {1, 5}},
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":1,"minor":99,"patch":4},"payload":{"title":"a","count":1,"x":2},"extra":true})",
         {1, 99}},
        {R"({"payload":{"count":1,"title":"a"},"schemaVersion":{"minor":2,"major":1},"kind":"veltrane.recipe"})",
         {1, 2}},
    };
    for (const Case& c : cases) {
        const NoteEnvelope envelope = NoteEnvelope::decode(c.document, recipeKind, 1);
        EXPECT_EQ(envelope.kind, recipeKind) << c.document;
        // The version is kept as the document gave it, so a caller can still tell 1.99 from 1.0.
        EXPECT_EQ(envelope.schemaVersion, c.version) << c.document;
        EXPECT_EQ(envelope.payload, (Note{"a", 1})) << c.document;
    }
}

// Several documents are wrong in more than one way, and the expected error shows which stage comes
// first. The one of kind veltrane.preset-registry also has major 2 and the payload 7, yet it must
// report only the kind; the one with major 2 and no payload must report the version.
TEST(VersionedEnvelope, ValidatingReaderRefusesInItsOrder)
{
    // This error has no context, since without a readable header there is no kind or version to
    // report.
    const EngineError notAnEnvelope(EngineError::Category::invalidInput,
                                    "Document is not a Veltrane versioned envelope.");
    // The kind found is reported exactly as read, including a trailing space, next to the expected
    // one.
    auto wrongKind = [](const char* actual) {
        return EngineError(EngineError::Category::invalidInput, "Unexpected document kind.",
                           {{"expectedKind", recipeKind}, {"actualKind", actual}});
    };
    // Only the major number is compared, but the error carries the full version text, such as 0.9.
    // The supported major is the 1 handed to decode below, written as text.
    auto unsupported = [](const char* version) {
        return EngineError(EngineError::Category::invalidInput, "Unsupported schema version.",
                           {{"kind", recipeKind}, {"supportedMajor", "1"}, {"actualVersion", version}});
    };
    // The same error stands for a missing payload, a null one and one of the wrong shape; it names
    // the kind but not the member at fault.
    const EngineError payloadMismatch(EngineError::Category::invalidInput,
                                      "Document payload does not match its schema.", {{"kind", recipeKind}});

    struct Case {
        std::string document;
        EngineError expected;
    };
    // This is a bare member without outer braces, which each row adds around it. Note accepts its
    // value, so a row that uses it can only fail at an earlier stage.
    const std::string goodPayload = R"("payload":{"title":"a","count":1})";
    const std::vector<Case> cases = {
        // No readable header.
        {"", notAnEnvelope},
        {"not json", notAnEnvelope},
        {R"({"kind":"veltrane.recipe")", notAnEnvelope},
        {"[1,2]", notAnEnvelope},
        {"null", notAnEnvelope},
        {R"({"kind":5,"schemaVersion":{"major":1,"minor":0},)" + goodPayload + "}", notAnEnvelope},
        {R"({"kind":"veltrane.recipe",)" + goodPayload + "}", notAnEnvelope},
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":1},)" + goodPayload + "}", notAnEnvelope},
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":1,"minor":0.5},)" + goodPayload + "}", notAnEnvelope},
        {R"({"kind":"veltrane.recipe","schemaVersion":null,)" + goodPayload + "}", notAnEnvelope},
        {R"({"kind":"veltrane.recipe","schemaVersion":"1.0",)" + goodPayload + "}", notAnEnvelope},
        // An unreadable header is reported as such even when the kind is wrong too.
        {R"({"kind":"veltrane.other","schemaVersion":{"minor":0},)" + goodPayload + "}", notAnEnvelope},
        // The kind is compared as a whole text, before the version.
        {R"({"kind":"VELTRANE.RECIPE","schemaVersion":{"major":1,"minor":0},)" + goodPayload + "}",
         wrongKind("VELTRANE.RECIPE")},
        {R"({"kind":"veltrane.recipe ","schemaVersion":{"major":1,"minor":0},)" + goodPayload + "}",
         wrongKind("veltrane.recipe ")},
        {R"({"kind":"veltrane.preset-registry","schemaVersion":{"major":2,"minor":0},"payload":7})",
         wrongKind("veltrane.preset-registry")},
        // Older and newer majors, before the payload is looked at.
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":2,"minor":0},)" + goodPayload + "}", unsupported("2.0")},
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":0,"minor":9},)" + goodPayload + "}", unsupported("0.9")},
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":2,"minor":0}})", unsupported("2.0")},
        // The header is fine but the payload is missing or of the wrong shape.
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":1,"minor":0}})", payloadMismatch},
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":1,"minor":0},"payload":null})", payloadMismatch},
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":1,"minor":0},"payload":{"title":"a","count":1.5}})",
         payloadMismatch},
        {R"({"kind":"veltrane.recipe","schemaVersion":{"major":1,"minor":0},"payload":[]})", payloadMismatch},
    };
    for (const Case& c : cases) {
        // The error is caught by hand because its category, message and context are all compared;
        // EXPECT_THROW would check only the type.
        try {
            NoteEnvelope::decode(c.document, recipeKind, 1);
            // Reached only when decode returns normally, so a document accepted by mistake is
            // reported along with its text.
            ADD_FAILURE() << "accepted: " << c.document;
        } catch (const EngineError& error) {
            EXPECT_EQ(error, c.expected) << c.document << "\n  got: " << error.description();
        }
    }
}
