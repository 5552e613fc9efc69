/*
 * Checks how planned outputs get their folders and file names: pattern tokens, destination slugs,
 * sanitising, trimming to a byte limit, and what happens when names collide with each other, with
 * files on disk or with the sources. A Batch holds sources, destinations and drafts; a test fills
 * it, may change a source path or a draft's skipped flag, and then calls name. That call passes
 * everything to nameOutputs, which writes its results into the drafts, so edits to the batch must
 * come first and checks on the drafts after. The remaining tests call the string helpers directly.
 */
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/OutputNaming.h"

using namespace veltrane;
using namespace veltrane::exportPlanner;

namespace {

// Only the pattern, the folder layout and the collision policy vary between tests; everything else
// is held constant. The arguments are positional and several neighbours are nullopt, so a change
// to the constructor's parameter order must be repeated here with care.
ExportConfiguration configurationWith(std::string pattern, FolderOrganisation folders, CollisionPolicy collisions)
{
    return ExportConfiguration({}, FitMode::fit, std::nullopt, UpscalingPolicy::prohibited, EdgeInsets::zero(),
                               CanvasBackground::transparent(), FormatPolicy::perDestination(), ColourPolicy::preserve,
                               OptimisationPolicy::intelligent(), std::nullopt, false, std::nullopt, std::move(pattern),
                               folders, collisions, std::nullopt, std::nullopt);
}

// Sources and destinations outlive the drafts that point at them.
struct Batch {
    // A deque keeps references to its elements valid when emplace_back adds more. With a vector,
    // growth would leave the source and destination pointers in earlier drafts dangling.
    std::deque<SourceFacts> sources;
    std::deque<ResolvedDestination> destinations;
    // Being a vector, this may move its drafts when it grows, so the reference returned by add
    // holds only until the next add. The tests index into drafts instead.
    std::vector<Draft> drafts;

    const ResolvedDestination& destination(std::string name)
    {
        ResolvedDestination d;
        // The id is copied before the name is moved from; in the other order it would be taken
        // from a moved-from string.
        d.id = name;
        d.name = std::move(name);
        return destinations.emplace_back(std::move(d));
    }

    // Every call creates a source of its own, even when the base name repeats, which is how the
    // tests make several outputs want one file name. The default canvas supplies the 1080 and 1350
    // seen wherever {w} and {h} are expanded.
    Draft& add(std::string baseName, const ResolvedDestination& destination, ImageFormat format = ImageFormat::jpeg,
               std::optional<PixelSize> canvas = PixelSize{1080, 1350})
    {
        // Read before the source is added, so numbering starts at 1: the first source is "s1" and
        // its {n} is 1.
        const auto sequence = static_cast<std::int64_t>(sources.size() + 1);
        const SourceFacts& source = sources.emplace_back(
            SourceFacts("s" + std::to_string(sequence), sequence, "/in/" + baseName + ".png", baseName, std::nullopt,
                        ImageFormat::png, PixelSize{4000, 3000}, false, 1, false, std::nullopt));
        Draft draft;
        draft.id = source.id + "::" + destination.id;
        draft.source = &source;
        draft.destination = &destination;
        draft.format = format;
        // Passing nullopt leaves the geometry unset, the case in which {w} and {h} both come out
        // as 0.
        if (canvas) {
            GeometryPlan geometry;
            geometry.canvasSize = *canvas;
            draft.geometry = geometry;
        }
        return drafts.emplace_back(std::move(draft));
    }

    // Copies the deque as it stands at the time of the call, so a path changed after add is seen
    // by the naming step. The drafts go on pointing at the deque's own elements.
    std::vector<SourceFacts> sourceList() const { return {sources.begin(), sources.end()}; }

    // Names the drafts in place and returns their relative paths in draft order. Leaving out the
    // facts means no target folder, no list of existing files and no word on letter case. Tests
    // that care only about issues or skipping ignore the result.
    std::vector<std::string> name(const ExportConfiguration& configuration,
                                  const std::optional<DestinationFacts>& facts = std::nullopt)
    {
        nameOutputs(drafts, configuration, facts, sourceList());
        std::vector<std::string> paths;
        for (const Draft& draft : drafts)
            paths.push_back(relativePath(draft.folder, draft.fileName));
        return paths;
    }
};

// Flattens each issue to its text and the kind of collision, for example "The output would replace
// a source file. [source]", so one comparison checks both as well as the number of issues. An
// empty list means no issues.
std::vector<std::string> rulesOf(const Draft& draft)
{
    std::vector<std::string> rules;
    for (const PlannedIssue& issue : draft.issues)
        rules.push_back(issue.rule.str() + " [" + std::string(issue.detail.at("collision")) + "]");
    return rules;
}

const ExportConfiguration single = configurationWith("{name}", FolderOrganisation::single, CollisionPolicy::unique);

} // namespace

TEST(OutputNaming, PatternCheckFindsUnknownTokens)
{
    // The result lists the tokens that are not known, in pattern order; an empty result means the
    // pattern is accepted.
    EXPECT_EQ(parseNamingPattern("{name}-{size}"), std::vector<std::string>{"size"});
    // A brace that is never closed opens no token, so there is nothing to report.
    EXPECT_TRUE(parseNamingPattern("{name").empty());
    EXPECT_EQ(parseNamingPattern("{}"), std::vector<std::string>{""});
    // A token runs from the first opening brace to the next closing one, so the inner brace
    // becomes part of the token's name and the last brace is plain text.
    EXPECT_EQ(parseNamingPattern("{{name}}"), std::vector<std::string>{"{name"});
    // A closing brace with no opening one is plain text. Token names are case-sensitive, so W is
    // unknown although w is known, and a repeated unknown token is reported each time.
    EXPECT_EQ(parseNamingPattern("}{W}{x}{x}{format}"), (std::vector<std::string>{"W", "x", "x"}));
    EXPECT_TRUE(parseNamingPattern("{name}{destination}{w}{h}{n}{format} plain").empty());
    EXPECT_EQ(knownNamingTokens().size(), 6u);
}

TEST(OutputNaming, TokensSlugsAndFolders)
{
    Batch batch;
    const auto& web = batch.destination("Instagram \u2014 Post (4:5)");
    batch.add("beach", web);
    // The same base name again, but the extension differs, so the two do not collide and no suffix
    // is added.
    batch.add("beach", web, ImageFormat::webp);
    batch.add("noGeometry", web, ImageFormat::png, std::nullopt);
    // The base name itself carries a token. It is expanded once {name} has been replaced, which
    // gives "has1080".
    batch.add("has{w}", web);
    EXPECT_EQ(batch.name(configurationWith("{name}_{w}x{h}", FolderOrganisation::single, CollisionPolicy::unique)),
              (std::vector<std::string>{"beach_1080x1350.jpg", "beach_1080x1350.webp", "noGeometry_0x0.png",
                                        "has1080_1080x1350.jpg"}));

    Batch formats;
    const auto& d = formats.destination("Façade Ünïcode");
    formats.add("beach", d);
    formats.add("beach", d, ImageFormat::png);
    // The {format} token and the extension differ for JPEG: the token gives "jpeg" while the file
    // ends in ".jpg".
    EXPECT_EQ(formats.name(configurationWith("{name}.{format}-{n}-{destination}", FolderOrganisation::perDestination,
                                             CollisionPolicy::unique)),
              (std::vector<std::string>{"facade-unicode/beach.jpeg-1-facade-unicode.jpg",
                                        "facade-unicode/beach.png-2-facade-unicode.png"}));

    // Letters are lowercased and lose their accents, and each run of other characters becomes one
    // hyphen, with none at the ends: the spaces and dash before "Post" give one, the closing
    // bracket gives none. A name that leaves nothing becomes "destination".
    for (const auto& [name, slug] : std::vector<std::pair<std::string, std::string>>{
             {"Instagram \u2014 Post (4:5)", "instagram-post-4-5"},
             {"Façade Ünïcode", "facade-unicode"},
             {"\uff37\uff45\uff42 \uff11", "web-1"}, // full-width forms
             {"Løft", "l-ft"},                       // ø has no decomposition
             {"!!! ???", "destination"},
             {"", "destination"},
         }) {
        ResolvedDestination destination;
        destination.name = name;
        EXPECT_EQ(destinationSlug(destination), slug) << name;
    }

    Batch perSource;
    const auto& any = perSource.destination("Any");
    // A base name of two dots sanitises to nothing, so the folder is called "source" instead of
    // pointing at the parent. The slash in the next name becomes a hyphen and so does not create a
    // nested folder. Both files can be "x.jpg" because their folders differ.
    perSource.add("..", any);
    perSource.add("a/b", any);
    EXPECT_EQ(perSource.name(configurationWith("x", FolderOrganisation::perSource, CollisionPolicy::unique)),
              (std::vector<std::string>{"source/x.jpg", "a-b/x.jpg"}));
}

TEST(OutputNaming, SanitisingAndFitting)
{
    struct Case {
        std::string in, out;
    };
    // Slashes, backslashes and colons become hyphens, and full stops and spaces are stripped from
    // both ends. The zero-width space is removed while the two joiners stay, and a letter followed
    // by a combining mark is composed into one character where such a character exists.
    for (const Case& c : std::vector<Case>{
             {"a/b:c", "a-b-c"},
             {"a\\b", "a-b"},
             {"..hidden. ", "hidden"},
             {". . .", ""},
             // A control character parts words with a space; a run of them with one.
             {"tab\there\x7f", "tab here"},
             {"bison\nsecond line", "bison second line"},
             {"bell\x07ring\r\n", "bell ring"},
             {"na\u00efve\r\nline\u0085next", "na\u00efve line next"},
             {"zero\u200bwidth\u200c\u200djoin", "zerowidth\u200c\u200djoin"},
             {"keep*?<>|\"", "keep*?<>|\""},
             {"e\u0301t\u00e9", "\u00e9t\u00e9"},
             {".\u0301lead", ".\u0301lead"}, // a full stop with a mark is not a full stop
             {"end.\u0301", "end.\u0301"},
         })
        EXPECT_EQ(sanitiseFileName(c.in), c.out) << c.in;
    // The output of a source whose name holds a newline, a tab and a bell.
    Batch named;
    const auto& web = named.destination("Web");
    named.add("bison\nsecond line", web, ImageFormat::webp);
    named.add("tab\tand\abell", web, ImageFormat::webp);
    EXPECT_EQ(named.name(single), (std::vector<std::string>{"bison second line.webp", "tab and bell.webp"}));
    EXPECT_EQ(sanitiseWithFallback(". .", "beach"), "beach");
    // The fallback is sanitised too. A single space leaves nothing, so the fixed name "image" is
    // used.
    EXPECT_EQ(sanitiseWithFallback(". .", " "), "image");

    const std::string letters(300, 'a');
    // The limit covers the whole name in bytes: 255 less 4 for ".jpg" leaves 251 letters. The next
    // case also gives up 2 bytes to "-2", which leaves 249; the suffix itself is never cut.
    EXPECT_EQ(fitFileName(letters, "", "jpg", 255), std::string(251, 'a') + ".jpg");
    EXPECT_EQ(fitFileName(letters, "-2", "jpg", 255), std::string(249, 'a') + "-2.jpg");
    // A character of several bytes at the cut goes whole; so does a letter with its mark.
    EXPECT_EQ(fitFileName(std::string(250, 'a') + "\u00e9\u00e9", "", "jpg", 255), std::string(250, 'a') + ".jpg");
    // The budget of 251 has room for the bare "e", but its mark takes 2 more bytes. Keeping the
    // "e" alone would change the letter, so both go.
    EXPECT_EQ(fitFileName(std::string(250, 'a') + "e\u0301", "", "jpg", 255), std::string(250, 'a') + ".jpg");
    EXPECT_EQ(fitFileName("abc. . ", "", "png", 255), "abc.png");
    // The suffix and extension need 6 bytes of the 4 allowed, so nothing of the stem remains and
    // "image" takes its place. That fallback is not cut, so the result is longer than the limit.
    EXPECT_EQ(fitFileName("abc", "-7", "png", 4), "image-7.png");
    EXPECT_EQ(trimToByteBudget("ab\u00e9c", 3), "ab");
    // The cut leaves "ab.", and the full stop now at the end is stripped as well. Trimming
    // therefore has to come before the ends are cleaned.
    EXPECT_EQ(trimToByteBudget("ab.\u00e9", 4), "ab");
    EXPECT_EQ(trimToByteBudget("abc", -1), "");
    // The thumb and its skin tone take 4 bytes each and count as one character. A budget of 8
    // keeps both, and 7 drops both instead of leaving a thumb of another colour.
    EXPECT_EQ(trimToByteBudget("\U0001F44D\U0001F3FD!", 8), "\U0001F44D\U0001F3FD");
    EXPECT_EQ(trimToByteBudget("\U0001F44D\U0001F3FD!", 7), "");
}

TEST(OutputNaming, CollisionsUnderEachPolicy)
{
    // The target folder is "/out" while the sources sit in "/in", so no source collision can mix
    // with the cases below.
    const auto facts = [](bool caseSensitive, std::vector<std::string> existing) {
        return DestinationFacts{"/out", std::move(existing), caseSensitive, 255};
    };
    {
        Batch batch;
        const auto& d = batch.destination("D");
        for (int i = 0; i < 4; ++i)
            batch.add("photo", d);
        // A skipped draft still receives the plain name but does not reserve it. The third draft
        // moves past "photo-2.jpg", which is on disk, to 3. The fourth gets 4, because the
        // existing "photo-4.jpg" lies in another folder.
        batch.drafts[1].skipped = true;
        EXPECT_EQ(batch.name(single, facts(false, {"photo-2.jpg", "other/photo-4.jpg"})),
                  (std::vector<std::string>{"photo.jpg", "photo.jpg", "photo-3.jpg", "photo-4.jpg"}));
        for (const Draft& draft : batch.drafts)
            EXPECT_TRUE(draft.issues.empty());
    }
    {
        // Letter case counts only on a case-sensitive volume; composition never does.
        for (bool caseSensitive : {false, true}) {
            Batch batch;
            const auto& d = batch.destination("D");
            batch.add("Photo", d);
            batch.add("caf\u00e9", d);
            EXPECT_EQ(batch.name(single, facts(caseSensitive, {"photo.jpg", "cafe\u0301.jpg"})),
                      (std::vector<std::string>{caseSensitive ? "Photo.jpg" : "Photo-2.jpg", "caf\u00e9-2.jpg"}));
        }
        // Without facts, letter case is ignored, so "photo" counts as a clash with "Photo" and
        // takes a suffix.
        Batch noFacts;
        const auto& d = noFacts.destination("D");
        noFacts.add("Photo", d);
        noFacts.add("photo", d);
        EXPECT_EQ(noFacts.name(single), (std::vector<std::string>{"Photo.jpg", "photo-2.jpg"}));
    }
    {
        Batch batch;
        const auto& d = batch.destination("D");
        for (int i = 0; i < 3; ++i)
            batch.add("photo", d);
        batch.add("taken", d);
        batch.name(configurationWith("{name}", FolderOrganisation::single, CollisionPolicy::skip),
                   facts(false, {"PHOTO.jpg", "taken.jpg"}));
        EXPECT_TRUE(batch.drafts[0].collisionSkipped);
        EXPECT_TRUE(batch.drafts[0].issues.empty());
        // A skipped output claims nothing, so the next one is skipped in turn.
        EXPECT_TRUE(batch.drafts[1].collisionSkipped);
        EXPECT_TRUE(batch.drafts[3].collisionSkipped);

        // The skip policy applies to files already on disk. When two outputs of the same plan
        // clash, the later one gets an issue and is not marked as skipped.
        Batch planned;
        const auto& e = planned.destination("E");
        planned.add("photo", e);
        planned.add("photo", e);
        planned.add("photo", e);
        planned.name(configurationWith("{name}", FolderOrganisation::single, CollisionPolicy::skip), facts(false, {}));
        EXPECT_TRUE(planned.drafts[0].issues.empty());
        EXPECT_EQ(rulesOf(planned.drafts[1]),
                  std::vector<std::string>{"Two outputs in this plan resolve to the same file name. [plannedOutput]"});
        EXPECT_FALSE(planned.drafts[1].collisionSkipped);
    }
    {
        Batch batch;
        const auto& d = batch.destination("D");
        batch.add("photo", d);
        batch.add("photo", d);
        batch.add("new", d);
        batch.add("new", d);
        // Under the replace policy no suffix is added, and an existing file is refused, not
        // overwritten. Both "photo" drafts report the file on disk, so that check wins over the
        // clash between the drafts themselves. Only the second "new" draft reports a planned
        // output.
        const auto paths = batch.name(configurationWith("{name}", FolderOrganisation::single, CollisionPolicy::replace),
                                      facts(false, {"photo.jpg"}));
        EXPECT_EQ(paths, (std::vector<std::string>{"photo.jpg", "photo.jpg", "new.jpg", "new.jpg"}));
        const std::string refusal = "A file with this name exists, and Veltrane does not replace files. [existingFile]";
        EXPECT_EQ(rulesOf(batch.drafts[0]), std::vector<std::string>{refusal});
        EXPECT_EQ(rulesOf(batch.drafts[1]), std::vector<std::string>{refusal});
        EXPECT_TRUE(batch.drafts[2].issues.empty());
        EXPECT_EQ(rulesOf(batch.drafts[3]),
                  std::vector<std::string>{"Two outputs in this plan resolve to the same file name. [plannedOutput]"});
        EXPECT_EQ(batch.drafts[0].issues[0].recovery, "Use unique names, change the pattern or choose another folder.");
        EXPECT_TRUE(batch.drafts[0].issues[0].blocking);
        EXPECT_EQ(batch.drafts[0].issues[0].code, ExportIssueCode::duplicate);
    }
}

TEST(OutputNaming, SourcesAreNeverReplaced)
{
    Batch batch;
    const auto& d = batch.destination("D");
    batch.add("photo", d, ImageFormat::png);
    batch.add("other", d, ImageFormat::png);
    // Reduces to "/in/other.png", the path the second output would take. The draft sees the change
    // because it points at this element.
    batch.sources[1].path = "/in/./sub/../other.png";
    batch.add("third", d, ImageFormat::png);
    // The third output would also land on its own source, but a draft skipped beforehand gets no
    // issue.
    batch.drafts[2].skipped = true;
    batch.sources[2].path = "/in/third.png";
    const auto skip = configurationWith("{name}", FolderOrganisation::single, CollisionPolicy::skip);
    // The first output's name is both on disk and a source, so it is marked as skipped and still
    // carries the source issue. The second is missing from the existing files and is caught by its
    // source path alone.
    batch.name(skip, DestinationFacts{"/in", {"photo.png"}, true, 255});
    EXPECT_TRUE(batch.drafts[0].collisionSkipped);
    ASSERT_EQ(batch.drafts[0].issues.size(), 1u);
    EXPECT_EQ(batch.drafts[0].issues[0].rule, "The output would replace a source file.");
    EXPECT_EQ(batch.drafts[0].issues[0].recovery, "Choose another folder or name pattern.");
    EXPECT_EQ(rulesOf(batch.drafts[1]), std::vector<std::string>{"The output would replace a source file. [source]"});
    EXPECT_TRUE(batch.drafts[2].issues.empty());

    Batch withoutFacts;
    const auto& e = withoutFacts.destination("E");
    withoutFacts.add("photo", e, ImageFormat::png);
    // With no facts there is no target folder to compare source paths with, so no issue arises.
    withoutFacts.name(skip);
    EXPECT_TRUE(withoutFacts.drafts[0].issues.empty());
}

TEST(OutputNaming, SourceCollisionsCompareLexicallyNormalPaths)
{
    // A relative or empty target folder is taken from the working directory, so the expected
    // source paths are built from it.
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        std::string folderPath;
        std::string sourcePath;
        bool collides;
    };
    // Paths are compared after dots, parent steps and doubled slashes are resolved as text; none
    // of these folders has to exist. In the cases that must not collide, the source resolves to
    // the parent of the target folder, ends in a slash and so does not name the file, or differs
    // in letter case on a case-sensitive volume.
    const std::vector<Case> cases{
        {"/in", "/in/photo.png", true},
        {"/in/", "/in/photo.png", true},
        {"/in", "/in//photo.png", true},
        {"//in", "/in/photo.png", true},
        {"/x/../in", "/in/photo.png", true},
        {"/in/.", "/in/./photo.png", true},
        {"/in/sub/..", "/in/sub/../photo.png", true},
        {"in", here + "/in/photo.png", true},
        {"", here + "/photo.png", true},
        {"/", "/photo.png", true},
        {"/in/sub", "/in/sub/../photo.png", false},
        {"/in", "/in/photo.png/", false},
        {"/in", "/in/Photo.png", false},
    };
    const auto unique = configurationWith("{name}", FolderOrganisation::single, CollisionPolicy::unique);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folderPath + " | " + c.sourcePath);
        Batch batch;
        batch.add("photo", batch.destination("D"), ImageFormat::png);
        batch.sources[0].path = c.sourcePath;
        batch.name(unique, DestinationFacts{c.folderPath, {}, true, 255});
        EXPECT_EQ(rulesOf(batch.drafts[0]),
                  c.collides ? std::vector<std::string>{"The output would replace a source file. [source]"}
                             : std::vector<std::string>{});
    }
}

// Outputs in folders of their own find the sources they would replace whatever the
// order of their folders, with the volume's case and Unicode forms applied to the
// folder part as to the name.
// Tokens are replaced in turn, so a token that a base name or the pattern's own
// braces form after an earlier replacement is replaced too; every pattern gives the
// same names whether or not its braces all open tokens.
TEST(OutputNaming, TokensFormedByReplacementsAreReplaced)
{
    struct Case {
        std::string pattern;
        std::string baseName;
        std::string expected;
    };
    // In the first case {name} turns the pattern into "{w}", which then gives 1080; in the third,
    // "{n" and the base name "}" join into "{n}". Both need {name} to be replaced before the size
    // and number tokens. A token left open stays as text, and an empty pattern falls back to the
    // base name.
    const std::vector<Case> cases{
        {"{{name}}", "w", "1080.jpg"},
        {"{name}}", "{h", "1350.jpg"},
        {"{n{name}", "}", "1.jpg"},
        {"{name}{w}x{h}-{n}.{format}-{destination}", "a", "a1080x1350-1.jpeg-d.jpg"},
        {"{name}{{w}}", "b", "b{1080}.jpg"},
        {"{format}{name}", "{n}", "jpeg1.jpg"},
        {"{w", "x", "{w.jpg"},
        {"", "fallback", "fallback.jpg"},
    };
    for (const Case& c : cases) {
        Batch batch;
        batch.add(c.baseName, batch.destination("D"));
        EXPECT_EQ(batch.name(configurationWith(c.pattern, FolderOrganisation::single, CollisionPolicy::unique)),
                  std::vector<std::string>{c.expected})
            << c.pattern << " | " << c.baseName;
    }
}

TEST(OutputNaming, SourceCollisionsInOutputFolders)
{
    struct Case {
        FolderOrganisation folders;
        bool caseSensitive;
        std::string folderPath;
        std::vector<std::string> sourcePaths; // one per output
        // Indexed by output, not by source: an output is checked against all the sources, so the
        // one it hits may belong to another draft.
        std::vector<bool> collides;
    };
    // The outputs are a/p1, b/p1, a/p2 and b/p2, in that order. The first and last paths here
    // match the first and fourth outputs; the other two match none.
    const std::vector<std::string> inDestinationFolders{"/out/a/p1.png", "/elsewhere/p1.png", "/out/a/x.png",
                                                        "/out/b/p2.png"};
    // With letter case ignored, "/OUT" matches "/out", and a composed capital É matches "e" with a
    // combining mark, but a plain "e" does not. In the per-source case both p1 outputs share a
    // folder, so the second becomes "p1-2.png". It then meets a source and is reported instead of
    // moving on to the next number.
    const std::vector<Case> cases{
        {FolderOrganisation::perDestination, true, "/out", inDestinationFolders, {true, false, false, true}},
        {FolderOrganisation::perDestination, false, "/OUT", inDestinationFolders, {true, false, false, true}},
        {FolderOrganisation::perDestination, true, "/OUT", inDestinationFolders, {false, false, false, false}},
        {FolderOrganisation::perDestination,
         true,
         "/out",
         {"/elsewhere/p1.png", "/out/b/p1.png", "/x.png", "/y.png"},
         {false, true, false, false}},
        {FolderOrganisation::perDestination,
         false,
         "/out/e\u0301",
         {"/OUT/\u00C9/a/p1.png", "/out/e/b/p1.png", "/out/\u00e9/b/p2.png", "/out/a/p2.png"},
         {true, false, false, true}},
        {FolderOrganisation::perSource,
         true,
         "/out",
         {"/out/p1/p1-2.png", "/x/y.png", "/out/p2/p2.png", "/z.png"},
         {false, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folderPath + " | " + c.sourcePaths.front());
        Batch batch;
        const auto& a = batch.destination("A");
        const auto& b = batch.destination("B");
        // This nesting fixes the draft order that the tables above rely on: both destinations for
        // p1, then both for p2.
        for (const std::string base : {"p1", "p2"})
            for (const auto* destination : {&a, &b})
                batch.add(base, *destination, ImageFormat::png);
        for (std::size_t i = 0; i < c.sourcePaths.size(); ++i)
            batch.sources[i].path = c.sourcePaths[i];
        batch.name(configurationWith("{name}", c.folders, CollisionPolicy::unique),
                   DestinationFacts{c.folderPath, {}, c.caseSensitive, 255});
        for (std::size_t i = 0; i < c.collides.size(); ++i)
            EXPECT_EQ(rulesOf(batch.drafts[i]),
                      c.collides[i] ? std::vector<std::string>{"The output would replace a source file. [source]"}
                                    : std::vector<std::string>{})
                << i;
    }
}

TEST(OutputNaming, ExhaustedSuffixesBlockTheOutput)
{
    // Suffixes stop at 99999. The names are used up once by earlier drafts and once by files on
    // disk, since the reported issue differs.
    for (const bool onDisk : {false, true}) {
        Batch batch;
        const auto& d = batch.destination("D");
        std::vector<std::string> existing;
        // The plain name and the suffixes 2 to 99999 make 99999 names, so this many drafts take
        // them all and the one added below finds none left.
        const std::size_t plannedFirst = onDisk ? 0 : 99999;
        for (std::size_t i = 0; i < plannedFirst; ++i)
            batch.add("p", d, ImageFormat::png);
        if (onDisk) {
            existing.push_back("p.png");
            for (int n = 2; n <= 99999; ++n)
                existing.push_back("p-" + std::to_string(n) + ".png");
        }
        batch.add("p", d, ImageFormat::png);
        const auto paths = batch.name(single, DestinationFacts{"/out", existing, false, 255});
        // The last name tried is kept even though it is taken; the issue is what marks the output
        // as unusable.
        EXPECT_EQ(paths.back(), "p-99999.png");
        EXPECT_EQ(rulesOf(batch.drafts.back()),
                  std::vector<std::string>{onDisk ? "A file with this name exists. [existingFile]"
                                                  : "Two outputs in this plan resolve to the same file name. "
                                                    "[plannedOutput]"});
        // The draft before the last took "p-99999.png" as the final free name and must have no
        // issue. The on-disk case has a single draft, so there is no earlier one to check.
        if (!onDisk) {
            EXPECT_TRUE(batch.drafts[batch.drafts.size() - 2].issues.empty());
        }
    }
}
