/*
 * Makes a grey space from fixed ICC bytes, once, with recognition off so it stays unnamed.
 */
#include "Platform/colour/GreyColourSpaces.h"

#include "Platform/colour/BuiltInProfiles.h"

namespace veltrane::platform::greyColourSpaces {

const ColourSpace::Ptr& sRGBToneCurve()
{
    static const ColourSpace::Ptr space = ColourSpace::fromICCData(builtInProfiles::graySRGB(), false);
    return space;
}

} // namespace veltrane::platform::greyColourSpaces
