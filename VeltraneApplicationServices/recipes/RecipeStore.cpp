/*
 * Keeps recipes as JSON documents in a folder and reads them back, turning older documents into
 * the current form on the way. Loading, finding a recipe's files and importing all go through
 * recipeMigrations::migrate, so they agree on what a document holds. Imports and copies end in
 * save, which checks the recipe and then replaces its file through a temporary one. One identity
 * may occur in several files: loadAll picks one of them, while remove clears them all.
 */
#include "VeltraneApplicationServices/recipes/RecipeStore.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/system/RegularFile.h"
#include "Platform/system/Trash.h"
#include "VeltraneApplicationServices/recipes/RecipeName.h"
#include "VeltraneApplicationServices/recipes/RecipeValidator.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

namespace {

using Category = EngineError::Category;
namespace text = recipeStoreText;

EngineError error(Category category, std::string_view message, EngineError::Context context = {})
{
    return EngineError(category, std::string(message), std::move(context));
}

// Closes a descriptor exactly once.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) { }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads errno when called, so a caller that cleans up first must put the failed call's value back,
// as writeAtomically does after its unlink.
[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The bytes of a regular file of at most limit bytes (the folder's own files by
// default); a folder, FIFO or device is refused unread, as is a file that grows
// past the limit while it is read.
std::optional<std::string> regularFileBytes(const std::filesystem::path& path,
                                            std::int64_t limit = RecipeStore::maximumStoredBytes)
{
    try {
        const platform::RegularFile::Contents contents =
            platform::RegularFile::readWhole(path, static_cast<std::size_t>(limit));
        return std::string(contents.bytes->begin(), contents.bytes->end());
    } catch (const platform::RegularFile::Failure&) {
        return std::nullopt;
    }
}

bool pathExists(const std::filesystem::path& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0;
}

// The *.json entries of the folder in code-point order of their names; none when the
// folder cannot be listed.
std::vector<std::filesystem::path> documentFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code failure;
    std::filesystem::directory_iterator entries(folder, failure);
    if (failure)
        return files;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(failure)) {
        if (failure)
            break;
        const std::filesystem::path& path = it->path();
        if (path.extension() == ".json")
            files.push_back(path);
    }
    // A directory is listed in no set order; sorting makes loadAll choose the same file each time
    // when two hold the same identity.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
    return files;
}

bool isNamedBy(const std::filesystem::path& file, const Uuid& id)
{
    const auto stem = Uuid::parse(file.stem().native());
    return stem && *stem == id;
}

void syncFolder(const std::filesystem::path& folder)
{
    const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0 || ::fsync(directory.fd) != 0)
        throwErrno("Cannot synchronise " + folder.string());
}

// A temporary file in the folder (never ending in ".json", so a load never sees it),
// written and synchronised, then renamed over the target and the folder synchronised.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes)
{
    const std::filesystem::path folder = target.parent_path();
    // Made beside the target because rename replaces a file in one step only within a single file
    // system.
    std::string pattern = (folder / ".veltrane-recipe-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throwErrno("Cannot create a file in " + folder.string());
    const std::filesystem::path temporary = pattern;
    try {
        const Descriptor file(fd);
        if (::fchmod(file.fd, 0644) != 0)
            throwErrno("Cannot set the mode of " + temporary.string());
        // write may take fewer bytes than offered: if it takes 4 of 10, the next call starts at
        // byte 4 with 6 left. A call interrupted before it wrote anything is repeated.
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t put = ::write(file.fd, bytes.data() + written, bytes.size() - written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throwErrno("Cannot write " + temporary.string());
            written += static_cast<std::size_t>(put);
        }
        // Must come before the rename, or a crash could leave the target's name on a file whose
        // bytes never reached the disk.
        if (::fsync(file.fd) != 0)
            throwErrno("Cannot synchronise " + temporary.string());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        throwErrno("Cannot replace " + target.string());
    }
    // The new name is part of the folder's own data, which needs its own fsync to outlast a crash.
    // The target is already replaced here, so an exception from this call does not mean the old
    // file is still there.
    syncFolder(folder);
}

// Arrays and objects a recipe document may nest; a saved one nests about eight.
// Parsing and destroying a value are iterative, but copying one (as a migration
// does) recurses once per level: a deeper document is damaged and is refused by
// its text before it is parsed.
constexpr std::size_t maximumNesting = 64;

// Whether the text nests arrays and objects more than maximumDepth deep, found by
// scanning it without parsing; brackets inside texts do not count.
bool nestsDeeperThan(std::string_view text, std::size_t maximumDepth)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // text and brackets after it still do not count.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maximumDepth)
                return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // A stray closing bracket at depth 0 never gets here, where the unsigned count would
            // wrap round; badly paired text is left to the parser.
            --depth;
        }
    }
    return false;
}

// What a file's envelope says of its schema major, when it is an object that says so.
std::optional<std::int64_t> schemaMajorOf(const std::string& bytes)
{
    // Each way of failing gives none, which save takes to mean that the file may be replaced.
    try {
        const Json document = Json::parse(bytes);
        if (!document.is_object())
            return std::nullopt;
        const auto version = document.find("schemaVersion");
        if (version == document.end() || !version->is_object())
            return std::nullopt;
        const auto major = version->find("major");
        if (major == version->end())
            return std::nullopt;
        return json::asInteger(*major);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

namespace recipeMigrations {

// The identity for a version 0 file that holds none, which must come out the same on each load. A
// stem that parses as an identity is used directly; another name, such as old.json, is turned
// whole, extension included, into a name-based one.
Uuid fileIdentity(std::string_view fileName)
{
    std::string_view stem = fileName;
    if (stem.ends_with(".json"))
        stem.remove_suffix(5);
    if (const auto named = Uuid::parse(stem))
        return *named;
    return Uuid::named(fileName, Uuid::urlNamespace());
}

// Settings becomes configuration, collection becomes collectionName, and the origin is set to user
// whatever the payload says. Name and settings are required; members not handled here are dropped.
Json migrateFromVersion0(const Json& payload)
{
    const auto settings = payload.find("settings");
    const auto name = payload.find("name");
    if (!payload.is_object() || settings == payload.end() || !settings->is_object() || name == payload.end() ||
        !name->is_string())
        throw error(Category::invalidInput, text::not0xShape, {{"issue", "migration"}});
    Json migrated{{"configuration", *settings}, {"name", *name}, {"origin", json::writeCase("user")}};
    const auto id = payload.find("id");
    // When migrate knows the file name it has already filled in a missing id, so the random one
    // serves documents that come without a file name, and differs on each call.
    migrated["id"] = id != payload.end() ? *id : Json(Uuid::random().upperCaseText());
    const auto workflow = payload.find("workflow");
    migrated["workflow"] = workflow != payload.end() ? *workflow : Json("optimise");
    if (const auto collection = payload.find("collection"); collection != payload.end())
        migrated["collectionName"] = *collection;
    return migrated;
}

// Keyed by the major a step starts from; the step's result is the payload of the next major.
const std::map<std::int64_t, Migration>& table()
{
    static const std::map<std::int64_t, Migration> migrations{{0, migrateFromVersion0}};
    return migrations;
}

// Turns a document's text into a recipe and tells whether it came from an older major. Pass the
// file name for files in the folder, so that a version 0 document without an id keeps one
// identity.
Migrated migrate(std::string_view bytes, std::optional<std::string_view> fileName)
{
    if (nestsDeeperThan(bytes, maximumNesting))
        throw error(Category::invalidInput, text::notReadable, {{"issue", "decode"}});
    // Checked by hand: a major-1 document without "minor" loads, which the shared
    // envelope reader would refuse.
    Json document;
    try {
        document = Json::parse(bytes);
    } catch (const Json::exception&) {
        throw error(Category::invalidInput, text::notEnvelope);
    }
    const auto member = [&](const char* key) -> Json* {
        if (!document.is_object())
            return nullptr;
        const auto found = document.find(key);
        return found == document.end() ? nullptr : &*found;
    };
    const Json* kind = member("kind");
    const Json* version = member("schemaVersion");
    Json* payload = member("payload");
    if (!kind || !kind->is_string() || !version || !version->is_object() || !payload || !payload->is_object())
        throw error(Category::invalidInput, text::notEnvelope);
    std::int64_t major = 0;
    try {
        major = json::asInteger(version->at("major"));
    } catch (const std::exception&) {
        throw error(Category::invalidInput, text::notEnvelope);
    }
    // Comes before the check of the major, so a document of another kind is reported as such even
    // when its major is also too high.
    if (kind->get_ref<const std::string&>() != ProductionRecipe::documentKind)
        throw error(
            Category::invalidInput, text::unexpectedKind,
            {{"expectedKind", std::string(ProductionRecipe::documentKind)}, {"actualKind", kind->get<std::string>()}});
    if (major > 1)
        throw error(Category::invalidInput, text::newerSchema,
                    {{"issue", "newerVersion"}, {"major", std::to_string(major)}, {"supportedMajor", "1"}});

    // Empties only the payload; kind and version point at its sibling members and are read again
    // below.
    Json current = std::move(*payload);
    // Has to happen before the steps run, because migrateFromVersion0 would give a missing id a
    // random value and the recipe would change identity on each load.
    if (major == 0 && fileName && !current.contains("id"))
        current["id"] = fileIdentity(*fileName).upperCaseText();
    // Runs once per major still to climb: 0 takes one step, 1 takes none, and a negative major
    // finds no step in the table and is refused.
    for (std::int64_t step = major; step < 1; ++step) {
        const auto migration = table().find(step);
        if (migration == table().end())
            throw error(Category::invalidInput, text::noMigration,
                        {{"issue", "migration"}, {"major", std::to_string(step)}});
        current = migration->second(current);
    }

    std::int64_t minor = 0;
    if (major == 1)
        if (const auto found = version->find("minor"); found != version->end())
            try {
                minor = json::asInteger(*found);
            } catch (const std::exception&) {
                minor = 0;
            }
    // Read from the rebuilt value itself: its text would read back as the same value.
    const Json rebuilt{
        {"kind", *kind}, {"schemaVersion", {{"major", 1}, {"minor", minor}}}, {"payload", std::move(current)}};
    try {
        auto envelope = VersionedEnvelope<ProductionRecipe>::fromJson(rebuilt, ProductionRecipe::fromJson);
        return Migrated{std::move(envelope.payload), major != 1};
    } catch (const JsonDecodingError&) {
        throw error(Category::invalidInput, text::notReadable, {{"issue", "decode"}});
    } catch (const Json::exception&) {
        throw error(Category::invalidInput, text::notReadable, {{"issue", "decode"}});
    }
}

} // namespace recipeMigrations

RecipeStore::RecipeStore(std::filesystem::path folder, MoveToBin moveToBin)
    : folder_(std::move(folder)), moveToBin_(moveToBin ? std::move(moveToBin) : MoveToBin(platform::trash::moveToTrash))
{
}

std::string RecipeStore::readDocumentFile(const std::filesystem::path& path)
{
    std::optional<std::string> bytes = regularFileBytes(path, maximumDocumentBytes);
    if (!bytes)
        throw error(Category::invalidInput, text::fileNotReadable);
    return std::move(*bytes);
}

std::filesystem::path RecipeStore::fileOf(const Uuid& id) const { return folder_ / (id.lowerCaseText() + ".json"); }

// A file that cannot be read or migrated becomes a blocking issue and the load goes on, so one bad
// file does not hide the others.
RecipeStore::Loaded RecipeStore::loadAll() const
{
    Loaded loaded;
    struct Kept {
        // Position in loaded.recipes, which stays right because the list is only appended to or
        // replaced in place until the sort after the loop.
        std::size_t index;
        bool namedByIdentity;
    };
    std::map<Uuid, Kept> kept;
    for (const std::filesystem::path& file : documentFiles(folder_)) {
        const std::string name = file.filename().string();
        std::optional<recipeMigrations::Migrated> read;
        try {
            const std::optional<std::string> bytes = regularFileBytes(file);
            if (!bytes)
                throw error(Category::invalidInput, text::notReadable);
            read = recipeMigrations::migrate(*bytes, name);
        } catch (const EngineError& failure) {
            const auto issue = failure.context().find("issue");
            const bool newer = issue != failure.context().end() && issue->second == "newerVersion";
            loaded.issues.push_back(
                RecipeIssue{newer ? RecipeIssue::Kind::newerVersion : RecipeIssue::Kind::unreadable, name,
                            std::string(newer ? text::newerVersionIssue : text::unreadableIssue), true});
            continue;
        } catch (const std::exception&) {
            loaded.issues.push_back(
                RecipeIssue{RecipeIssue::Kind::unreadable, name, std::string(text::unreadableIssue), true});
            continue;
        }
        const Uuid id = read->recipe.id;
        const bool named = isNamedBy(file, id);
        const auto earlier = kept.find(id);
        if (earlier == kept.end()) {
            kept.emplace(id, Kept{loaded.recipes.size(), named});
            loaded.recipes.push_back(std::move(read->recipe));
            if (read->migrated)
                loaded.migrated.insert(id);
            continue;
        }
        // The file named by the identity wins: after a save, an older copy under
        // another name must not shadow the recipe just saved.
        bool replace = false;
        // When just one of the two files is named by the identity, it wins. Otherwise a file of
        // the current major beats a migrated one, and failing that the earlier stays: if a.json is
        // at major 0 and b.json at major 1, b.json replaces a.json.
        if (named != earlier->second.namedByIdentity)
            replace = named;
        else
            replace = loaded.migrated.contains(id) && !read->migrated;
        if (replace) {
            loaded.recipes[earlier->second.index] = std::move(read->recipe);
            earlier->second.namedByIdentity = named;
            if (read->migrated)
                loaded.migrated.insert(id);
            else
                loaded.migrated.erase(id);
        }
    }
    std::stable_sort(loaded.recipes.begin(), loaded.recipes.end(),
                     [](const ProductionRecipe& a, const ProductionRecipe& b) {
                         if (a.name != b.name)
                             return a.name < b.name;
                         return a.id.upperCaseText() < b.id.upperCaseText();
                     });
    return loaded;
}

// Puts the recipe's own file first when it exists, a place remove relies on. That file counts by
// its name alone, even when its content cannot be read; others count only when they migrate to
// this identity.
std::vector<std::filesystem::path> RecipeStore::filesOf(const Uuid& id) const
{
    std::vector<std::filesystem::path> files;
    const std::filesystem::path own = fileOf(id);
    if (pathExists(own))
        files.push_back(own);
    for (const std::filesystem::path& file : documentFiles(folder_)) {
        if (file == own)
            continue;
        try {
            const std::optional<std::string> bytes = regularFileBytes(file);
            // The file name goes along as in loadAll, so a version 0 file without an id matches
            // the identity it was loaded under.
            if (bytes && recipeMigrations::migrate(*bytes, file.filename().string()).recipe.id == id)
                files.push_back(file);
        } catch (const std::exception&) {
        }
    }
    return files;
}

void RecipeStore::save(const ProductionRecipe& recipe) const
{
    if (recipe.origin.isBuiltIn())
        throw error(Category::invalidRequest, text::builtInReadOnly, {{"issue", "builtIn"}});
    // Every write (a save, a rename, a duplicate, an import) gives the recipe a
    // name that shows as it is, so whatever the folder holds exports and imports again.
    recipeName::check(recipe.name);
    const std::string bytes = recipe.encodedDocument();
    // A file the folder's reading would refuse is never written: it would be saved but never load.
    if (bytes.size() > static_cast<std::size_t>(maximumStoredBytes))
        throw error(Category::invalidRequest, text::tooLarge, {{"issue", "tooLarge"}});
    std::filesystem::create_directories(folder_);
    const std::filesystem::path target = fileOf(recipe.id);
    // A file already there with a major above 1 is kept and the save refused, since replacing it
    // would lose what this code cannot read. A missing or unreadable file does not stop the save.
    if (const std::optional<std::string> existing = regularFileBytes(target))
        if (const auto major = schemaMajorOf(*existing); major && *major > 1)
            throw error(Category::invalidRequest, text::newerFile, {{"issue", "newerVersion"}});
    // Writes only the file named by the identity; copies of the recipe under other names stay, and
    // loadAll passes them over.
    writeAtomically(target, bytes);
}

// Moves each file found for the identity, since a readable copy left behind would bring the recipe
// back on the next load.
void RecipeStore::remove(const ProductionRecipe& recipe) const
{
    if (recipe.origin.isBuiltIn())
        throw error(Category::invalidRequest, text::builtInUndeletable, {{"issue", "builtIn"}});
    std::vector<std::filesystem::path> files = filesOf(recipe.id);
    if (files.empty())
        throw error(Category::invalidRequest, text::noLongerSaved, {{"issue", "missing"}});
    // The recipe's own file goes last, so a failure leaves it saved.
    if (files.front() == fileOf(recipe.id))
        std::rotate(files.begin(), files.begin() + 1, files.end());
    // With the own file and two copies, the order is now copy, copy, own. The first failure ends
    // the loop, and files moved before it are not brought back.
    for (const std::filesystem::path& file : files) {
        try {
            moveToBin_(file);
        } catch (const std::exception&) {
            throw error(Category::permissionDenied, text::binFailed, {{"issue", "delete"}});
        }
    }
}

std::pair<ProductionRecipe, std::vector<RecipeIssue>> RecipeStore::importRecipe(
    std::string_view bytes, ImportMode mode, const PresetRegistry& registry,
    const std::vector<EncoderDescriptor>& encoders) const
{
    // No file name is passed, so a version 0 document without an id gets a new random identity on
    // each import.
    ProductionRecipe recipe = recipeMigrations::migrate(bytes).recipe;
    recipeName::check(recipe.name);
    // Without this, save would refuse a document whose origin is built in.
    recipe.origin = ProductionRecipe::Origin::user();
    if (!filesOf(recipe.id).empty()) {
        if (mode == ImportMode::refuseIfExists)
            throw error(Category::invalidRequest, text::importConflict, {{"issue", "importConflict"}});
        // A new identity leaves the recipe already saved as it is, and the suffix tells the two
        // apart by name.
        recipe.id = Uuid::random();
        recipe.name += text::importedSuffix;
    }
    // Findings are handed back, not enforced: the recipe is saved even when one is blocking. They
    // are worked out after any change of identity and name, so they describe the recipe as saved.
    std::vector<RecipeIssue> issues = recipeValidator::validate(recipe, registry, encoders);
    save(recipe);
    return {std::move(recipe), std::move(issues)};
}

// Works for a built-in recipe as well, because the origin is changed before save looks at it. The
// new name is checked by save, which throws before writing if it is refused.
ProductionRecipe RecipeStore::saveCopy(const ProductionRecipe& recipe, std::string name) const
{
    ProductionRecipe copy = recipe;
    copy.id = Uuid::random();
    copy.origin = ProductionRecipe::Origin::user();
    copy.name = std::move(name);
    save(copy);
    return copy;
}

} // namespace veltrane
