#include "VeltraneApplicationServices/planning/OutputNaming.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <unicode/utf8.h>

#include "Platform/system/TextServices.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/TextSet.h"

namespace veltrane::exportPlanner {

namespace text = platform::textServices;

namespace {

constexpr std::int64_t maximumSuffixNumber = 99999;

// The marks of a taken name.
constexpr std::uint8_t onDisk = TextSet::firstMark;
constexpr std::uint8_t planned = TextSet::secondMark;

bool isTrimmable(std::string_view character) { return character == " " || character == "."; }

bool isASCII(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Removes leading or trailing characters that are exactly a space or a full stop;
// a full stop carrying a combining mark is a different character and stays. The
// result is a part of the argument.
std::string_view trimmedEnds(std::string_view value, bool leading)
{
    const auto trimmableByte = [](char c) { return c == ' ' || c == '.'; };
    if (value.empty() || ((!leading || !trimmableByte(value.front())) && !trimmableByte(value.back())))
        return value;
    if (isASCII(value)) {
        // Every ASCII byte but CR LF is a character of its own, and neither of
        // those is trimmed.
        std::size_t first = 0;
        std::size_t last = value.size();
        if (leading)
            while (first < last && trimmableByte(value[first]))
                ++first;
        while (last > first && trimmableByte(value[last - 1]))
            --last;
        return value.substr(first, last - first);
    }
    const std::vector<std::size_t> bounds = text::characterBoundaries(value);
    std::size_t first = 0;
    std::size_t last = bounds.size() - 1;
    if (leading)
        while (first < last && isTrimmable(value.substr(bounds[first], bounds[first + 1] - bounds[first])))
            ++first;
    while (last > first && isTrimmable(value.substr(bounds[last - 1], bounds[last] - bounds[last - 1])))
        --last;
    return value.substr(bounds[first], bounds[last] - bounds[first]);
}

// The longest prefix of whole characters that fits the budget.
std::string_view cutToBudget(std::string_view value, std::int64_t budget)
{
    if (budget < 0)
        budget = 0;
    if (static_cast<std::int64_t>(value.size()) <= budget)
        return value;
    const std::vector<std::size_t> bounds = text::characterBoundaries(value);
    std::size_t end = 0;
    for (std::size_t bound : bounds) {
        if (static_cast<std::int64_t>(bound) > budget)
            break;
        end = bound;
    }
    return value.substr(0, end);
}

void replaceAll(std::string& subject, std::string_view token, std::string_view value)
{
    for (std::size_t at = subject.find(token); at != std::string::npos; at = subject.find(token, at + value.size()))
        subject.replace(at, token.size(), value);
}

struct Comparison {
    bool caseSensitive = false;
    std::string form(std::string_view value) const
    {
        std::string formed(value);
        formInPlace(formed);
        return formed;
    }
    // Replaces a text by its form, in place where it is ASCII.
    void formInPlace(std::string& value) const
    {
        if (!isASCII(value)) {
            std::string composed = text::nfc(value);
            value = caseSensitive ? std::move(composed) : text::caseFolded(composed);
            return;
        }
        if (!caseSensitive)
            for (char& c : value)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
    }
    // The form of a relative path, written into the buffer.
    void pathForm(std::string& formed, std::string_view folder, std::string_view fileName) const
    {
        formed.clear();
        if (!folder.empty())
            formed.append(folder).append("/");
        formed.append(fileName);
        formInPlace(formed);
    }
};

// Whether lexical normalisation leaves an absolute path as it is: no empty, "."
// or ".." component and no trailing separator.
bool isPlainAbsolute(std::string_view path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string standardisedAbsolute(const std::string& path)
{
    // Most paths are already in this form; the library's way costs a parse and
    // several allocations per path, and there is one path per output.
    if (isPlainAbsolute(path))
        return path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    if (error)
        absolute = std::filesystem::path(path);
    return absolute.lexically_normal().string();
}

// The rule is one of the constant sentences of namingText.
// The text before a path's last separator; comparison forms keep separators where
// they are, so the folder of a path's form is the form of its folder.
std::string_view folderOf(std::string_view path)
{
    const std::size_t separator = path.rfind('/');
    return separator == std::string_view::npos ? std::string_view() : path.substr(0, separator);
}

PlannedIssue collisionIssue(std::string_view rule, bool existing)
{
    return PlannedIssue{ExportIssueCode::duplicate,
                        true,
                        SharedText::constant(rule),
                        SharedText::constant(namingText::collisionRecovery),
                        {{"collision", existing ? "existingFile" : "plannedOutput"}}};
}

enum class PatternToken { name, destination, width, height, sequence, format, end };

// Text of the pattern, then the token after it (end after the last text).
struct PatternPiece {
    std::string_view literal;
    PatternToken token = PatternToken::end;
};

// The pattern in pieces, or none when a brace in it opens no token.
std::optional<std::vector<PatternPiece>> piecesOf(std::string_view pattern)
{
    static constexpr std::array<std::pair<std::string_view, PatternToken>, 6> tokens{{
        {"{name}", PatternToken::name},
        {"{destination}", PatternToken::destination},
        {"{w}", PatternToken::width},
        {"{h}", PatternToken::height},
        {"{n}", PatternToken::sequence},
        {"{format}", PatternToken::format},
    }};
    std::vector<PatternPiece> pieces;
    std::size_t start = 0;
    for (std::size_t open = pattern.find('{'); open != std::string_view::npos; open = pattern.find('{', start)) {
        const auto token = std::find_if(tokens.begin(), tokens.end(), [&](const auto& known) {
            return pattern.substr(open, known.first.size()) == known.first;
        });
        if (token == tokens.end())
            return std::nullopt;
        pieces.push_back(PatternPiece{pattern.substr(start, open - start), token->second});
        start = open + token->first.size();
    }
    pieces.push_back(PatternPiece{pattern.substr(start), PatternToken::end});
    return pieces;
}

} // namespace

const std::set<std::string, std::less<>>& knownNamingTokens()
{
    static const std::set<std::string, std::less<>> tokens{"name", "destination", "w", "h", "n", "format"};
    return tokens;
}

std::vector<std::string> parseNamingPattern(std::string_view pattern)
{
    std::vector<std::string> unknown;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = pattern.find('{', at);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = pattern.find('}', open + 1);
        if (close == std::string_view::npos)
            break;
        const std::string_view token = pattern.substr(open + 1, close - open - 1);
        if (!knownNamingTokens().contains(token))
            unknown.emplace_back(token);
        at = close + 1;
    }
    return unknown;
}

std::string destinationSlug(const ResolvedDestination& destination)
{
    // After folding, every character but a lone ASCII letter or digit separates
    // pieces: a letter beyond ASCII, and a character of more than one scalar, too.
    const std::string foldedName = text::folded(destination.name);
    const std::vector<std::size_t> bounds = text::characterBoundaries(foldedName);
    std::string slug;
    bool pendingHyphen = false;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::string_view character = std::string_view(foldedName).substr(bounds[i], bounds[i + 1] - bounds[i]);
        const char c = character.front();
        const bool keep = character.size() == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        if (!keep) {
            pendingHyphen = !slug.empty();
            continue;
        }
        if (pendingHyphen)
            slug += '-';
        pendingHyphen = false;
        slug += c;
    }
    return slug.empty() ? "destination" : slug;
}

namespace {

// The sanitised text, written into the buffer. A run of control characters
// becomes one space: a line break or a tab parted two words ("bison⏎second
// line" is "bison second line", never "bisonsecond line").
void sanitiseInto(std::string& kept, std::string_view value)
{
    kept.clear();
    bool afterControl = false;
    const auto control = [&] {
        if (!afterControl)
            kept += ' ';
        afterControl = true;
    };
    if (isASCII(value)) {
        // ASCII has no format characters; its controls are 0–31 and 127.
        for (char c : value) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                control();
                continue;
            }
            afterControl = false;
            kept += c == '/' || c == ':' || c == '\\' ? '-' : c;
        }
    } else {
        const std::string composed = text::nfc(value);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(composed.data());
        const auto length = static_cast<std::int64_t>(composed.size());
        for (std::int64_t i = 0; i < length;) {
            const std::int64_t start = i;
            UChar32 scalar = 0;
            U8_NEXT(bytes, i, length, scalar);
            if (text::isControl(static_cast<char32_t>(scalar))) {
                control();
                continue;
            }
            if (text::isFormat(static_cast<char32_t>(scalar)) && scalar != 0x200C && scalar != 0x200D)
                continue;
            afterControl = false;
            if (scalar == '/' || scalar == ':' || scalar == '\\') {
                kept += '-';
                continue;
            }
            kept.append(composed, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    const std::string_view trimmed = trimmedEnds(kept, true);
    const auto front = static_cast<std::size_t>(trimmed.data() - kept.data());
    kept.resize(front + trimmed.size());
    kept.erase(0, front);
}

// sanitiseWithFallback, written into the buffer.
void sanitiseWithFallbackInto(std::string& sanitised, std::string_view value, std::string_view fallback)
{
    sanitiseInto(sanitised, value);
    if (sanitised.empty())
        sanitiseInto(sanitised, fallback);
    if (sanitised.empty())
        sanitised = "image";
}

} // namespace

std::string sanitiseFileName(std::string_view value)
{
    std::string kept;
    sanitiseInto(kept, value);
    return kept;
}

std::string sanitiseWithFallback(std::string_view value, std::string_view fallback)
{
    std::string sanitised;
    sanitiseWithFallbackInto(sanitised, value, fallback);
    return sanitised;
}

std::string trimToByteBudget(std::string_view value, std::int64_t budget)
{
    return std::string(trimmedEnds(cutToBudget(value, budget), false));
}

namespace {

// fitFileName, written into the buffer.
void fitFileNameInto(std::string& fitted, std::string_view base, std::string_view suffix, std::string_view extension,
                     std::int64_t maxNameBytes)
{
    const auto reserved = static_cast<std::int64_t>(suffix.size() + 1 + extension.size());
    std::string_view kept = trimmedEnds(cutToBudget(base, maxNameBytes - reserved), false);
    if (kept.empty())
        kept = "image";
    fitted.assign(kept).append(suffix).append(".").append(extension);
}

} // namespace

std::string fitFileName(std::string_view base, std::string_view suffix, std::string_view extension,
                        std::int64_t maxNameBytes)
{
    std::string fitted;
    fitFileNameInto(fitted, base, suffix, extension, maxNameBytes);
    return fitted;
}

std::string relativePath(std::string_view folder, std::string_view fileName)
{
    return PlannedOutput::relativePathOf(folder, fileName);
}

namespace {

// Room for the names in the folder and for as many again per output as one of them
// takes on average: a guess that saves copying the names as the set grows.
std::size_t takenNameBytes(const std::optional<DestinationFacts>& facts, std::size_t expectedOutputs)
{
    constexpr std::size_t typicalName = 48;
    if (!facts || facts->existingRelativePaths.empty())
        return expectedOutputs * typicalName;
    std::size_t bytes = 0;
    for (const std::string& path : facts->existingRelativePaths)
        bytes += path.size();
    return bytes + expectedOutputs * (bytes / facts->existingRelativePaths.size() + 1);
}

} // namespace

struct OutputNamer::State {
    const ExportConfiguration& configuration;
    const std::optional<DestinationFacts>& facts;
    Comparison comparison;
    std::int64_t maxNameBytes;
    // The comparison forms of names taken: by items already in the folder, marked
    // onDisk, and by outputs named so far, marked planned. One lookup answers both.
    TextSet takenNames;
    const std::vector<SourceFacts>& sources;
    // The forms of the sources' paths, made when an output first lands in a source's
    // folder: most exports go elsewhere.
    std::optional<TextSet> sourcePaths;
    // The folders of those paths: few, so asked first, and a path outside them needs
    // no lookup among the paths.
    TextSet sourceFolders;
    // Within one plan the sets only grow, so a suffix number once refused for a
    // folder, base and extension stays refused: the search resumes where it stopped.
    std::unordered_map<std::string, std::int64_t> nextSuffix;
    // Per destination: its slug and its folder.
    std::unordered_map<const ResolvedDestination*, std::pair<std::string, SharedText>> destinationNames;
    // The naming pattern as text between tokens, when every brace in it opens one.
    std::optional<std::vector<PatternPiece>> patternPieces;
    // The last folder asked about, and whether outputs in it could replace a source.
    std::string lastFolder;
    bool lastFolderChecked = false;
    bool lastFolderHoldsSources = false;
    // Buffers reused from one output to the next.
    std::string name;
    std::string base;
    std::string key;
    std::string searchKey;
    std::string path;

    State(const ExportConfiguration& configuration, const std::optional<DestinationFacts>& facts,
          const std::vector<SourceFacts>& sources, std::size_t expectedOutputs)
        : configuration(configuration), facts(facts), comparison{facts ? facts->caseSensitive : false},
          maxNameBytes(facts ? facts->maxNameBytes : 255),
          takenNames((facts ? facts->existingRelativePaths.size() : 0) + expectedOutputs,
                     takenNameBytes(facts, expectedOutputs)),
          sources(sources), patternPieces(piecesOf(configuration.naming))
    {
    }

    // The comparison form of the absolute, lexically normal path of a source.
    void sourcePathForm(std::string& formed, const SourceFacts& source) const
    {
        if (isPlainAbsolute(source.path))
            formed.assign(source.path);
        else
            formed = standardisedAbsolute(source.path);
        comparison.formInPlace(formed);
    }

    bool isSourcePath(std::string_view formed)
    {
        if (!sourcePaths) {
            sourcePaths.emplace(sources.size());
            std::string form;
            for (const SourceFacts& source : sources) {
                sourcePathForm(form, source);
                sourcePaths->insert(form);
            }
        }
        return sourcePaths->contains(formed);
    }

    // The absolute, lexically normal path an output would be published at, written
    // into the buffer.
    void outputPath(std::string& joined, std::string_view folder, std::string_view fileName) const
    {
        const std::string& root = facts->folderPath;
        const std::string_view relativeStart = folder.empty() ? fileName : folder;
        if (relativeStart.empty() || relativeStart.front() == '/') {
            joined = standardisedAbsolute((std::filesystem::path(root) / relativePath(folder, fileName)).string());
            return;
        }
        // The text the library's join gives for a relative right-hand side.
        joined.assign(root);
        if (!root.empty() && root.back() != '/')
            joined.push_back('/');
        if (!folder.empty())
            joined.append(folder).push_back('/');
        joined.append(fileName);
        if (!isPlainAbsolute(joined))
            joined = standardisedAbsolute(joined);
    }

    // Whether an output in the folder could replace a source: only when the form of
    // the folder it lands in is a source's folder. Outputs come a source or a
    // destination at a time, so the answer for the last folder is kept.
    bool folderHoldsSources(std::string_view folder)
    {
        if (lastFolderChecked && folder == lastFolder)
            return lastFolderHoldsSources;
        // Every file name lands where any other does: names hold no separator and are
        // never "." or "..", and forms keep separators in place.
        outputPath(path, folder, "x");
        comparison.formInPlace(path);
        lastFolder.assign(folder);
        lastFolderChecked = true;
        lastFolderHoldsSources = sourceFolders.contains(folderOf(path));
        return lastFolderHoldsSources;
    }

    // The pattern with each token replaced in turn, the tokens in values included.
    void replaceTokens(const SourceFacts& source, std::string_view slug, PixelSize canvas, ImageFormat format)
    {
        name.assign(configuration.naming);
        replaceAll(name, "{name}", source.baseName);
        replaceAll(name, "{destination}", slug);
        // Numbers are written only for tokens that are there.
        const auto replaceNumber = [this](std::string_view token, std::int64_t value) {
            if (name.find(token) != std::string::npos)
                replaceAll(name, token, numberText::integer(value));
        };
        replaceNumber("{w}", canvas.width);
        replaceNumber("{h}", canvas.height);
        replaceNumber("{n}", source.sequence);
        replaceAll(name, "{format}", rawValue(format));
    }

    // The same name written in one pass over the pattern's pieces. Only when every
    // brace of the pattern opens a token and the base name holds none: then no value
    // can form a token, and replacing in turn gives this name.
    void writeName(const SourceFacts& source, std::string_view slug, PixelSize canvas, ImageFormat format)
    {
        name.clear();
        for (const PatternPiece& piece : *patternPieces) {
            name.append(piece.literal);
            switch (piece.token) {
            case PatternToken::name:
                name.append(source.baseName);
                break;
            case PatternToken::destination:
                name.append(slug);
                break;
            case PatternToken::width:
                name.append(numberText::integer(canvas.width));
                break;
            case PatternToken::height:
                name.append(numberText::integer(canvas.height));
                break;
            case PatternToken::sequence:
                name.append(numberText::integer(source.sequence));
                break;
            case PatternToken::format:
                name.append(rawValue(format));
                break;
            case PatternToken::end:
                break;
            }
        }
    }

    // Naming is split in two so that a caller can do other work while the table slot
    // of the first-choice name is fetched: the first part writes the folder, the name
    // and its comparison form; the second settles collisions and takes the name.
    void proposeName(Draft& draft);
    void settleName(Draft& draft);

    // Carried from the first part to the second.
    bool numbered = false;
    bool knownTaken = false;
    std::unordered_map<std::string, std::int64_t>::iterator resume;
    std::uint64_t keyHash = 0;
};

OutputNamer::OutputNamer(const ExportConfiguration& configuration, const std::optional<DestinationFacts>& facts,
                         const std::vector<SourceFacts>& sources, std::size_t expectedOutputs)
    : state_(std::make_unique<State>(configuration, facts, sources, expectedOutputs))
{
    if (facts) {
        std::string& formed = state_->key;
        for (const std::string& path : facts->existingRelativePaths) {
            formed.assign(path);
            state_->comparison.formInPlace(formed);
            state_->takenNames.insert(formed, TextSet::hashOf(formed), onDisk);
        }
        for (const SourceFacts& source : sources) {
            state_->sourcePathForm(formed, source);
            state_->sourceFolders.insert(folderOf(formed));
        }
    }
}

OutputNamer::~OutputNamer() = default;

void OutputNamer::name(Draft& draft)
{
    state_->proposeName(draft);
    state_->settleName(draft);
}

void OutputNamer::propose(Draft& draft) { state_->proposeName(draft); }

void OutputNamer::settle(Draft& draft) { state_->settleName(draft); }

void OutputNamer::State::proposeName(Draft& draft)
{
    const SourceFacts& source = *draft.source;
    const ResolvedDestination& destination = *draft.destination;
    const std::string_view extension = preferredExtension(draft.format);
    auto [names, firstSeen] = destinationNames.try_emplace(&destination);
    if (firstSeen) {
        names->second.first = destinationSlug(destination);
        names->second.second = trimToByteBudget(sanitiseWithFallback(names->second.first, "destination"), maxNameBytes);
    }
    const std::string& slug = names->second.first;

    SharedText folder;
    switch (configuration.folders) {
    case FolderOrganisation::perDestination:
        folder = names->second.second;
        break;
    case FolderOrganisation::perSource:
        folder = trimToByteBudget(sanitiseWithFallback(source.baseName, "source"), maxNameBytes);
        break;
    case FolderOrganisation::single:
        break;
    }

    const PixelSize canvas = draft.geometry ? draft.geometry->canvasSize : PixelSize{0, 0};
    if (patternPieces && source.baseName.find('{') == std::string::npos)
        writeName(source, slug, canvas, draft.format);
    else
        replaceTokens(source, slug, canvas, draft.format);

    sanitiseWithFallbackInto(base, name, source.baseName);
    // Written in place: a draft reused from one output to the next keeps its room.
    std::string& fileName = draft.fileName;
    draft.folder = std::move(folder);

    if (draft.skipped) {
        fitFileNameInto(fileName, base, "", extension, maxNameBytes);
        return;
    }
    // Only unique names search for a free number.
    numbered = configuration.collisions == CollisionPolicy::unique;
    resume = nextSuffix.end();
    if (numbered) {
        searchKey.assign(draft.folder).append(1, '\0').append(base).append(1, '\0').append(extension);
        resume = nextSuffix.find(searchKey);
    }
    // The key's hash, computed once for the sets it is looked up in.
    keyHash = 0;
    // A plain name refused once stays refused: go straight to the numbers.
    knownTaken = numbered && resume != nextSuffix.end();
    if (!knownTaken) {
        fitFileNameInto(fileName, base, "", extension, maxNameBytes);
        comparison.pathForm(key, draft.folder, fileName);
        keyHash = TextSet::hashOf(key);
        takenNames.prefetch(keyHash);
    }
}

void OutputNamer::State::settleName(Draft& draft)
{
    if (draft.skipped)
        return;
    const std::string_view extension = preferredExtension(draft.format);
    const SharedText& folder = draft.folder;
    std::string& fileName = draft.fileName;
    bool inPlanned = knownTaken;
    bool inExisting = false;
    if (!knownTaken) {
        const std::uint8_t marks = takenNames.marksOf(key, keyHash);
        inPlanned = (marks & planned) != 0;
        inExisting = (marks & onDisk) != 0;
    }
    if (inPlanned || inExisting) {
        switch (configuration.collisions) {
        case CollisionPolicy::unique: {
            if (resume == nextSuffix.end())
                resume = nextSuffix.emplace(searchKey, 2).first;
            std::int64_t& number = resume->second;
            bool stillTaken = true;
            std::string suffix;
            for (; number <= maximumSuffixNumber; ++number) {
                suffix.assign("-").append(numberText::integer(number));
                fitFileNameInto(fileName, base, suffix, extension, maxNameBytes);
                comparison.pathForm(key, folder, fileName);
                keyHash = TextSet::hashOf(key);
                if (!takenNames.contains(key, keyHash)) {
                    stillTaken = false;
                    break;
                }
            }
            if (stillTaken) {
                // Every number is taken: the last candidate stands, and the
                // output cannot be published under it.
                number = maximumSuffixNumber;
                fitFileNameInto(fileName, base, "-" + numberText::integer(maximumSuffixNumber), extension,
                                maxNameBytes);
                comparison.pathForm(key, folder, fileName);
                keyHash = TextSet::hashOf(key);
                const bool takenOnDisk = (takenNames.marksOf(key, keyHash) & onDisk) != 0;
                draft.issues.push_back(collisionIssue(
                    takenOnDisk ? namingText::existingCollisionRule : namingText::plannedCollisionRule, takenOnDisk));
            } else {
                ++number;
            }
            break;
        }
        case CollisionPolicy::skip:
            if (!inPlanned)
                draft.collisionSkipped = true;
            else
                draft.issues.push_back(collisionIssue(
                    inExisting ? namingText::existingCollisionRule : namingText::plannedCollisionRule, inExisting));
            break;
        case CollisionPolicy::replace:
            draft.issues.push_back(collisionIssue(
                inExisting ? namingText::replaceRefusalRule : namingText::plannedCollisionRule, inExisting));
            break;
        }
    }

    if (facts && folderHoldsSources(folder)) {
        outputPath(path, folder, fileName);
        comparison.formInPlace(path);
        if (isSourcePath(path))
            draft.issues.push_back(PlannedIssue{ExportIssueCode::duplicate,
                                                true,
                                                SharedText::constant(namingText::sourceCollisionRule),
                                                SharedText::constant(namingText::sourceCollisionRecovery),
                                                {{"collision", "source"}}});
    }
    if (!draft.collisionSkipped)
        takenNames.insert(key, keyHash, planned);
}

void nameOutputs(std::vector<Draft>& drafts, const ExportConfiguration& configuration,
                 const std::optional<DestinationFacts>& facts, const std::vector<SourceFacts>& sources)
{
    OutputNamer namer(configuration, facts, sources, drafts.size());
    for (Draft& draft : drafts)
        namer.name(draft);
}

} // namespace veltrane::exportPlanner
