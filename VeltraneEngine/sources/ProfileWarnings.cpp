/*
 * Detects an embedded colour profile that went unused, at two stages: from the flags in the image
 * source's properties, and later from the warnings of a finished inspection. The second route
 * needs no image source, only the warning's code and exact sentence.
 */
#include "VeltraneEngine/sources/ProfileWarnings.h"

#include <algorithm>

#include "Platform/imageio/EmbeddedProfile.h"
#include "VeltraneEngine/sources/ImageInspector.h"

namespace veltrane::profileWarnings {

std::optional<UnusedProfile> unusedProfile(const platform::ImageSource& source)
{
    const auto& properties = source.propertiesAtIndex0();
    // An absent key or a value that is not a boolean counts as false, so get<bool> is reached only
    // for a type it can convert.
    const auto stated = [&](const char* key) {
        const auto found = properties.find(key);
        return found != properties.end() && found->is_boolean() && found->get<bool>();
    };
    // Tested first, so a source with both flags set is reported as damaged.
    if (stated(platform::imageProperty::profileDamaged))
        return UnusedProfile::damaged;
    if (stated(platform::imageProperty::profileMismatched))
        return UnusedProfile::mismatched;
    return std::nullopt;
}

std::optional<std::string> unusedProfileSentence(const SourceInspection& inspection)
{
    const auto found =
        std::find_if(inspection.warnings.begin(), inspection.warnings.end(), [](const EngineWarning& warning) {
            // The code alone is not enough: an untaggedColour warning with any other text is
            // passed over. Rewording one of these four sentences stops inspections that carry the
            // old text from matching.
            return warning.code == EngineWarning::Code::untaggedColour &&
                   (warning.message == inspectionMessage::damagedProfileAsSRGB ||
                    warning.message == inspectionMessage::damagedProfile || warning.message == mismatchedAsSRGB ||
                    warning.message == mismatched);
        });
    if (found == inspection.warnings.end())
        return std::nullopt;
    return found->message;
}

bool profileLeftUnused(const SourceInspection& inspection) { return unusedProfileSentence(inspection).has_value(); }

} // namespace veltrane::profileWarnings
