/*
 * Turns paths into the facts that the export planner works on. One function puts a destination
 * folder through ordered checks before its names and volume format are gathered; the other derives
 * a source's digest, inspection and optional provenance from a single read. They share no state,
 * and both report a refusal by throwing.
 */
#include "bench/tool/PlanSources.h"

#include <cerrno>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/system/Sha256.h"
#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"

namespace veltrane::bench {

DestinationFacts folderFacts(const std::string& folder)
{
    std::error_code failure;
    // This overload reports through failure instead of throwing. It follows links, so a link to a
    // directory passes as a directory.
    const std::filesystem::file_status status = std::filesystem::status(folder, failure);
    // Tested before failure, because a missing path can set the error code too and would then get
    // the general message.
    if (status.type() == std::filesystem::file_type::not_found)
        throw EngineError(EngineError::Category::invalidRequest, std::string(OutputPublisher::folderMissingMessage));
    if (failure)
        throw OutputPublisher::engineError(failure.value(), "examine the destination folder");
    if (status.type() != std::filesystem::file_type::directory)
        throw EngineError(EngineError::Category::invalidRequest, std::string(OutputPublisher::folderNotAFolderMessage));
    // As the window reads it: an unreadable subfolder is skipped, not a refusal.
    return direct::existingOutputNames::facts(folder, OutputPublisher().volumeFormat(folder));
}

SourceFacts readSource(const ImageInspector& inspector, const std::string& path, std::int64_t sequence,
                       bool withProvenance)
{
    // Normalising works on the text alone and resolves no links: from /work, ../in/a.jpg becomes
    // /in/a.jpg.
    const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    // As the window reads a source: one pass for its fingerprint, and the
    // inspection and the provenance from what that pass read.
    const FileURL url = FileURL::fromPath(absolute);
    // Not const, because the digest is moved out of it below, once the inspection has used it.
    sourceStage::SourceRead read = sourceStage::read(url, ResourceLimits::defaults());
    const OpenedSource opened = sourceStage::inspect(inspector, read, url);
    const bool signedProvenance =
        withProvenance && !metadataInspector::inspect(*opened.imageSource).provenance.empty();
    SourceFacts facts = SourceFacts::fromInspection(opened.inspection, "s" + std::to_string(sequence), sequence,
                                                    absolute, std::move(read.digest), signedProvenance);
    // Other formats, or a source without data, keep the field's default.
    if (opened.data && opened.inspection.format == ImageFormat::jpeg)
        facts.metadataOnlyRefused = metadataRewriter::refusesStructure(*opened.data);
    return facts;
}

} // namespace veltrane::bench
