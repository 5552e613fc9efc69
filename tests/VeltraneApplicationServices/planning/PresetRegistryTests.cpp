/*
 * Checks the preset registry in three roles: as a lookup by identifier and version, as data to
 * validate, and as a JSON document. The helpers build a preset that passes validation, so a case
 * spoils one thing and expects just the findings that follow from it. Validation gathers its
 * findings into an ordered list, and the tests compare that whole list. Decoding raises an error
 * instead, first for single requirements and presets, then for a full document in its versioned
 * envelope.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/PresetRegistry.h"

using namespace veltrane;

namespace {

using L = PresetConstraint::Level;
using R = PresetConstraint::Requirement;

// Has an https source and a date that is not empty, which is what validation asks of a provenance.
// Tests spoil these fields one at a time.
PresetProvenance goodProvenance()
{
    return PresetProvenance{"https://example.com/docs", "Docs", "2026-11-26", "Us", {}};
}

// The default identifier and version are valid, so a preset with no constraints gives no findings.
// Values go in by position, which ties this call to the field order of DestinationPreset.
DestinationPreset presetWith(std::vector<PresetConstraint> constraints, std::string id = "a.b",
                             std::int64_t version = 1)
{
    return DestinationPreset{
        id, version,          "Service", "Name", DestinationPreset::Workflow::web, std::move(constraints),
        {}, goodProvenance(), false};
}

// Keeps the text of each finding, in order, and drops the identifier and version. By default a
// provenance is required and jpeg, png and webp count as producible.
std::vector<std::string> problems(const PresetRegistry& registry, bool requireProvenance = true,
                                  std::set<ImageFormat> producible = {ImageFormat::jpeg, ImageFormat::png,
                                                                      ImageFormat::webp})
{
    std::vector<std::string> result;
    for (const auto& issue : registry.validate(producible, requireProvenance))
        result.push_back(issue.problem);
    return result;
}

std::vector<std::string> problemsOf(std::vector<PresetConstraint> constraints)
{
    return problems(PresetRegistry{"t", {presetWith(std::move(constraints))}});
}

} // namespace

// An exact lookup and a search for the latest version treat retired presets differently: the first
// still returns them, the second passes over them.
TEST(PresetRegistry, LookupsFindExactVersionsAndSkipRetiredOnesForTheLatest)
{
    DestinationPreset v1 = presetWith({}, "a.b", 1);
    DestinationPreset v3 = presetWith({}, "a.b", 3);
    // With version 3 retired, the latest version of a.b must fall back to 1 although 3 is the
    // higher number.
    v3.retired = true;
    DestinationPreset other = presetWith({}, "c.d", 1);
    // The sole version of c.d is retired, so it has no latest version at all, yet version 1 can
    // still be looked up.
    other.retired = true;
    const PresetRegistry registry{"t", {v1, v3, other}};

    EXPECT_EQ(registry.resolvedDestination("a.b", 3), v3);
    EXPECT_FALSE(registry.resolvedDestination("a.b", 2));
    // Identifiers are compared with case, so "A.b" does not find "a.b".
    EXPECT_FALSE(registry.resolvedDestination("A.b", 1));
    EXPECT_EQ(registry.latestVersion("a.b"), 1);
    EXPECT_FALSE(registry.latestVersion("c.d"));
    EXPECT_FALSE(registry.latestVersion("x"));
    EXPECT_EQ(registry.resolvedDestination("c.d", 1)->retired, true);

    // The first match wins.
    DestinationPreset twin = v1;
    // Identifier and version stay the same as in v1. The name is what shows which of the two was
    // returned.
    twin.name = "Twin";
    EXPECT_EQ(PresetRegistry({"t", {v1, twin}}).resolvedDestination("a.b", 1)->name, "Name");
}

TEST(PresetRegistry, ValidationReportsEveryFindingInOrder)
{
    // Three faults in one preset. The identifier is fine, so an empty name is enough for the joint
    // message about identifier and name.
    DestinationPreset bare = presetWith({}, "a.b", 0);
    bare.name = "";
    bare.provenance.reset();
    EXPECT_EQ(problems({"t", {bare}}),
              (std::vector<std::string>{"Version must be positive.", "Identifier and name must not be empty.",
                                        "No recorded source and verification date; the preset cannot ship."}));
    // With provenance not required, its absence is no longer a finding. The other two remain.
    EXPECT_EQ(problems({"t", {bare}}, false),
              (std::vector<std::string>{"Version must be positive.", "Identifier and name must not be empty."}));

    DestinationPreset badSource = presetWith({});
    // The scheme is matched in lower case, so even HTTPS in capitals is refused. The empty date is
    // reported as well and not hidden by the first finding.
    badSource.provenance->sourceURL = "HTTPS://example.com";
    badSource.provenance->verifiedOn = "";
    EXPECT_EQ(problems({"t", {badSource}}),
              (std::vector<std::string>{"The source must be an https URL to official documentation.",
                                        "The verification date is missing."}));
    // The date is still empty, so a second finding follows. Taking the front looks at the source
    // alone.
    badSource.provenance->sourceURL = "http://example.com";
    EXPECT_EQ(problems({"t", {badSource}}).front(), "The source must be an https URL to official documentation.");

    // Of the three presets with a.b version 1, the first is accepted and each repeat is reported,
    // which makes two findings. Version 2 is a different key.
    EXPECT_EQ(problems({"t", {presetWith({}), presetWith({}, "a.b", 2), presetWith({}), presetWith({})}}),
              (std::vector<std::string>{"Duplicate identifier and version.", "Duplicate identifier and version."}));

    struct Case {
        const char* what;
        // Levels vary between the rows because a guidance or recommended constraint is checked
        // like a mandatory one. A missing term differs from a bad one: a maximum with just a
        // height of 800 passes, one with neither term is refused, and 0 with -1 gives a single
        // finding for the pair.
        std::vector<PresetConstraint> constraints;
        // Compared as a whole and in order. An empty list means that the constraints must pass.
        std::vector<std::string> expected;
    };
    // The ratio rows compare width divided by height. A 1080 square gives 1 against 0.8 for 4:5
    // and fails, while 1440 by 1800 gives exactly 0.8. Of 1.009 and 1.011 against 1, the first
    // passes and the second fails, so the tolerance lies between. When a kind is repeated, the
    // last one is used. 100 over 0 is infinite and disagrees, but 0 over 0 is not a number, so
    // comparing it raises no second finding.
    const std::vector<Case> cases = {
        {"max without terms",
         {{R::maxDimensions({}, {}), L::mandatory}},
         {"Maximum dimensions need a width, a height or both."}},
        {"max width 0", {{R::maxDimensions(0, 500), L::mandatory}}, {"Maximum dimensions must be positive."}},
        {"max both bad", {{R::maxDimensions(0, -1), L::mandatory}}, {"Maximum dimensions must be positive."}},
        {"max height only", {{R::maxDimensions({}, 800), L::mandatory}}, {}},
        {"min without terms",
         {{R::minDimensions({}, {}), L::guidance}},
         {"Minimum dimensions need a width, a height or both."}},
        {"min negative", {{R::minDimensions(-3, {}), L::mandatory}}, {"Minimum dimensions must be positive."}},
        {"longest side", {{R::minLongestSide(0), L::mandatory}}, {"The minimum longest side must be positive."}},
        {"byte limit", {{R::maxBytes(0), L::recommended}}, {"The byte limit must be positive."}},
        {"no formats", {{R::allowedFormats({}), L::mandatory}}, {"Allowed formats must not be empty."}},
        {"formats in two passes",
         {{R::allowedFormats({ImageFormat::webp, ImageFormat::heic, ImageFormat::png, ImageFormat::tiff}),
           L::mandatory}},
         {"heic is not a V1 output format.", "tiff is not a V1 output format."}},
        {"square against 4:5",
         {{R::dimensions(1080, 1080), L::mandatory}, {R::aspectRatio(4, 5), L::mandatory}},
         {"The aspect ratio disagrees with the exact dimensions."}},
        {"agreeing, aspect first and guidance",
         {{R::aspectRatio(4, 5), L::guidance}, {R::dimensions(1440, 1800), L::recommended}},
         {}},
        {"the last of each counts",
         {{R::dimensions(1080, 1080), L::mandatory},
          {R::aspectRatio(4, 5), L::mandatory},
          {R::dimensions(1440, 1800), L::mandatory}},
         {}},
        {"0.009 apart passes", {{R::dimensions(1009, 1000), L::mandatory}, {R::aspectRatio(1, 1), L::mandatory}}, {}},
        {"0.011 apart fails",
         {{R::dimensions(1011, 1000), L::mandatory}, {R::aspectRatio(1, 1), L::mandatory}},
         {"The aspect ratio disagrees with the exact dimensions."}},
        {"zero height is infinite",
         {{R::dimensions(100, 0), L::mandatory}, {R::aspectRatio(1, 1), L::mandatory}},
         {"Dimensions must be positive.", "The aspect ratio disagrees with the exact dimensions."}},
        {"zero over zero raises nothing more",
         {{R::dimensions(0, 0), L::mandatory}, {R::aspectRatio(1, 1), L::mandatory}},
         {"Dimensions must be positive."}},
        {"bad aspect terms", {{R::aspectRatio(0, 5), L::mandatory}}, {"Aspect ratio terms must be positive."}},
        {"nothing to check",
         {{R::sRGB(), L::mandatory}, {R::opaque(), L::mandatory}, {R::safeArea(EdgeInsets{-1, 0, 0, 0}), L::guidance}},
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(problemsOf(c.constraints), c.expected) << c.what;

    // Produced on this system: only jpeg and png.
    EXPECT_EQ(problems({"t",
                        {presetWith({{R::allowedFormats({ImageFormat::heic, ImageFormat::webp, ImageFormat::png}),
                                      L::mandatory}})}},
                       true, {ImageFormat::jpeg, ImageFormat::png}),
              (std::vector<std::string>{"heic is not a V1 output format.", "webp cannot be produced on this system."}));
    // Formats outside V1 are reported in a first pass and those this system cannot produce in a
    // second. So tiff comes before webp although it is listed later, tiff is not reported twice,
    // and webp, listed twice, is.
    EXPECT_EQ(problems({"t",
                        {presetWith({{R::allowedFormats({ImageFormat::webp, ImageFormat::tiff, ImageFormat::webp}),
                                      L::mandatory}})}},
                       true, {ImageFormat::jpeg}),
              (std::vector<std::string>{"tiff is not a V1 output format.", "webp cannot be produced on this system.",
                                        "webp cannot be produced on this system."}));
    EXPECT_TRUE(problems({"t", {}}).empty());

    // Calls validate directly because problems() drops the identifier and version. The empty set
    // of producible formats raises nothing, as the preset has no format constraint.
    const auto issues = PresetRegistry{"t", {presetWith({}, "x.y", 0)}}.validate({}, false);
    // Stops the test here on a wrong count, since the next line reads the first element.
    ASSERT_EQ(issues.size(), 1u);
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between the macro's arguments.
    EXPECT_EQ(issues[0], (PresetRegistry::Issue{"x.y", 0, "Version must be positive."}));
}

// In JSON a requirement is an object with one known key that names its kind. The value under that
// key is an object too, with a lone unnamed value stored as "_0".
TEST(PresetRegistry, RequirementsFollowTheOneKeyRule)
{
    struct Case {
        const char* json;
        R expected;
    };
    // Some rows show what reading tolerates: a null height equals a missing one, 1.0 reads as the
    // whole number 1, and unknown keys are ignored both beside the case key and inside an opaque
    // requirement.
    const std::vector<Case> cases = {
        {R"({"dimensions": {"width": 1080, "height": 1350}})", R::dimensions(1080, 1350)},
        {R"({"maxDimensions": {"width": 1000}})", R::maxDimensions(1000, {})},
        {R"({"maxDimensions": {"height": null}})", R::maxDimensions({}, {})},
        {R"({"minDimensions": {"width": 1.0, "height": 2}})", R::minDimensions(1, 2)},
        {R"({"minLongestSide": {"_0": 500}})", R::minLongestSide(500)},
        {R"({"aspectRatio": {"width": 4, "height": 5}})", R::aspectRatio(4, 5)},
        {R"({"maxBytes": {"_0": 5000000}})", R::maxBytes(5000000)},
        {R"({"allowedFormats": {"_0": ["jpeg", "png"]}})", R::allowedFormats({ImageFormat::jpeg, ImageFormat::png})},
        {R"({"sRGB": {}})", R::sRGB()},
        {R"({"opaque": {"anything": 1}, "note": true})", R::opaque()},
        {R"({"safeArea": {"_0": {"top": 1, "left": 2, "bottom": 3, "right": 4}}})",
         R::safeArea(EdgeInsets{1, 2, 3, 4})},
    };
    for (const Case& c : cases) {
        const R read = R::fromJson(Json::parse(c.json));
        EXPECT_EQ(read, c.expected) << c.json;
        // Compares values and not texts, because writing may differ from the input: a null height
        // is read as unset and then left out.
        EXPECT_EQ(R::fromJson(read.toJson()), read) << c.json;
    }
    EXPECT_EQ(R::maxDimensions({}, {}).toJson(), Json::parse(R"({"maxDimensions": {}})"));
    EXPECT_EQ(R::maxBytes(7).toJson(), Json::parse(R"({"maxBytes": {"_0": 7}})"));

    // The wrongly cased "srgb" is an unknown key, so that object counts as having none and gets
    // the same message as the empty one.
    for (const char* text : {R"({"sRGB": {}, "opaque": {}})", R"({})", R"({"srgb": {}})"}) {
        try {
            (void)R::fromJson(Json::parse(text));
            ADD_FAILURE() << text;
        } catch (const JsonDecodingError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << text;
        }
    }
    // In turn: a payload that is not an object, a bare number, a payload without "_0", dimensions
    // with no height, which just the maximum and minimum kinds allow, and an unknown format name.
    for (const char* text : {R"({"sRGB": true})", R"({"maxBytes": 5})", R"({"maxBytes": {"bytes": 5}})",
                             R"({"dimensions": {"width": 5}})", R"({"allowedFormats": {"_0": ["jpg"]}})"})
        EXPECT_THROW((void)R::fromJson(Json::parse(text)), JsonDecodingError) << text;
}

TEST(PresetRegistry, PresetsAndDocumentsReadAndWrite)
{
    DestinationPreset preset = presetWith({{R::dimensions(1, 2), L::guidance}, {R::opaque(), L::recommended}});
    // Optional parts are filled in here so that the first round trip carries them. Further down
    // they are emptied and tried again.
    preset.defaults = PresetDefaults{FitMode::fill, ImageFormat::png, MetadataPolicy::clean};
    preset.provenance->notes = "Notes.";
    EXPECT_EQ(DestinationPreset::fromJson(Json::parse(preset.toJson().dump())), preset);
    preset.provenance.reset();
    preset.defaults = {};
    const Json written = preset.toJson();
    // An absent provenance is left out altogether, while empty defaults are still written as an
    // empty object.
    EXPECT_FALSE(written.contains("provenance"));
    EXPECT_EQ(written["defaults"], Json::object());
    EXPECT_EQ(written["retired"], false);
    EXPECT_EQ(DestinationPreset::fromJson(written), preset);
    Json noRetired = written;
    // Reading insists on this key, which is why a preset that is not retired still writes false.
    noRetired.erase("retired");
    EXPECT_THROW((void)DestinationPreset::fromJson(noRetired), JsonDecodingError);
    Json badWorkflow = written;
    // Workflow names are matched with case, so the capital letter is enough to refuse it.
    badWorkflow["workflow"] = "Web";
    EXPECT_THROW((void)DestinationPreset::fromJson(badWorkflow), JsonDecodingError);

    // One preset with one constraint gives the changes below something to reach at index 0. The
    // 9.9 is the registry's own version and is unrelated to the schema version in the envelope.
    const PresetRegistry registry{"9.9", {presetWith({{R::maxBytes(5), L::mandatory}})}};
    const std::string document = json::writePretty(registry.document().toJson());
    EXPECT_EQ(PresetRegistry::decodeDocument(document), registry);

    struct Refusal {
        const char* what;
        // Edits the parsed document in place, so each row spoils one spot in text that is
        // otherwise valid.
        std::function<void(Json&)> change;
        std::string message;
        EngineError::Context context;
    };
    // The kind and the major version have messages of their own, with expected and actual values
    // in the context. Faults inside the payload, such as a second case key beside maxBytes, share
    // one general message that names just the kind. An array has no kind to report, so its context
    // is empty.
    const std::vector<Refusal> refusals = {
        {"another kind",
         [](Json& d) { d["kind"] = "veltrane.recipe"; },
         "Unexpected document kind.",
         {{"expectedKind", "veltrane.preset-registry"}, {"actualKind", "veltrane.recipe"}}},
        {"major 2",
         [](Json& d) { d["schemaVersion"]["major"] = 2; },
         "Unsupported schema version.",
         {{"kind", "veltrane.preset-registry"}, {"supportedMajor", "1"}, {"actualVersion", "2.0"}}},
        {"two case keys",
         [](Json& d) { d["payload"]["presets"][0]["constraints"][0]["requirement"]["opaque"] = Json::object(); },
         "Document payload does not match its schema.",
         {{"kind", "veltrane.preset-registry"}}},
        {"no retired",
         [](Json& d) { d["payload"]["presets"][0].erase("retired"); },
         "Document payload does not match its schema.",
         {{"kind", "veltrane.preset-registry"}}},
        {"not an envelope", [](Json& d) { d = Json::array(); }, "Document is not a Veltrane versioned envelope.", {}},
    };
    for (const Refusal& r : refusals) {
        // Parsed anew for each row, so that one row's change does not carry over into the next.
        Json changed = Json::parse(document);
        r.change(changed);
        try {
            (void)PresetRegistry::decodeDocument(changed.dump());
            ADD_FAILURE() << r.what;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.category(), EngineError::Category::invalidInput) << r.what;
            EXPECT_EQ(error.message(), r.message) << r.what;
            EXPECT_EQ(error.context(), r.context) << r.what;
        }
    }
    // A newer minor version reads.
    Json minor = Json::parse(document);
    // Just the major number decides whether a document is refused: 2 was turned away above, while
    // minor 7 reads to the same registry.
    minor["schemaVersion"]["minor"] = 7;
    EXPECT_EQ(PresetRegistry::decodeDocument(minor.dump()), registry);
}
