/*
 * Runs the recipe store against real files: reading and migrating documents, loading a folder,
 * saving, deleting and importing. The helpers build documents as JSON or raw text, so the tests
 * can write old, newer, damaged or very deep ones that the current encoder would not produce. A
 * test places them in a temporary folder, acts through the store, and compares the loaded recipes,
 * the error or the bytes on disk. A snapshot taken before a refused action and compared afterwards
 * shows that nothing was written. Deletion goes to a fake Bin, except in the last test, which uses
 * the platform's trash in a child process.
 */
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/system/PlatformError.h"
#include "Platform/system/Trash.h"
#include "VeltraneApplicationServices/recipes/RecipeStore.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using veltrane::testing::readFile;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Has no members for the optional settings, such as a byte limit or a package limit, so each
// document built from it also shows that their absence is accepted. In 0.x documents the same
// object is used as "settings".
const Json configurationJson = Json::parse(R"({
    "destinations": [{"preset": {"id": "instagram.post.square", "version": 1}}],
    "fit": "fit", "upscaling": "prohibited", "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
    "background": {"transparent": {}}, "format": {"perDestination": {}}, "colour": "preserve",
    "optimisation": {"intelligent": {}}, "metadataOnly": false, "naming": "{name}",
    "folders": "perDestination", "collisions": "unique"})");

// The letters matter: documents hold the identity in upper case, while the store names its files
// in lower case, so a comparison that confused the two would show up.
const std::string idA = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string idB = "BBBBBBBB-0000-4000-8000-000000000002";

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The workflow is "social" on purpose of contrast: a migrated document without a workflow becomes
// "optimise", so the two can be told apart.
Json payload(const std::string& id, const std::string& name)
{
    return Json{{"id", id},
                {"name", name},
                {"workflow", "social"},
                {"origin", {{"user", Json::object()}}},
                {"configuration", configurationJson}};
}

// The version is taken as free JSON, so a test can leave out the minor number or give an
// impossible major. The other parts of the envelope stay valid.
std::string document(const Json& payload, Json version = Json{{"major", 1}, {"minor", 0}},
                     std::string kind = "veltrane.recipe")
{
    return Json{{"kind", kind}, {"schemaVersion", version}, {"payload", payload}}.dump(2);
}

// The members are written as given, so each caller decides which of the 0.x fields are present.
std::string version0(const Json& members) { return document(members, Json{{"major", 0}, {"minor", 3}}); }

// A 0.x document whose settings nest `levels` objects deep, written as text: the
// value itself could not be built, copied or compared without recursing as deep.
std::string deepVersion0(std::size_t levels)
{
    // The settings object opens `levels` times and ends in an empty object. The closing text then
    // needs one brace per level and two more, for the payload and the envelope.
    std::string text = R"({"kind":"veltrane.recipe","schemaVersion":{"major":0},"payload":{"name":"x","settings":)";
    for (std::size_t level = 0; level < levels; ++level)
        text += R"({"a":)";
    text += "{}";
    text += std::string(levels, '}');
    return text + "}}";
}

// A current document carrying an unknown member that brings the whole document to
// `depth` levels of nesting (the envelope and the payload are two).
std::string documentNested(std::size_t depth)
{
    // The empty object is already level 3. For a depth of 64 the loop wraps it 61 times, which
    // makes 62 levels, and the payload and the envelope add the last two.
    Json extra = Json::object();
    for (std::size_t level = 3; level < depth; ++level)
        extra = Json{{"a", std::move(extra)}};
    Json members = payload(idA, "Nested");
    members["extra"] = std::move(extra);
    return document(members);
}

// Every file of the folder with its bytes, to show a refusal changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // Keys are relative paths in a sorted map, so two snapshots compare equal whatever order the
    // directory is read in. Subfolders are walked and recorded too, so a newly created one shows
    // as a difference.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path().lexically_relative(folder).string()] =
            entry.is_regular_file() ? readFile(entry.path()) : std::string("<dir>");
    return files;
}

// Stands in for the Bin by recording each path and deleting the file, so a later load no longer
// finds it. The function captures this object by pointer, so the object must outlive the store
// that holds the function. The failure switch is read at each call and can be changed after the
// store was built.
struct FakeBin {
    std::vector<fs::path> moved;
    bool fails = false;
    RecipeStore::MoveToBin function()
    {
        return [this](const fs::path& file) {
            // A plain runtime_error, not the store's own error type, so the tests can see that the
            // store translates it.
            if (fails)
                throw std::runtime_error("no Bin");
            moved.push_back(file);
            fs::remove(file);
        };
    }
};

// Compares category, message and context in full. An exception of another type is not caught here
// and fails the test through the framework.
void expectError(const std::function<void()>& action, EngineError::Category category, const std::string& message,
                 EngineError::Context context)
{
    try {
        action();
        // Reached when the action returned normally, and the text tells which error was expected.
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const EngineError& error) {
        EXPECT_EQ(error.category(), category) << message;
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(error.context(), context) << message;
    }
}

// Passes no file name, so a document without an identity gets a random one. Whether the document
// was migrated is dropped.
ProductionRecipe read(const std::string& bytes) { return recipeMigrations::migrate(bytes).recipe; }

std::vector<std::string> namesOf(const RecipeStore::Loaded& loaded)
{
    std::vector<std::string> names;
    for (const ProductionRecipe& recipe : loaded.recipes)
        names.push_back(recipe.name);
    return names;
}

} // namespace

// Covers what migration refuses and with which context, then what it fills in for old documents,
// and last the limit on nesting.
TEST(RecipeMigrations, ReadsEveryCase)
{
    using C = EngineError::Category;
    struct Refusal {
        std::string bytes;
        std::string message;
        EngineError::Context context;
    };
    // A malformed envelope gives no context, and neither does a major that is not a whole number.
    // A wrong kind names both kinds. A 0.x payload without a name, or with settings that are not
    // an object, fails as a migration, whereas a workflow of 3 gets through migration and fails in
    // decoding. A nesting of 65 is one level above the limit.
    const std::vector<Refusal> refusals{
        {"not json", "Document is not a Veltrane versioned envelope.", {}},
        {"[]", "Document is not a Veltrane versioned envelope.", {}},
        {R"({"kind": "veltrane.recipe", "schemaVersion": {"minor": 0}, "payload": {}})",
         "Document is not a Veltrane versioned envelope.",
         {}},
        {R"({"kind": "veltrane.recipe", "schemaVersion": {"major": 1.5}, "payload": {}})",
         "Document is not a Veltrane versioned envelope.",
         {}},
        {R"({"kind": "veltrane.recipe", "schemaVersion": {"major": 1}, "payload": []})",
         "Document is not a Veltrane versioned envelope.",
         {}},
        {document(payload(idA, "x"), {{"major", 1}}, "veltrane.preset-registry"),
         "Unexpected document kind.",
         {{"expectedKind", "veltrane.recipe"}, {"actualKind", "veltrane.preset-registry"}}},
        {document(payload(idA, "x"), {{"major", 2}, {"minor", 0}}),
         "The recipe needs a newer version of Veltrane.",
         {{"issue", "newerVersion"}, {"major", "2"}, {"supportedMajor", "1"}}},
        {document(payload(idA, "x"), {{"major", -1}}),
         "No migration exists for this recipe version.",
         {{"issue", "migration"}, {"major", "-1"}}},
        {version0({{"settings", configurationJson}}),
         "The recipe does not have the expected 0.x shape.",
         {{"issue", "migration"}}},
        {version0({{"settings", "x"}, {"name", "n"}}),
         "The recipe does not have the expected 0.x shape.",
         {{"issue", "migration"}}},
        {document(Json::object()), "The recipe could not be read.", {{"issue", "decode"}}},
        {version0({{"settings", configurationJson}, {"name", "n"}, {"workflow", 3}}),
         "The recipe could not be read.",
         {{"issue", "decode"}}},
        // Damaged by its depth, refused before it is parsed, let alone migrated.
        {deepVersion0(100000), "The recipe could not be read.", {{"issue", "decode"}}},
        {documentNested(65), "The recipe could not be read.", {{"issue", "decode"}}},
    };
    for (const Refusal& r : refusals)
        expectError([&] { (void)recipeMigrations::migrate(r.bytes); }, C::invalidInput, r.message, r.context);

    // Minor 7 and a missing minor both load as they are.
    for (const Json& version : {Json{{"major", 1}, {"minor", 7}}, Json{{"major", 1}}}) {
        // A higher minor within the supported major is accepted and does not count as a migration.
        const auto read = recipeMigrations::migrate(document(payload(idA, "Shop"), version));
        EXPECT_FALSE(read.migrated);
        EXPECT_EQ(read.recipe.id.upperCaseText(), idA);
        EXPECT_EQ(read.recipe.workflow, ProductionRecipe::Workflow::social);
    }

    // Settings become the configuration and collection becomes the collection name. A missing
    // workflow turns into optimise, the origin becomes the user's, and the unknown member is
    // ignored.
    const auto old = recipeMigrations::migrate(
        version0({{"settings", configurationJson}, {"name", "Old"}, {"collection", "Autumn"}, {"extra", 1}}));
    EXPECT_TRUE(old.migrated);
    EXPECT_EQ(old.recipe.workflow, ProductionRecipe::Workflow::optimise);
    EXPECT_EQ(old.recipe.origin, ProductionRecipe::Origin::user());
    EXPECT_EQ(old.recipe.collectionName, "Autumn");
    // Without a file an identity is random; from a file it is the file's.
    const std::string bare = version0({{"settings", configurationJson}, {"name", "Old"}});
    // Each call draws its own identity, so even the same bytes read twice differ.
    EXPECT_NE(read(bare).id, read(bare).id);
    EXPECT_EQ(recipeMigrations::migrate(bare, "old.json").recipe.id,
              recipeMigrations::migrate(bare, "old.json").recipe.id);
    // A file name that is itself a UUID gives exactly that identity, even in lower case.
    EXPECT_EQ(recipeMigrations::migrate(bare, lower(idB) + ".json").recipe.id.upperCaseText(), idB);
    // One step is registered, from major 0 to the current one. A further step changes this count.
    EXPECT_EQ(recipeMigrations::table().size(), 1u);

    // The deepest document allowed (64 levels) reads, and brackets inside texts,
    // escaped quotes among them, do not count as levels.
    EXPECT_EQ(read(documentNested(64)).name, "Nested");
    // The text holds a backslash followed by a quote, both escaped in the document. A depth scan
    // that took that quote for the end of the text would count the 100 braces behind it and refuse
    // the document.
    const std::string brackets = std::string(100, '[') + "\\\"" + std::string(100, '{');
    EXPECT_EQ(read(document(payload(idA, brackets))).name, brackets);
}

// One folder holds good, old, damaged and foreign entries together, to show that a bad file costs
// only itself and that both recipes and issues come in a fixed order.
TEST(RecipeStore, LoadsInNameOrderWithFindings)
{
    TemporaryDirectory folder;
    const RecipeStore store(folder.path() / "Recipes");
    // A folder that does not exist yet loads as empty and is not an error.
    EXPECT_TRUE(store.loadAll().recipes.empty());
    fs::create_directories(store.folder());
    EXPECT_TRUE(store.loadAll().issues.empty());

    const fs::path f = store.folder();
    // Neither this file nor the next appears in the recipes or the issues below: the extension
    // must be exactly ".json", in lower case.
    writeFile(f / "notes.txt", "x");
    writeFile(f / "x.JSON", "x");
    // A directory with the right extension is not passed over but reported as unreadable.
    fs::create_directory(f / "old.json");
    // Opening a FIFO for reading normally blocks until a writer comes, so loading must not wait on
    // this entry.
    ASSERT_EQ(::mkfifo((f / "pipe.json").c_str(), 0600), 0);
    writeFile(f / "broken.json", "{}");
    writeFile(f / "registry.json", document(payload(idA, "x"), {{"major", 1}}, "veltrane.preset-registry"));
    // A newer major gets its own kind of issue, and its message promises that the file stays
    // unchanged.
    writeFile(f / "newer.json", document(payload(idA, "x"), {{"major", 2}, {"minor", 0}}));
    writeFile(f / "b.json", document(payload("00000000-0000-4000-8000-00000000000B", "b")));
    writeFile(f / "A.json", document(payload("00000000-0000-4000-8000-00000000000C", "A")));
    // Equal names go by identity, whatever the file order.
    writeFile(f / "a1.json", document(payload("00000000-0000-4000-8000-00000000000E", "a")));
    // The file names run a1, a2 but the identities run the other way, E before D, so ordering by
    // file would give a different result.
    writeFile(f / "a2.json", document(payload("00000000-0000-4000-8000-00000000000D", "a")));
    writeFile(f / "zero.json", version0({{"settings", configurationJson}, {"name", "Zero"}}));
    writeFile(f / "deep.json", deepVersion0(100000));

    const RecipeStore::Loaded loaded = store.loadAll();
    // Names are ordered by their bytes, so the capitals come first: "Zero" stands before "a".
    EXPECT_EQ(namesOf(loaded), (std::vector<std::string>{"A", "Zero", "a", "a", "b"}));
    // Index 2 is the first of the two recipes named "a", which must be the one with the smaller
    // identity.
    EXPECT_EQ(loaded.recipes[2].id.upperCaseText(), "00000000-0000-4000-8000-00000000000D");
    std::vector<std::string> issues;
    for (const RecipeIssue& issue : loaded.issues)
        issues.push_back(issue.item + " " + std::string(rawValue(issue.kind)) + (issue.blocking ? " !" : ""));
    // The issues follow the order of the file names, which the index lookups below depend on.
    EXPECT_EQ(issues, (std::vector<std::string>{"broken.json unreadable !", "deep.json unreadable !",
                                                "newer.json newerVersion !", "old.json unreadable !",
                                                "pipe.json unreadable !", "registry.json unreadable !"}));
    EXPECT_EQ(loaded.issues[2].message,
              "This recipe was saved by a newer version of Veltrane. It was not loaded and is left unchanged.");
    EXPECT_EQ(loaded.issues[0].message, "This recipe could not be read. It was skipped; other recipes are unaffected.");
    // The 0.x file keeps one identity from load to load.
    EXPECT_EQ(loaded.migrated, std::set<Uuid>{loaded.recipes[1].id});
    // The second load must derive the same identity again, because loading does not write it into
    // the file.
    EXPECT_EQ(store.loadAll().recipes[1].id, loaded.recipes[1].id);
}

// Two limits apply: a smaller one for a file the user picks and a larger one for the files in the
// store's folder. Each is tried at its exact value and one byte above.
TEST(RecipeStore, ReadsChosenDocumentsOfSixteenMebibytesAndItsOwnFilesOfFourTimesThat)
{
    TemporaryDirectory folder;
    const RecipeStore store(folder.path());
    const auto chosenLimit = static_cast<std::size_t>(RecipeStore::maximumDocumentBytes);
    const auto storedLimit = static_cast<std::size_t>(RecipeStore::maximumStoredBytes);
    // Trailing blanks keep a document valid JSON at any size.
    const auto padded = [&](const std::string& id, const std::string& name, std::size_t size) {
        // The size must be at least that of the document itself; below that the unsigned
        // subtraction would wrap around.
        const std::string recipe = document(payload(id, name));
        writeFile(folder / (name + ".json"), recipe + std::string(size - recipe.size(), ' '));
    };
    // The four files need different identities, since files that share one would load as a single
    // recipe.
    padded(idA, "AtTheChosenLimit", chosenLimit);
    padded(idB, "AboveTheChosenLimit", chosenLimit + 1);
    padded("CCCCCCCC-0000-4000-8000-000000000003", "AtTheStoredLimit", storedLimit);
    padded("DDDDDDDD-0000-4000-8000-000000000004", "AboveTheStoredLimit", storedLimit + 1);

    // The folder's own files: a document pretty-printed after an import may be larger than the import was.
    const RecipeStore::Loaded loaded = store.loadAll();
    // The file one byte above the chosen limit loads here, because the folder's own limit applies.
    EXPECT_EQ(namesOf(loaded), (std::vector<std::string>{"AboveTheChosenLimit", "AtTheChosenLimit", "AtTheStoredLimit"}));
    ASSERT_EQ(loaded.issues.size(), 1u);
    EXPECT_EQ(loaded.issues[0].item, "AboveTheStoredLimit.json");
    EXPECT_EQ(loaded.issues[0].kind, RecipeIssue::Kind::unreadable);

    // A file the user chooses.
    EXPECT_EQ(RecipeStore::readDocumentFile(folder / "AtTheChosenLimit.json").size(), chosenLimit);
    // A file that is too large, one that is missing and a directory all give the same message and
    // no context.
    for (const char* name : {"AboveTheChosenLimit.json", "missing.json", "."})
        expectError([&] { (void)RecipeStore::readDocumentFile(folder / name); }, EngineError::Category::invalidInput,
                    "The file could not be read.", {});
}

// A recipe of 50,000 custom sizes is 6.7 MB as a compact file and 17 MB as the store
// writes it: once imported and said to be, it was skipped as unreadable by every load.
TEST(RecipeStore, AnImportedRecipeLoadsAgainHoweverMuchItsFileGrowsWhenStored)
{
    // Goes through the whole path: import the compact text, let the store write it indented, then
    // load the folder again.
    TemporaryDirectory folder;
    const RecipeStore store(folder.path());
    Json members = payload(idA, "Fifty thousand sizes");
    Json destinations = Json::array();
    // The widths run from 200 to 3199, so each size is within the accepted range, and the running
    // index keeps the ids distinct.
    for (int index = 0; index < 50'000; ++index)
        destinations.push_back(Json{{"custom",
                                     {{"_0",
                                       {{"id", "custom-" + std::to_string(index)},
                                        {"name", "Size " + std::to_string(index)},
                                        {"size", {{"exact", {{"width", 200 + index % 3000}, {"height", 200}}}}},
                                        {"format", "jpeg"}}}}}});
    members["configuration"]["destinations"] = std::move(destinations);
    // Written without indentation, which is the small form; the store writes the same content with
    // indentation.
    const std::string compact = Json{{"kind", "veltrane.recipe"},
                                     {"schemaVersion", {{"major", 1}, {"minor", 0}}},
                                     {"payload", members}}
                                    .dump();
    // Guards the setup: the compact text must be one that could be chosen for import under the
    // smaller limit.
    ASSERT_LE(compact.size(), static_cast<std::size_t>(RecipeStore::maximumDocumentBytes));

    const std::vector<EncoderDescriptor> encoders{
        veltrane::testing::systemEncoder("imageio.jpeg", ImageFormat::jpeg, false, {8})};
    const ProductionRecipe saved =
        store.importRecipe(compact, RecipeStore::ImportMode::refuseIfExists, PresetRegistry::builtIn(), encoders).first;
    // Also guards the setup. If the stored file had not grown past the smaller limit, the load
    // below would prove nothing.
    EXPECT_GT(fs::file_size(store.fileOf(saved.id)), static_cast<std::uintmax_t>(RecipeStore::maximumDocumentBytes));
    const RecipeStore::Loaded loaded = store.loadAll();
    EXPECT_TRUE(loaded.issues.empty());
    ASSERT_EQ(loaded.recipes.size(), 1u);
    EXPECT_EQ(loaded.recipes[0].configuration.destinations.size(), 50'000u);
}

// Among files with the same identity, one named after that identity wins. Otherwise a current
// document beats a migrated one, and between equals the first in file order is kept.
TEST(RecipeStore, OneIdentityInSeveralFiles)
{
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> files; // name, document
        std::string keptName;
        bool migrated;
    };
    // The name that the store itself gives to this recipe's file.
    const std::string named = lower(idA) + ".json";
    const std::string current = document(payload(idA, "current"));
    // A 0.x document may carry its own identity, which is then used instead of one derived from
    // the file name. Without it these files would not collide.
    const std::string old = version0({{"settings", configurationJson}, {"name", "old"}, {"id", idA}});
    // The fourth row is the telling one: "0.json" comes first and is in the current schema, yet
    // the old document wins because its file has the identity's name, and the recipe counts as
    // migrated.
    const std::vector<Case> cases{
        {"first in file order", {{"1.json", document(payload(idA, "first"))}, {"2.json", current}}, "first", false},
        {"current beats migrated", {{"1.json", old}, {"2.json", current}}, "current", false},
        {"migrated stays behind current", {{"1.json", current}, {"2.json", old}}, "current", false},
        {"the file named by the identity wins", {{"0.json", current}, {named, old}}, "old", true},
        {"and is not displaced", {{named, document(payload(idA, "saved"))}, {"z.json", old}}, "saved", false},
    };
    for (const Case& c : cases) {
        TemporaryDirectory folder;
        for (const auto& [name, bytes] : c.files)
            writeFile(folder / name, bytes);
        const RecipeStore::Loaded loaded = RecipeStore(folder.path()).loadAll();
        ASSERT_EQ(loaded.recipes.size(), 1u) << c.what;
        EXPECT_EQ(loaded.recipes[0].name, c.keptName) << c.what;
        EXPECT_EQ(loaded.migrated.size(), c.migrated ? 1u : 0u) << c.what;
        // The files that lose are not reported; a duplicate is not treated as a fault.
        EXPECT_TRUE(loaded.issues.empty());
    }
}

// Follows one recipe through creation, replacement and the cases in which saving must leave the
// folder as it was.
TEST(RecipeStore, SavesAtomicallyAndRefusesNewerFiles)
{
    TemporaryDirectory folder;
    // Neither level of this path exists, so the first save has to create both.
    const RecipeStore store(folder.path() / "deep" / "Recipes");
    ProductionRecipe recipe = read(document(payload(idA, "Shop")));
    store.save(recipe);
    const fs::path file = store.folder() / (lower(idA) + ".json");
    EXPECT_EQ(readFile(file), recipe.encodedDocument());
    EXPECT_EQ(fs::directory_iterator(store.folder())->path(), file) << "no temporary file is left";
    // The mask drops the file type bits and leaves the permissions, which must let others read the
    // file.
    struct stat status { };
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // The identity is unchanged and so is the file name, so the save replaces the file and one
    // recipe remains.
    recipe.name = "Renamed";
    store.save(recipe);
    EXPECT_EQ(namesOf(store.loadAll()), std::vector<std::string>{"Renamed"});

    // Unreadable files and older majors are replaced; a newer major is not.
    writeFile(file, "garbage");
    store.save(recipe);
    // From here on the file on disk belongs to a newer major, and it stays in place for the
    // following checks up to the copy.
    writeFile(file, document(payload(idA, "x"), {{"major", 2}}));
    const auto before = snapshot(folder.path());
    expectError([&] { store.save(recipe); }, EngineError::Category::invalidRequest,
                "A newer version of Veltrane saved this recipe; it is not overwritten.", {{"issue", "newerVersion"}});
    // The newer file is still there, but the error is the one for built-in recipes, so the origin
    // is examined before the file.
    recipe.origin = ProductionRecipe::Origin::builtIn(1);
    expectError([&] { store.save(recipe); }, EngineError::Category::invalidRequest,
                "Built-in recipes are read-only; save a copy instead.", {{"issue", "builtIn"}});
    EXPECT_EQ(snapshot(folder.path()), before);

    // A recipe that cannot be encoded replaces nothing.
    ProductionRecipe infinite = read(document(payload(idA, "Shop")));
    // The encoding error appears although a newer file is in the way, so the recipe is encoded
    // before the existing file is examined.
    infinite.configuration.optimisation = OptimisationPolicy::fixedQuality(std::numeric_limits<double>::infinity());
    EXPECT_THROW(store.save(infinite), JsonEncodingError);
    EXPECT_EQ(snapshot(folder.path()), before);

    // The source is still marked as built-in and its own file is still blocked. A copy gets a new
    // identity and the user origin, so neither stands in its way.
    const ProductionRecipe copy = store.saveCopy(recipe, "Copy");
    EXPECT_NE(copy.id, recipe.id);
    EXPECT_EQ(copy.origin, ProductionRecipe::Origin::user());
    EXPECT_TRUE(fs::exists(store.folder() / (copy.id.lowerCaseText() + ".json")));
}

// A recipe can have more than one file on disk. Deleting it must take them together, or the one
// left behind would bring the recipe back at the next load.
TEST(RecipeStore, MovesEveryFileOfTheRecipeToTheBin)
{
    TemporaryDirectory folder;
    FakeBin bin;
    const RecipeStore store(folder.path(), bin.function());
    // A renamed file: the recipe is saved, under another name.
    writeFile(folder / "renamed.json", document(payload(idA, "Shop")));
    writeFile(folder / "other.json", document(payload(idB, "Other")));
    ProductionRecipe recipe = read(document(payload(idA, "Shop")));
    // Saving writes a file under the identity's name and leaves the renamed one, so three files
    // now hold two recipes.
    store.save(recipe);
    EXPECT_EQ(store.loadAll().recipes.size(), 2u);

    bin.fails = true;
    const auto before = snapshot(folder.path());
    // The Bin's own exception is turned into an EngineError with a fixed message, and no file has
    // moved.
    expectError([&] { store.remove(recipe); }, EngineError::Category::permissionDenied,
                "The recipe could not be moved to the Bin.", {{"issue", "delete"}});
    EXPECT_EQ(snapshot(folder.path()), before);

    bin.fails = false;
    store.remove(recipe);
    // The file named after the identity goes last, although "aaaaaaaa" sorts before "renamed".
    EXPECT_EQ(bin.moved, (std::vector<fs::path>{folder / "renamed.json", folder / (lower(idA) + ".json")}));
    EXPECT_EQ(namesOf(store.loadAll()), std::vector<std::string>{"Other"});
    // No file holds the identity any more, so a second deletion is an error and not a silent
    // success.
    expectError([&] { store.remove(recipe); }, EngineError::Category::invalidRequest, "The recipe is no longer saved.",
                {{"issue", "missing"}});

    // A 0.x file without an identity can be moved to the Bin as well.
    writeFile(folder / "zero.json", version0({{"settings", configurationJson}, {"name", "Zero"}}));
    // The folder holds "Other" and "Zero", so the last recipe in name order is the one just
    // written.
    const ProductionRecipe zero = store.loadAll().recipes.back();
    // The document holds no identity, so the store must find the file by deriving the identity
    // from its name, as loading did.
    store.remove(zero);
    EXPECT_EQ(bin.moved.back(), folder / "zero.json");

    recipe.origin = ProductionRecipe::Origin::builtIn(2);
    expectError([&] { store.remove(recipe); }, EngineError::Category::invalidRequest,
                "Built-in recipes cannot be deleted.", {{"issue", "builtIn"}});
}

// The refusal depends on the recipe's origin alone, so it must come before a folder is created or
// the Bin is called.
TEST(RecipeStore, BuiltInRecipesAreRefusedBeforeTheFolderIsTouched)
{
    TemporaryDirectory folder;
    FakeBin bin;
    // The store's folder does not exist at the start; the check at the end shows that neither call
    // created it.
    const RecipeStore store(folder / "Recipes", bin.function());
    ProductionRecipe recipe = read(document(payload(idA, "Shop")));
    recipe.origin = ProductionRecipe::Origin::builtIn(1);
    EXPECT_THROW(store.save(recipe), EngineError);
    EXPECT_THROW(store.remove(recipe), EngineError);
    EXPECT_FALSE(fs::exists(store.folder()));
    EXPECT_TRUE(bin.moved.empty());
}

// An old document without an identity keeps the one its file gives it: saving its
// recipe leaves one recipe, in the current schema, and the Bin takes both files.
TEST(RecipeStore, OldFileWithoutIdentityIsOneRecipe)
{
    TemporaryDirectory folder;
    FakeBin bin;
    const RecipeStore store(folder.path(), bin.function());
    writeFile(folder / "zero.json", version0({{"settings", configurationJson}, {"name", "Zero"}}));
    ProductionRecipe recipe = store.loadAll().recipes.at(0);
    // Ties the loaded identity to the public function that derives it from the bare file name.
    EXPECT_EQ(recipe.id, recipeMigrations::fileIdentity("zero.json"));

    recipe.name = "Zero, saved";
    // The save goes to a new file named after the derived identity, while zero.json stays and
    // still yields that same identity.
    store.save(recipe);
    const RecipeStore::Loaded loaded = store.loadAll();
    // Both files now hold the identity, and the one named after it wins.
    EXPECT_EQ(namesOf(loaded), std::vector<std::string>{"Zero, saved"});
    EXPECT_TRUE(loaded.migrated.empty());
    // The conflict is found although the document being imported never came from this folder as a
    // file; the identity decides.
    expectError(
        [&] {
            (void)store.importRecipe(recipe.encodedDocument(), RecipeStore::ImportMode::refuseIfExists,
                                     PresetRegistry::builtIn(), {});
        },
        EngineError::Category::invalidRequest,
        "A recipe with this identity already exists. Import it as a copy instead.", {{"issue", "importConflict"}});

    store.remove(recipe);
    // The old file goes first and the recipe's own file last.
    EXPECT_EQ(bin.moved, (std::vector<fs::path>{folder / "zero.json", store.fileOf(recipe.id)}));
    EXPECT_TRUE(store.loadAll().recipes.empty());
}

// Covers a first import, the refusals, and the import of the same document as a copy.
TEST(RecipeStore, Imports)
{
    TemporaryDirectory folder;
    const RecipeStore store(folder.path());
    const std::vector<EncoderDescriptor> encoders{
        veltrane::testing::systemEncoder("imageio.jpeg", ImageFormat::jpeg, false, {8})};
    // The document claims a built-in origin and names a preset that does not exist, so the import
    // has to change the first and report the second.
    Json builtIn = payload(idA, "Shop");
    builtIn["origin"] = Json{{"builtIn", {{"version", 4}}}};
    builtIn["configuration"]["destinations"] = Json::parse(R"([{"preset": {"id": "gone", "version": 1}}])");
    // Issues are returned beside the saved recipe. Even a blocking one does not stop the import.
    const auto [saved, issues] = store.importRecipe(document(builtIn), RecipeStore::ImportMode::refuseIfExists,
                                                    PresetRegistry::builtIn(), encoders);
    // The origin must be replaced, because save refuses a recipe marked as built-in.
    EXPECT_EQ(saved.origin, ProductionRecipe::Origin::user());
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind, RecipeIssue::Kind::presetMissing);
    EXPECT_TRUE(issues[0].blocking);
    EXPECT_EQ(store.loadAll().recipes, std::vector<ProductionRecipe>{saved});

    // The conflict test is the delete test: a renamed file of the identity counts.
    fs::rename(store.fileOf(saved.id), folder / "renamed.json");
    // Taken after the rename, so the three refusals that follow are measured against a folder
    // without a file under the identity's own name.
    const auto before = snapshot(folder.path());
    expectError(
        [&] {
            (void)store.importRecipe(document(builtIn), RecipeStore::ImportMode::refuseIfExists,
                                     PresetRegistry::builtIn(), encoders);
        },
        EngineError::Category::invalidRequest,
        "A recipe with this identity already exists. Import it as a copy instead.", {{"issue", "importConflict"}});
    // Importing as a copy avoids the identity conflict but not the checks on the document.
    expectError(
        [&] { (void)store.importRecipe("{}", RecipeStore::ImportMode::asCopy, PresetRegistry::builtIn(), encoders); },
        EngineError::Category::invalidInput, "Document is not a Veltrane versioned envelope.", {});
    expectError(
        [&] {
            (void)store.importRecipe(deepVersion0(100000), RecipeStore::ImportMode::asCopy, PresetRegistry::builtIn(),
                                     encoders);
        },
        EngineError::Category::invalidInput, "The recipe could not be read.", {{"issue", "decode"}});
    // One comparison covers the refusals above: no file was added, changed or removed.
    EXPECT_EQ(snapshot(folder.path()), before);

    const auto [copy, copyIssues] =
        store.importRecipe(document(builtIn), RecipeStore::ImportMode::asCopy, PresetRegistry::builtIn(), encoders);
    // A copy takes the imported name with a suffix and a new identity, so it stands beside the
    // existing recipe.
    EXPECT_EQ(copy.name, "Shop (imported)");
    EXPECT_NE(copy.id, saved.id);
    EXPECT_EQ(readFile(folder / "renamed.json"), before.at("renamed.json"));
    EXPECT_EQ(store.loadAll().recipes.size(), 2u);
}

// One rule for every write: a name that would not show as it stands is refused
// by save, rename (a save under the same identity), duplicate and import, with
// its sentence, and nothing is written. A file that holds such a name from
// before still loads.
TEST(RecipeStore, EveryWriteRefusesANameThatWouldNotShowAsItStands)
{
    // The message is the full sentence of the name rule, which each way of writing must pass on
    // unchanged.
    struct Case {
        std::string what;
        std::string name;
        std::string message;
    };
    const std::vector<Case> cases{
        {"a right-to-left override", "invoice\u202Egpj.exe",
         "A recipe name cannot hold a text direction mark (U+202E)."},
        {"a left-to-right mark", "Shop\u200E", "A recipe name cannot hold a text direction mark (U+200E)."},
        {"an Arabic letter mark", "\u061CShop", "A recipe name cannot hold a text direction mark (U+061C)."},
        {"BEL", "Shop\a", "A recipe name cannot hold a control character (U+0007)."},
        {"a line break", "Summer\nsale", "A recipe name cannot hold a line break (U+000A)."},
        {"a paragraph separator", "Summer\u2029sale", "A recipe name cannot hold a line break (U+2029)."},
        {"blank", "", "A recipe name needs at least one visible character."},
        {"spaces", "   ", "A recipe name needs at least one visible character."},
        {"no-break spaces only", "\u00A0\u00A0", "A recipe name needs at least one visible character."},
        {"a zero-width space only", "\u200B", "A recipe name needs at least one visible character."},
    };
    const std::vector<EncoderDescriptor> encoders{
        veltrane::testing::systemEncoder("imageio.jpeg", ImageFormat::jpeg, false, {8})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory folder;
        const RecipeStore store(folder.path());
        const ProductionRecipe shop = read(document(payload(idA, "Shop")));
        // Gives the rename and the duplicate a valid recipe to start from, and the snapshot
        // something to compare.
        store.save(shop);
        const auto before = snapshot(folder.path());
        const EngineError::Context context{{"issue", "name"}};

        // An identity that is not yet in the folder, so this is the first save of a new recipe;
        // the next block repeats it for one already saved.
        ProductionRecipe fresh = read(document(payload(idB, "x")));
        fresh.name = c.name;
        expectError([&] { store.save(fresh); }, EngineError::Category::invalidInput, c.message, context);
        ProductionRecipe renamed = shop;
        renamed.name = c.name;
        expectError([&] { store.save(renamed); }, EngineError::Category::invalidInput, c.message, context);
        expectError([&] { (void)store.saveCopy(shop, c.name); }, EngineError::Category::invalidInput, c.message,
                    context);
        // For a copy the incoming name has to be checked before the suffix is added: "
        // (imported)" would have visible characters and pass, although the name "   " does not.
        for (const auto mode : {RecipeStore::ImportMode::refuseIfExists, RecipeStore::ImportMode::asCopy})
            expectError(
                [&] {
                    (void)store.importRecipe(document(payload(idB, c.name)), mode, PresetRegistry::builtIn(), encoders);
                },
                EngineError::Category::invalidInput, c.message, context);
        EXPECT_EQ(snapshot(folder.path()), before);

        // Placed in the folder by other means, it loads as it is.
        writeFile(folder / "placed.json", document(payload(idB, c.name)));
        // The name rule applies to writing, not to reading, so the recipe loads beside "Shop" and
        // no issue is raised.
        const RecipeStore::Loaded loaded = store.loadAll();
        EXPECT_TRUE(loaded.issues.empty());
        EXPECT_EQ(namesOf(loaded).size(), 2u);
    }
}

// GLib reads its folders once per process, so the real Bin is tried in a child whose
// home and data folder lie on the store's file system (GIO trashes into the home Trash
// only for files on the home's file system).
TEST(RecipeStore, MovesToTheRealTrash)
{
    TemporaryDirectory folder;
    // Lies inside the temporary folder, so the trash ends up on the same file system as the
    // recipe.
    const fs::path data = folder / "data";
    fs::create_directories(data);
    // Given no function for the Bin, so the store uses its default one.
    const RecipeStore store(folder / "Recipes");
    ProductionRecipe recipe = read(document(payload(idA, "Shop")));
    store.save(recipe);
    // The recipe is saved before the fork, so the child finds the file on disk and the parent can
    // examine the result afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The variables must be set before the first call into the trash. The child has to leave
    // through _exit, which skips exit handlers and destructors, so it neither runs on into the
    // test framework nor destroys its copy of the temporary folder object.
    if (child == 0) {
        ::setenv("HOME", folder.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        // One bit per failure: 1 if the deletion threw, 2 if trashing an absent file succeeded, 4
        // if that threw another type of exception. The exit code carries them to the parent, so 6
        // cannot occur but 3 or 5 can.
        int status = 0;
        // An exception must not leave this block, or the child would unwind into the framework as
        // a second copy of the test run.
        try {
            store.remove(recipe);
        } catch (...) {
            status |= 1;
        }
        // A file that is not there is the platform's own failure.
        try {
            platform::trash::moveToTrash(folder / "absent.json");
            status |= 2;
        } catch (const platform::PlatformError&) {
        } catch (...) {
            status |= 4;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(store.fileOf(recipe.id)));
    // The trash keeps the content under "files" and a record with the same name plus ".trashinfo"
    // under "info". The trash starts empty, so the file keeps its name.
    EXPECT_EQ(readFile(data / "Trash" / "files" / (lower(idA) + ".json")), recipe.encodedDocument());
    EXPECT_TRUE(fs::exists(data / "Trash" / "info" / (lower(idA) + ".json.trashinfo")));
}
