#pragma once
// Grey colour spaces beside the built-in ones: grey samples in the sRGB
// encoding, which is what a grey PNG with an sRGB chunk holds (its samples are
// neither gamma 2.2 nor linear). Fixed ICC bytes, like the built-ins, so its
// digest never changes.

#include "Platform/colour/ColourSpace.h"

namespace veltrane::platform::greyColourSpaces {

// Grey with the sRGB tone curve and a D65 white: the neutral axis of sRGB, so
// grey v here is the colour of (v, v, v) in sRGB. Unnamed: the platform has no name for it.
const ColourSpace::Ptr& sRGBToneCurve();

} // namespace veltrane::platform::greyColourSpaces
