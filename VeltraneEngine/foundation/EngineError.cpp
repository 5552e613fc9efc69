/*
 * Builds the text of an error and converts errors and warnings to and from JSON. The constructor
 * composes the text once and keeps it, so what() can return a pointer without building anything.
 * fromJson checks the members through the json helpers and then calls the ordinary constructor, so
 * the text is computed again rather than read. A warning has no such derived text: its code and
 * message go into the JSON and come back as they stand.
 */
#include "VeltraneEngine/foundation/EngineError.h"

#include <algorithm>
#include <vector>

#include "Platform/system/TextServices.h"

namespace veltrane {

EngineError::EngineError(Category category, std::string message, Context context)
    : category_(category), message_(std::move(message)), context_(std::move(context))
{
    // Runs after the three members are initialised, since description() reads the members; the
    // parameters of similar name may be moved from by now.
    description_ = description();
}

// The view points into the static table, so it outlives the error. A value without a row in the
// table gives an empty view.
std::string_view rawValue(EngineError::Category category) { return EngineError::categoryNames.name(category); }

std::string EngineError::description() const
{
    const std::string_view category = rawValue(category_);
    std::size_t length = category.size() + 2 + message_.size();
    bool asciiKeys = true;
    for (const auto& [key, value] : context_) {
        // Counts '=' as 1 and ", " as 2, so the last pair's unused separator helps pay for the
        // brackets. For "diskFull: No space [path=/a]" the sum is 18 + 9, plus 2 at the reserve:
        // 29 for 28 characters.
        length += key.size() + 1 + value.size() + 2;
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there
        // and pass as ASCII. Values are not tested, because only keys decide the order.
        asciiKeys = asciiKeys &&
                    std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }
    // Planners build many refusals, each with its text: one allocation each.
    std::string text;
    text.reserve(length + 2);
    text.append(category).append(": ").append(message_);
    if (context_.empty())
        return text;
    bool first = true;
    const auto appendPair = [&text, &first](const Context::value_type& pair) {
        if (!first)
            text += ", ";
        first = false;
        text.append(pair.first).append(1, '=').append(pair.second);
    };
    text += " [";
    if (asciiKeys) {
        // Keys in the order of the code points of their NFC forms; for ASCII keys
        // that is the map's own byte order.
        for (const auto& pair : context_)
            appendPair(pair);
    } else {
        // Sorts pointers, so no pair is copied and the map keeps its own order.
        std::vector<const Context::value_type*> pairs;
        pairs.reserve(context_.size());
        for (const auto& pair : context_)
            pairs.push_back(&pair);
        // Keys that differ as bytes can still compare equal here, such as composed and decomposed
        // forms of one letter. The stable sort leaves those in map order, so equal contexts give
        // equal text.
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto* a, const auto* b) {
            return platform::textServices::lessByNFCCodePoints(a->first, b->first);
        });
        for (const auto* pair : pairs)
            appendPair(*pair);
    }
    text += ']';
    return text;
}

Json EngineError::toJson() const
{
    // Starts as an object so that an empty context is written as {} and not as null, which
    // fromJson would refuse.
    Json context = Json::object();
    for (const auto& [key, value] : context_)
        context[key] = value;
    return Json{{"category", rawValue(category_)}, {"message", message_}, {"context", context}};
}

EngineError EngineError::fromJson(const Json& value)
{
    json::requireObject(value, "EngineError");
    const Category category = categoryNames.read(json::requireMember(value, "category"));
    std::string message = json::requireString(value, "message");
    // The context must be present even when it is empty. A value in it that is not a string fails
    // the whole read.
    const Json& contextObject = json::requireObject(json::requireMember(value, "context"), "context");
    Context context;
    for (auto it = contextObject.begin(); it != contextObject.end(); ++it)
        context.emplace(it.key(), json::asString(it.value()));
    return EngineError(category, std::move(message), std::move(context));
}

// Each text repeats its constant's name and is what toJson writes, so changing one makes warnings
// already stored compare unequal to the constant.
const EngineWarning::Code EngineWarning::Code::extensionMismatch{"extensionMismatch"};
const EngineWarning::Code EngineWarning::Code::hdrContent{"hdrContent"};
const EngineWarning::Code EngineWarning::Code::multipleFrames{"multipleFrames"};
const EngineWarning::Code EngineWarning::Code::formatOutsideV1Scope{"formatOutsideV1Scope"};
const EngineWarning::Code EngineWarning::Code::unsupportedColourModel{"unsupportedColourModel"};
const EngineWarning::Code EngineWarning::Code::malformedOrientation{"malformedOrientation"};
const EngineWarning::Code EngineWarning::Code::untaggedColour{"untaggedColour"};
const EngineWarning::Code EngineWarning::Code::bitDepthReduced{"bitDepthReduced"};
const EngineWarning::Code EngineWarning::Code::transparencyFlattened{"transparencyFlattened"};
const EngineWarning::Code EngineWarning::Code::metadataNotCarried{"metadataNotCarried"};
const EngineWarning::Code EngineWarning::Code::provenanceNotCarried{"provenanceNotCarried"};
const EngineWarning::Code EngineWarning::Code::gamutClipped{"gamutClipped"};
const EngineWarning::Code EngineWarning::Code::flattenBackgroundUnused{"flattenBackgroundUnused"};
const EngineWarning::Code EngineWarning::Code::hiddenColourNotPreserved{"hiddenColourNotPreserved"};
const EngineWarning::Code EngineWarning::Code::gainMapNotCarried{"gainMapNotCarried"};
const EngineWarning::Code EngineWarning::Code::destinationFolderMoved{"destinationFolderMoved"};

Json EngineWarning::toJson() const { return Json{{"code", code.rawValue}, {"message", message}}; }

EngineWarning EngineWarning::fromJson(const Json& value)
{
    json::requireObject(value, "EngineWarning");
    // The code is not looked up among the constants, so an unknown one survives being read and
    // written again.
    return EngineWarning{Code{json::requireString(value, "code")}, json::requireString(value, "message")};
}

} // namespace veltrane
