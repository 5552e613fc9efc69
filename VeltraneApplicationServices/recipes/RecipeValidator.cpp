/*
 * Judges a recipe against the preset registry and the encoders at hand, and returns its findings
 * as values. validate goes through the configuration rule by rule and marks each finding as
 * blocking or not. configurationFor drops the presets that the registry lacks, runs validate on
 * the untouched recipe and folds its missing-preset findings into one notice that does not block.
 * portabilityFindings stands apart: it works on the raw document bytes and needs no recipe.
 */
#include "VeltraneApplicationServices/recipes/RecipeValidator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "VeltraneApplicationServices/planning/OutputNaming.h"
#include "VeltraneApplicationServices/planning/ResolvedDestination.h"

namespace veltrane::recipeValidator {

namespace {

// White space at the ends of a pattern: the tab and the Unicode space separators;
// line breaks are not white space here.
bool isSpaceSeparatorAt(std::string_view text, std::size_t at, std::size_t& length)
{
    // In UTF-8 these take one to three bytes each, and none is the start of another, so the order
    // of the search does not matter.
    static constexpr std::string_view separators[] = {"\t",     " ",      "\u00A0", "\u1680", "\u2000", "\u2001",
                                                      "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                                      "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
    for (const std::string_view separator : separators)
        if (text.substr(at).starts_with(separator)) {
            // A length in bytes, not characters, and written only on a match; the caller sets it
            // to 0 beforehand.
            length = separator.size();
            return true;
        }
    return false;
}

bool isBlank(std::string_view text)
{
    // Each step is the byte length of the separator found, so the position stays on a character
    // boundary: a space and then U+00A0 move it from 0 to 1 to 3. Empty text skips the loop and
    // counts as blank.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        if (!isSpaceSeparatorAt(text, at, length))
            return false;
        at += length;
    }
    return true;
}

std::string upperName(ImageFormat format)
{
    // Only the letters a to z are changed, by arithmetic, so the text in a message does not depend
    // on the locale.
    std::string name(rawValue(format));
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// Two conditions must hold: the planner lists the format as an output, and at least one encoder
// describes it. With no encoders, every format is unavailable.
bool canProduce(ImageFormat format, const std::vector<EncoderDescriptor>& encoders)
{
    const auto& formats = exportPlanner::outputFormats();
    if (std::find(formats.begin(), formats.end(), format) == formats.end())
        return false;
    return std::any_of(encoders.begin(), encoders.end(),
                       [format](const EncoderDescriptor& d) { return d.format == format; });
}

// Inclusive limit for each side of an exact custom size: 65535 passes, 65536 is reported.
constexpr std::int64_t maxDimension = 65535;

} // namespace

// A finding does not end the check, so one call reports the problems of all rules together. Only
// the retired-preset and newer-version findings are not blocking.
std::vector<RecipeIssue> validate(const ProductionRecipe& recipe, const PresetRegistry& registry,
                                  const std::vector<EncoderDescriptor>& encoders)
{
    using K = RecipeIssue::Kind;
    std::vector<RecipeIssue> issues;
    auto add = [&](K kind, std::string message, bool blocking) {
        issues.push_back(RecipeIssue{kind, recipe.name, std::move(message), blocking});
    };
    const ExportConfiguration& configuration = recipe.configuration;

    if (configuration.destinations.empty())
        add(K::noDestinations, std::string(recipeText::noDestinations), true);
    for (const DestinationReference& reference : configuration.destinations) {
        const auto* preset = reference.presetValue();
        if (!preset)
            continue;
        const std::optional<DestinationPreset> found = registry.resolvedDestination(preset->id, preset->version);
        if (!found) {
            // Blocking here; configurationFor later replaces it with a notice. The loop must move
            // on at once, because the code below dereferences the preset that was not found.
            add(K::presetMissing, std::string(recipeText::presetMissing), true);
            continue;
        }
        if (found->retired)
            add(K::presetRetired, std::string(recipeText::presetRetired), false);
        // Independent of the retired check, so one destination can get both notices. Version 1
        // with a latest version of 3 is reported; an empty answer from the registry is not.
        if (const auto latest = registry.latestVersion(preset->id); latest && *latest > preset->version)
            add(K::presetUpdateAvailable, std::string(recipeText::presetUpdate), false);
    }

    if (isBlank(configuration.naming))
        add(K::namingPattern, std::string(recipeText::emptyPattern), true);
    if (const std::vector<std::string> unknown = exportPlanner::parseNamingPattern(configuration.naming);
        !unknown.empty()) {
        std::string message(recipeText::unknownTokens);
        // The comma goes before each token but the first, and the full stop is added at the end:
        // tokens x and y end the message with "x, y.".
        for (std::size_t i = 0; i < unknown.size(); ++i)
            message += (i ? ", " : "") + unknown[i];
        add(K::namingPattern, message + ".", true);
    }

    // The fixed format comes first, then those that custom destinations set for themselves.
    // Repeats are kept, so an unavailable format named twice is reported twice.
    std::vector<ImageFormat> formats;
    if (const auto* fixed = std::get_if<FormatPolicy::Fixed>(&configuration.format.value))
        formats.push_back(fixed->format);
    for (const DestinationReference& reference : configuration.destinations)
        if (const auto* custom = reference.customValue(); custom && custom->format)
            formats.push_back(*custom->format);
    for (const ImageFormat format : formats)
        if (!canProduce(format, encoders))
            add(K::formatUnavailable, upperName(format) + std::string(recipeText::formatUnavailable), true);

    if (const auto* target = std::get_if<OptimisationPolicy::TargetSize>(&configuration.optimisation.value);
        target && target->bytes <= 0)
        add(K::outOfRange, std::string(recipeText::targetSize), true);
    // The range is written as a negated condition so that NaN, for which both comparisons are
    // false, is reported too. 1 passes, 0 does not.
    if (const auto* fixed = std::get_if<OptimisationPolicy::FixedQuality>(&configuration.optimisation.value);
        fixed && !(fixed->quality > 0 && fixed->quality <= 1))
        add(K::outOfRange, std::string(recipeText::quality), true);

    if (configuration.byteLimit && *configuration.byteLimit <= 0)
        add(K::outOfRange, std::string(recipeText::byteLimit), true);
    // Each limit is optional and checked only when set. Two bad limits still give one finding.
    if (const auto& limit = configuration.packageLimit;
        limit && ((limit->maxFiles && *limit->maxFiles <= 0) || (limit->maxTotalBytes && *limit->maxTotalBytes <= 0)))
        add(K::outOfRange, std::string(recipeText::packageLimits), true);

    for (const DestinationReference& reference : configuration.destinations) {
        const auto* custom = reference.customValue();
        if (!custom)
            continue;
        if (const auto* exact = std::get_if<CustomDestination::Size::Exact>(&custom->size.value)) {
            const auto inRange = [](std::int64_t side) { return side >= 1 && side <= maxDimension; };
            if (!inRange(exact->width) || !inRange(exact->height))
                add(K::outOfRange, std::string(recipeText::customSize), true);
        } else if (const auto* bounded = std::get_if<CustomDestination::Size::Bounded>(&custom->size.value)) {
            // At least one bound is required, and each one given must be positive: a width of 2400
            // without a height passes, while no bounds at all or a width of 0 is reported.
            if ((!bounded->maxWidth && !bounded->maxHeight) || (bounded->maxWidth && *bounded->maxWidth <= 0) ||
                (bounded->maxHeight && *bounded->maxHeight <= 0))
                add(K::outOfRange, std::string(recipeText::customBounds), true);
        }
        // Outside the branches on size, so the byte limit is checked for every kind of custom
        // destination.
        if (custom->maxBytes && *custom->maxBytes <= 0)
            add(K::outOfRange, std::string(recipeText::customBytes), true);
    }

    if (configuration.flattenBackground && !configuration.flattenBackground->isValid())
        add(K::outOfRange, std::string(recipeText::flattenColour), true);
    return issues;
}

std::pair<ExportConfiguration, std::vector<RecipeIssue>> configurationFor(
    const ProductionRecipe& recipe, const PresetRegistry& registry, const std::vector<EncoderDescriptor>& encoders)
{
    ExportConfiguration usable = recipe.configuration;
    // The copy keeps every other setting; the list is then refilled in the recipe's order. Custom
    // destinations and retired presets that the registry still resolves stay in it.
    usable.destinations.clear();
    std::int64_t leftOut = 0;
    for (const DestinationReference& reference : recipe.configuration.destinations) {
        const auto* preset = reference.presetValue();
        if (preset && !registry.resolvedDestination(preset->id, preset->version))
            ++leftOut;
        else
            usable.destinations.push_back(reference);
    }
    // The recipe as written is checked, not the reduced copy, so noDestinations still means that
    // the recipe itself names none.
    std::vector<RecipeIssue> issues = validate(recipe, registry, encoders);
    if (leftOut > 0) {
        // The blocking findings, one per missing preset, give way to a single notice that does not
        // block and comes last. With three presets missing, three findings go and one text
        // starting with "3 destinations" is added.
        std::erase_if(issues, [](const RecipeIssue& i) { return i.kind == RecipeIssue::Kind::presetMissing; });
        issues.push_back(RecipeIssue{RecipeIssue::Kind::presetMissing, recipe.name,
                                     leftOut == 1 ? std::string(recipeText::oneLeftOut)
                                                  : std::to_string(leftOut) + std::string(recipeText::manyLeftOut),
                                     false});
    }
    return {std::move(usable), std::move(issues)};
}

std::vector<std::string> portabilityFindings(std::string_view documentBytes)
{
    Json document;
    try {
        document = Json::parse(documentBytes);
    } catch (const Json::exception&) {
        // Bytes that do not parse yield this one text, so an empty result means that the document
        // was parsed and nothing in it matched.
        return {"not JSON"};
    }
    // Keys are compared whole and with their case, at any depth.
    static const std::set<std::string, std::less<>> machineKeys{
        "path",        "paths",    "url",       "bookmark",   "bookmarks", "source",   "sources",     "sourceID",
        "fingerprint", "override", "overrides", "folderPath", "token",     "password", "outputBytes", "measurements"};
    std::vector<std::string> findings;
    // Locations as a chain of segments, spelled out only for a finding, and an
    // explicit stack: a document may nest deeper than the thread's stack allows.
    struct Segment {
        // An index rather than a pointer, because the vector may move its elements as it grows.
        std::size_t parent;
        std::string text;
    };
    // The largest size_t value, which can never be an index into the segments; it ends the walk in
    // location.
    constexpr std::size_t root = static_cast<std::size_t>(-1);
    std::vector<Segment> segments;
    // Follows the parents from the innermost segment outwards, then joins the texts in reverse,
    // giving for example "/items[1]/path". For the root the result is empty.
    const auto location = [&](std::size_t segment) {
        std::vector<const std::string*> parts;
        for (; segment != root; segment = segments[segment].parent)
            parts.push_back(&segments[segment].text);
        std::string text;
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            text += **it;
        return text;
    };
    std::vector<std::pair<const Json*, std::size_t>> pending{{&document, root}};
    while (!pending.empty()) {
        // This must be a copy: pop_back removes the element, and a reference to it would dangle.
        // The last entry added is taken first, so findings need not follow the order of the
        // document.
        const auto [value, at] = pending.back();
        pending.pop_back();
        if (value->is_object()) {
            for (auto it = value->begin(); it != value->end(); ++it) {
                segments.push_back(Segment{at, "/" + it.key()});
                if (machineKeys.contains(it.key()))
                    findings.push_back(location(segments.size() - 1));
                // The value is examined even when its key was just reported, so a "path" key
                // holding "/tmp/a" gives two findings: "/path" and "/path (path-like value)".
                pending.emplace_back(&it.value(), segments.size() - 1);
            }
        } else if (value->is_array()) {
            for (std::size_t i = 0; i < value->size(); ++i) {
                segments.push_back(Segment{at, "[" + std::to_string(i) + "]"});
                pending.emplace_back(&(*value)[i], segments.size() - 1);
            }
        } else if (value->is_string()) {
            const std::string& text = value->get_ref<const std::string&>();
            if (text.starts_with("/") || text.starts_with("file:") || text.starts_with("~/"))
                findings.push_back(location(at) + " (path-like value)");
        }
    }
    return findings;
}

} // namespace veltrane::recipeValidator
