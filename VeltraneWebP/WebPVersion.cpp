/*
 * Unpacks the single integer libwebp reports, one byte per part from the high end: 0x010302
 * becomes "1.3.2".
 */
#include "VeltraneWebP/WebPVersion.h"

#include <webp/encode.h>

#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane::webp {

std::string linkedLibraryVersion()
{
    const int v = WebPGetEncoderVersion();
    return numberText::integer((v >> 16) & 0xff) + "." + numberText::integer((v >> 8) & 0xff) + "." +
           numberText::integer(v & 0xff);
}

} // namespace veltrane::webp
