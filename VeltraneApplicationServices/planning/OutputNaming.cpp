#include "VeltraneApplicationServices/planning/OutputNaming.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include <unicode/utf8.h>

#include "Platform/system/TextServices.h"
#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane::ExportPlanner {

namespace text = platform::textServices;

namespace {

constexpr std::int64_t maximumSuffixNumber = 99999;

bool isTrimmable(std::string_view character) { return character == " " || character == "."; }

bool isASCII(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Removes leading or trailing characters that are exactly a space or a full stop;
// a full stop carrying a combining mark is a different character and stays.
std::string trimmedEnds(std::string_view value, bool leading)
{
    const auto trimmableByte = [](char c) { return c == ' ' || c == '.'; };
    if (value.empty() || ((!leading || !trimmableByte(value.front())) && !trimmableByte(value.back())))
        return std::string(value);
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
        return std::string(value.substr(first, last - first));
    }
    const std::vector<std::size_t> bounds = text::characterBoundaries(value);
    std::size_t first = 0;
    std::size_t last = bounds.size() - 1;
    if (leading)
        while (first < last && isTrimmable(value.substr(bounds[first], bounds[first + 1] - bounds[first])))
            ++first;
    while (last > first && isTrimmable(value.substr(bounds[last - 1], bounds[last] - bounds[last - 1])))
        --last;
    return std::string(value.substr(bounds[first], bounds[last] - bounds[first]));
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
    std::string form(std::string_view value) const { return form(std::string(value)); }
    // The form of a text that is no longer needed, made in place where it is ASCII.
    std::string form(std::string&& value) const
    {
        if (!isASCII(value)) {
            std::string composed = text::nfc(value);
            return caseSensitive ? composed : text::caseFolded(composed);
        }
        if (!caseSensitive)
            for (char& c : value)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
        return std::move(value);
    }
    // The form of a relative path, built in one go.
    std::string pathForm(std::string_view folder, std::string_view fileName) const
    {
        std::string path;
        path.reserve(folder.size() + 1 + fileName.size());
        if (!folder.empty())
            path.append(folder).append("/");
        path.append(fileName);
        return form(std::move(path));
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

PlannedIssue collisionIssue(std::string_view rule, bool existing)
{
    return PlannedIssue{ExportIssueCode::duplicate,
                        true,
                        std::string(rule),
                        std::string(namingText::collisionRecovery),
                        {{"collision", existing ? "existingFile" : "plannedOutput"}}};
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

std::string sanitiseFileName(std::string_view value)
{
    std::string kept;
    if (isASCII(value)) {
        // ASCII has no format characters; its controls are 0–31 and 127.
        kept.reserve(value.size());
        for (char c : value) {
            if (c == '/' || c == ':' || c == '\\')
                kept += '-';
            else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
                kept += c;
        }
        return trimmedEnds(kept, true);
    }
    const std::string composed = text::nfc(value);
    kept.reserve(composed.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(composed.data());
    const auto length = static_cast<std::int64_t>(composed.size());
    for (std::int64_t i = 0; i < length;) {
        const std::int64_t start = i;
        UChar32 scalar = 0;
        U8_NEXT(bytes, i, length, scalar);
        if (scalar == '/' || scalar == ':' || scalar == '\\') {
            kept += '-';
            continue;
        }
        if (text::isControl(static_cast<char32_t>(scalar)))
            continue;
        if (text::isFormat(static_cast<char32_t>(scalar)) && scalar != 0x200C && scalar != 0x200D)
            continue;
        kept.append(composed, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    return trimmedEnds(kept, true);
}

std::string sanitiseWithFallback(std::string_view value, std::string_view fallback)
{
    std::string sanitised = sanitiseFileName(value);
    if (sanitised.empty())
        sanitised = sanitiseFileName(fallback);
    return sanitised.empty() ? "image" : sanitised;
}

std::string trimToByteBudget(std::string_view value, std::int64_t budget)
{
    return trimmedEnds(cutToBudget(value, budget), false);
}

std::string fitFileName(std::string_view base, std::string_view suffix, std::string_view extension,
                        std::int64_t maxNameBytes)
{
    const auto reserved = static_cast<std::int64_t>(suffix.size() + 1 + extension.size());
    std::string fitted = trimmedEnds(cutToBudget(base, maxNameBytes - reserved), false);
    if (fitted.empty())
        fitted = "image";
    fitted.append(suffix).append(".").append(extension);
    return fitted;
}

std::string relativePath(std::string_view folder, std::string_view fileName)
{
    return PlannedOutput::relativePathOf(folder, fileName);
}

struct OutputNamer::State {
    const ExportConfiguration& configuration;
    const std::optional<DestinationFacts>& facts;
    Comparison comparison;
    std::int64_t maxNameBytes;
    std::unordered_set<std::string> existing;
    std::unordered_set<std::string> sourcePaths;
    std::unordered_set<std::string> planned;
    // Within one plan the sets only grow, so a suffix number once refused for a
    // folder, base and extension stays refused: the search resumes where it stopped.
    std::unordered_map<std::string, std::int64_t> nextSuffix;
    // Per destination: its slug and its folder.
    std::unordered_map<const ResolvedDestination*, std::pair<std::string, std::string>> destinationNames;

    State(const ExportConfiguration& configuration, const std::optional<DestinationFacts>& facts)
        : configuration(configuration), facts(facts), comparison{facts ? facts->caseSensitive : false},
          maxNameBytes(facts ? facts->maxNameBytes : 255)
    {
    }

    // The absolute, lexically normal path an output would be published at.
    std::string outputPath(std::string_view folder, std::string_view fileName) const
    {
        const std::string& root = facts->folderPath;
        const std::string_view relativeStart = folder.empty() ? fileName : folder;
        if (relativeStart.empty() || relativeStart.front() == '/')
            return standardisedAbsolute((std::filesystem::path(root) / relativePath(folder, fileName)).string());
        // The text the library's join gives for a relative right-hand side.
        std::string joined;
        joined.reserve(root.size() + folder.size() + fileName.size() + 2);
        joined.append(root);
        if (!root.empty() && root.back() != '/')
            joined.push_back('/');
        if (!folder.empty())
            joined.append(folder).push_back('/');
        joined.append(fileName);
        if (isPlainAbsolute(joined))
            return joined;
        return standardisedAbsolute(joined);
    }

    void nameDraft(Draft& draft);
};

OutputNamer::OutputNamer(const ExportConfiguration& configuration, const std::optional<DestinationFacts>& facts,
                         const std::vector<SourceFacts>& sources, std::size_t expectedOutputs)
    : state_(std::make_unique<State>(configuration, facts))
{
    if (facts) {
        state_->existing.reserve(facts->existingRelativePaths.size());
        for (const std::string& path : facts->existingRelativePaths)
            state_->existing.insert(state_->comparison.form(path));
        state_->sourcePaths.reserve(sources.size());
        for (const SourceFacts& source : sources)
            state_->sourcePaths.insert(state_->comparison.form(standardisedAbsolute(source.path)));
    }
    state_->planned.reserve(expectedOutputs);
}

OutputNamer::~OutputNamer() = default;

void OutputNamer::name(Draft& draft) { state_->nameDraft(draft); }

void OutputNamer::State::nameDraft(Draft& draft)
{
    const SourceFacts& source = *draft.source;
    const ResolvedDestination& destination = *draft.destination;
    const std::string extension(preferredExtension(draft.format));
    auto [names, firstSeen] = destinationNames.try_emplace(&destination);
    if (firstSeen) {
        names->second.first = destinationSlug(destination);
        names->second.second = trimToByteBudget(sanitiseWithFallback(names->second.first, "destination"), maxNameBytes);
    }
    const std::string& slug = names->second.first;

    std::string folder;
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

    std::string name = configuration.naming;
    const PixelSize canvas = draft.geometry ? draft.geometry->canvasSize : PixelSize{0, 0};
    replaceAll(name, "{name}", source.baseName);
    replaceAll(name, "{destination}", slug);
    // Numbers are written only for tokens that are there.
    const auto replaceNumber = [&name](std::string_view token, std::int64_t value) {
        if (name.find(token) != std::string::npos)
            replaceAll(name, token, numberText::integer(value));
    };
    replaceNumber("{w}", canvas.width);
    replaceNumber("{h}", canvas.height);
    replaceNumber("{n}", source.sequence);
    replaceAll(name, "{format}", rawValue(draft.format));

    const std::string base = sanitiseWithFallback(name, source.baseName);
    std::string fileName;

    if (!draft.skipped) {
        // Only unique names search for a free number.
        const bool numbered = configuration.collisions == CollisionPolicy::unique;
        std::string searchKey;
        auto resume = nextSuffix.end();
        if (numbered) {
            searchKey.reserve(folder.size() + base.size() + extension.size() + 2);
            searchKey.append(folder).append(1, '\0').append(base).append(1, '\0').append(extension);
            resume = nextSuffix.find(searchKey);
        }
        std::string key;
        // A plain name refused once stays refused: go straight to the numbers.
        const bool knownTaken = numbered && resume != nextSuffix.end();
        bool inPlanned = knownTaken;
        bool inExisting = false;
        if (!knownTaken) {
            fileName = fitFileName(base, "", extension, maxNameBytes);
            key = comparison.pathForm(folder, fileName);
            inPlanned = planned.contains(key);
            inExisting = existing.contains(key);
        }
        if (inPlanned || inExisting) {
            switch (configuration.collisions) {
            case CollisionPolicy::unique: {
                if (resume == nextSuffix.end())
                    resume = nextSuffix.emplace(std::move(searchKey), 2).first;
                std::int64_t& number = resume->second;
                bool stillTaken = true;
                std::string suffix;
                for (; number <= maximumSuffixNumber; ++number) {
                    suffix.assign("-").append(numberText::integer(number));
                    fileName = fitFileName(base, suffix, extension, maxNameBytes);
                    key = comparison.pathForm(folder, fileName);
                    if (!planned.contains(key) && !existing.contains(key)) {
                        stillTaken = false;
                        break;
                    }
                }
                if (stillTaken) {
                    // Every number is taken: the last candidate stands, and the
                    // output cannot be published under it.
                    number = maximumSuffixNumber;
                    fileName =
                        fitFileName(base, "-" + numberText::integer(maximumSuffixNumber), extension, maxNameBytes);
                    key = comparison.pathForm(folder, fileName);
                    const bool takenOnDisk = existing.contains(key);
                    draft.issues.push_back(collisionIssue(takenOnDisk ? namingText::existingCollisionRule
                                                                      : namingText::plannedCollisionRule,
                                                          takenOnDisk));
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

        if (facts) {
            if (sourcePaths.contains(comparison.form(outputPath(folder, fileName))))
                draft.issues.push_back(PlannedIssue{ExportIssueCode::duplicate,
                                                    true,
                                                    std::string(namingText::sourceCollisionRule),
                                                    std::string(namingText::sourceCollisionRecovery),
                                                    {{"collision", "source"}}});
        }
        if (!draft.collisionSkipped)
            planned.insert(std::move(key));
    } else {
        fileName = fitFileName(base, "", extension, maxNameBytes);
    }
    draft.folder = std::move(folder);
    draft.fileName = std::move(fileName);
}

void nameOutputs(std::vector<Draft>& drafts, const ExportConfiguration& configuration,
                 const std::optional<DestinationFacts>& facts, const std::vector<SourceFacts>& sources)
{
    OutputNamer namer(configuration, facts, sources, drafts.size());
    for (Draft& draft : drafts)
        namer.name(draft);
}

} // namespace veltrane::ExportPlanner
