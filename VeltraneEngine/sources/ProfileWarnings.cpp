#include "VeltraneEngine/sources/ProfileWarnings.h"

#include <algorithm>

#include "VeltraneEngine/sources/ImageInspector.h"

namespace veltrane::profileWarnings {

bool profileLeftUnused(const SourceInspection& inspection)
{
    return std::any_of(inspection.warnings.begin(), inspection.warnings.end(), [](const EngineWarning& warning) {
        return warning.code == EngineWarning::Code::untaggedColour &&
               (warning.message == inspectionMessage::damagedProfileAsSRGB ||
                warning.message == inspectionMessage::damagedProfile || warning.message == mismatchedAsSRGB ||
                warning.message == mismatched);
    });
}

} // namespace veltrane::profileWarnings
