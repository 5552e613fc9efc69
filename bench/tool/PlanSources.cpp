#include "bench/tool/PlanSources.h"

#include <cerrno>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/system/Sha256.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {

std::string fingerprintOf(const std::string& path) { return userFiles::sha256(path); }

DestinationFacts folderFacts(const std::string& folder)
{
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(folder, failure);
    if (status.type() == std::filesystem::file_type::not_found)
        throw EngineError(EngineError::Category::invalidRequest, std::string(OutputPublisher::folderMissingMessage));
    if (failure)
        throw OutputPublisher::engineError(failure.value(), "examine the destination folder");
    if (status.type() != std::filesystem::file_type::directory)
        throw EngineError(EngineError::Category::invalidRequest, std::string(OutputPublisher::folderNotAFolderMessage));
    DestinationFacts facts{std::filesystem::absolute(folder).string(), {}, true, 255};
    std::filesystem::recursive_directory_iterator it(folder, failure);
    for (; !failure && it != decltype(it)(); it.increment(failure))
        facts.existingRelativePaths.push_back(std::filesystem::relative(it->path(), folder).string());
    if (failure)
        throw OutputPublisher::engineError(failure.value(), "list the destination folder");
    return facts;
}

SourceFacts readSource(const ImageInspector& inspector, const std::string& path, std::int64_t sequence,
                       bool withProvenance)
{
    const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    const SourceInspection inspection = inspector.inspect(std::filesystem::path(absolute));
    const bool signedProvenance =
        withProvenance && !metadataInspector::inspect(std::filesystem::path(absolute)).provenance.empty();
    return SourceFacts::fromInspection(inspection, "s" + std::to_string(sequence), sequence, absolute,
                                       fingerprintOf(absolute), signedProvenance);
}

} // namespace veltrane::bench
