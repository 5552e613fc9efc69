/*
 * Builds one line of text from the engine's version constant and the libwebp version that the
 * linked library reports.
 */
#include "VeltraneApplicationServices/reports/ServicesInfo.h"

#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneWebP/WebPVersion.h"

namespace veltrane::services {

std::string versionSummary()
{
    return "Veltrane engine " + std::string(engineInfo::version) + ", libwebp " + webp::linkedLibraryVersion();
}

} // namespace veltrane::services
