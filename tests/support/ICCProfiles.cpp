/*
 * Builds ICC profiles with Little CMS and returns them as bytes. The sRGB variant is assembled tag
 * by tag and then passed to savedProfile, which also closes the handle.
 */
#include "tests/support/ICCProfiles.h"

#include <cmath>

namespace veltrane::testing {

// Saves twice: the call without a buffer only reports the size, and the second fills a vector of
// that size. The handle must not be used afterwards.
std::vector<std::uint8_t> savedProfile(cmsHPROFILE profile, double version)
{
    cmsSetProfileVersion(profile, version);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

std::vector<std::uint8_t> foreignSRGBProfile()
{
    std::vector<cmsUInt16Number> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double v = static_cast<double>(i) / (table.size() - 1);
        // Entries 0 to 41 fall on the straight part of the curve, and the last, 1023, maps to
        // 65535.
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[i] = static_cast<cmsUInt16Number>(std::lround(linear * 65535));
    }
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    cmsToneCurve* curves[3] = {curve, curve, curve};
    // Without primaries no colorants are written, so they are set by hand below.
    cmsHPROFILE h = cmsCreateRGBProfile(cmsD50_xyY(), nullptr, curves);
    // The profile holds its own copy of the curve, which all three channels shared.
    cmsFreeToneCurve(curve);
    const cmsCIEXYZ red{0.435852, 0.222382, 0.013916}, green{0.385330, 0.717041, 0.097137},
        blue{0.143021, 0.060593, 0.713837}, white{0.950150, 1.0, 1.088257};
    cmsWriteTag(h, cmsSigRedColorantTag, &red);
    cmsWriteTag(h, cmsSigGreenColorantTag, &green);
    cmsWriteTag(h, cmsSigBlueColorantTag, &blue);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, &white);
    cmsWriteTag(h, cmsSigChromaticAdaptationTag, nullptr); // version 2: the white point states the adaptation
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "sRGB");
    cmsWriteTag(h, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    return savedProfile(h, 2.1);
}

} // namespace veltrane::testing
