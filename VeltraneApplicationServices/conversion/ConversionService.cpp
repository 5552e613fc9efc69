#include "VeltraneApplicationServices/conversion/ConversionService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

#include "Platform/pixels/PixelMemory.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/Sha256.h"
#include "VeltraneApplicationServices/conversion/FileDigest.h"
#include "VeltraneApplicationServices/conversion/ValidationStage.h"
#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"

namespace veltrane {

namespace {

// Large enough to keep system calls rare, small enough that each block is still
// in the cache when it is hashed.
constexpr std::size_t readBlock = 1 << 20;

class OpenSource {
public:
    explicit OpenSource(int descriptor) : descriptor_(descriptor) { }
    ~OpenSource() { ::close(descriptor_); }
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;
    int get() const noexcept { return descriptor_; }

private:
    int descriptor_;
};

[[noreturn]] void throwSystemError(int errnoValue, const std::string& what)
{
    throw std::system_error(errnoValue, std::generic_category(), what);
}

EngineError sourceChanged()
{
    return EngineError(EngineError::Category::sourceChanged, std::string(ConversionService::sourceChangedMessage));
}

// An image source over bytes already in memory, without copying them; bytes
// that are no image fail as the component that reads them would.
std::shared_ptr<const platform::ImageSource> openImage(const platform::SharedBytes& bytes,
                                                       std::string_view unreadableMessage)
{
    std::shared_ptr<const platform::ImageSource> image;
    try {
        image = platform::ImageSource::create(bytes);
    } catch (const platform::PlatformError&) {
    }
    if (!image)
        throw EngineError(EngineError::Category::invalidInput, std::string(unreadableMessage));
    return image;
}

ConversionService::MetadataPlan planFrom(const platform::SharedBytes& bytes, MetadataPolicy policy)
{
    const auto image = openImage(bytes, MetadataInspector::unreadableMessage);
    ConversionService::MetadataPlan plan;
    plan.inspection = MetadataInspector::inspect(*image);
    plan.output = MetadataPlanner::plan(image.get(), plan.inspection, policy);
    return plan;
}

std::string upperCase(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::string componentsText(const RGBColour& colour)
{
    return "sRGB (" + numberText::decimal(colour.red) + ", " + numberText::decimal(colour.green) + ", " +
           numberText::decimal(colour.blue) + ")";
}

} // namespace

platform::SharedBytes ConversionService::readUnchangedSource(const FileURL& source, std::string_view sourceDigest)
{
    const std::filesystem::path path = source.path();
    // O_NONBLOCK so that a source swapped for a FIFO cannot hang the conversion.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        throwSystemError(errno, "open " + path.string());
    const OpenSource file(descriptor);
    struct ::stat status { };
    if (::fstat(file.get(), &status) != 0)
        throwSystemError(errno, "stat " + path.string());
    if (!S_ISREG(status.st_mode))
        throwSystemError(EINVAL, "not a regular file: " + path.string());

    // Sized once from the file's length and backed in one call rather than a
    // fault per page; a file that grows meanwhile still reads to its end (and
    // then fails the digest).
    const auto length = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bytes->reserve(length);
    platform::populateForWriting(bytes->data(), bytes->capacity());
    bytes->resize(length);
    platform::Sha256 sha;
    std::size_t filled = 0;
    std::array<std::uint8_t, 1 << 16> beyond;
    for (;;) {
        // Past the expected length only a small buffer is offered, so the end of
        // the file costs no reallocation.
        const bool within = filled < bytes->size();
        std::uint8_t* into = within ? bytes->data() + filled : beyond.data();
        const std::size_t want = within ? std::min(readBlock, bytes->size() - filled) : beyond.size();
        const ssize_t count = ::read(file.get(), into, want);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throwSystemError(errno, "read " + path.string());
        if (count == 0)
            break;
        const std::span<const std::uint8_t> got(into, static_cast<std::size_t>(count));
        sha.update(got);
        if (!within)
            bytes->insert(bytes->end(), got.begin(), got.end());
        filled += got.size();
    }
    bytes->resize(filled);
    if (sha.finishHex() != sourceDigest)
        throw sourceChanged();
    return bytes;
}

std::string ConversionService::hashSource(const FileURL& source) { return FileDigest::sha256(source.path()); }

SourceInspection ConversionService::inspect(const ImageInspector& inspector, const FileURL& source)
{
    return inspector.inspect(source.path());
}

std::shared_ptr<OutputPublisher::Destination> ConversionService::openDestination(const OutputPublisher& publisher,
                                                                                 const ConversionRequest& request)
{
    return publisher.destination(request.destination, request.source, request.createDestinationDirectory);
}

ConversionService::MetadataPlan ConversionService::validateMetadataOnly(const ConversionRequest& request,
                                                                        const SourceInspection& inspection,
                                                                        std::string_view sourceDigest)
{
    using Category = EngineError::Category;
    if (!request.metadata)
        throw EngineError(Category::invalidRequest, "Metadata-only output needs a metadata policy.",
                          {{"issue", "metadataPolicy"}});
    if (inspection.format != ImageFormat::jpeg && inspection.format != ImageFormat::png)
        throw EngineError(Category::invalidRequest, "Metadata-only rewriting supports JPEG and PNG sources.",
                          {{"issue", "metadataOnlyFormat"}});
    const ImageFormat format = *inspection.format;
    if (request.encoding.format != format)
        throw EngineError(Category::invalidRequest, "Metadata-only output keeps the source's format.",
                          {{"issue", "metadataOnlyFormat"}});
    // Measuring alone would not change the file, but it needs a decoded reference this route never makes.
    if (request.transform != TransformRequest::identity() || request.optimisation != OptimisationRequest::none() ||
        request.perceptual.kind != PerceptualAssessmentRequest::Case::none)
        throw EngineError(Category::invalidRequest,
                          "Metadata-only output cannot also resize, convert, optimise or assess the image.",
                          {{"issue", "metadataOnlyTransform"}});
    if (inspection.frameCount != 1)
        throw EngineError(Category::unsupportedFormat, "Animated and multi-frame images are not supported.",
                          {{"issue", "multiFrame"}});

    MetadataPlan plan = planFrom(readUnchangedSource(request.source, sourceDigest), *request.metadata);
    validationStage::checkExtension(request.destination, format);
    return plan;
}

ConversionService::MetadataPlan ConversionService::inspectMetadata(MetadataPolicy policy, const FileURL& source,
                                                                   std::string_view sourceDigest)
{
    return planFrom(readUnchangedSource(source, sourceDigest), policy);
}

std::vector<EngineWarning> ConversionService::planMetadata(std::vector<EngineWarning> warnings,
                                                           const MetadataPlan& plan)
{
    std::erase_if(warnings,
                  [](const EngineWarning& warning) { return warning.code == EngineWarning::Code::metadataNotCarried; });

    std::int64_t count = 0;
    std::set<std::string> categories; // code-point order
    for (const MetadataItem& item : plan.output.notCarried) {
        // Provenance manifests have a warning of their own.
        if (item.name.starts_with("C2PA"))
            continue;
        ++count;
        categories.emplace(rawValue(item.category));
    }
    if (count > 0) {
        std::string joined;
        for (const std::string& category : categories)
            joined += (joined.empty() ? "" : ", ") + category;
        warnings.push_back({EngineWarning::Code::metadataNotCarried,
                            numberText::integer(count) +
                                " metadata item(s) that the policy keeps cannot be written to the output (" + joined +
                                "); see the metadata report."});
    }
    if (!plan.inspection.provenance.empty())
        warnings.push_back({EngineWarning::Code::provenanceNotCarried, std::string(provenanceNotCarriedMessage)});
    return warnings;
}

MetadataRewrite ConversionService::rewriteMetadata(const FileURL& source, std::string_view sourceDigest,
                                                   const MetadataPlan& plan)
{
    const platform::SharedBytes bytes = readUnchangedSource(source, sourceDigest);
    MetadataRewrite rewrite;
    {
        const auto image = openImage(bytes, MetadataRewriter::unreadableMessage);
        rewrite.data = MetadataRewriter::rewriteMetadata(*image, plan.output);
        rewrite.payload = MetadataRewriter::comparePayload(*bytes, rewrite.data, image->typeIdentifier());
    }
    rewrite.pixelsIdentical = MetadataRewriter::pixelsIdentical(*bytes, rewrite.data);
    return rewrite;
}

std::shared_ptr<OutputPublisher::StagedOutput> ConversionService::stageRewritten(
    const OutputPublisher& publisher, const MetadataRewrite& rewrite,
    const std::shared_ptr<OutputPublisher::Destination>& destination)
{
    return publisher.stage(rewrite.data, destination);
}

std::pair<MetadataVerification, MetadataReport> ConversionService::verifyRewritten(
    const OutputPublisher::StagedOutput& staged, const FileURL& source, std::string_view sourceDigest,
    const SourceInspection& inspection, const MetadataPlan& plan)
{
    const platform::SharedBytes sourceBytes = readUnchangedSource(source, sourceDigest);
    const std::vector<std::uint8_t>& output = staged.readBack();

    MetadataReport report;
    report.payload = MetadataRewriter::comparePayload(*sourceBytes, output, inspection.typeIdentifier);
    report.pixelsIdentical = MetadataRewriter::pixelsIdentical(*sourceBytes, output);

    // The staged output lives through this call, so its bytes are lent, not copied.
    const platform::SharedBytes lent(std::shared_ptr<void>(), &output);
    const MetadataInspection outputInspection =
        MetadataInspector::inspect(*openImage(lent, MetadataInspector::unreadableMessage));
    MetadataVerification verification = MetadataPlanner::verify(outputInspection, plan.output);

    report.policy = plan.output.policy;
    report.route = MetadataReport::Route::metadataOnly;
    report.kept = plan.output.kept;
    report.removed = plan.output.removed;
    report.notCarried = plan.output.notCarried;
    report.provenance = plan.inspection.provenance;
    return {std::move(verification), std::move(report)};
}

OutputPublisher::Receipt ConversionService::publish(const OutputPublisher& publisher, const FileURL& source,
                                                    std::optional<bool>& sourceUnchanged, std::string_view sourceDigest,
                                                    const OutputPublisher::StagedOutput& staged,
                                                    std::string_view expectedDigest,
                                                    const OutputPublisher::PublishObserver& afterRename)
{
    const std::string digest = FileDigest::sha256(source.path());
    sourceUnchanged = digest == sourceDigest;
    if (!*sourceUnchanged)
        throw sourceChanged();
    return publisher.publish(staged, expectedDigest, afterRename);
}

EncoderDescriptor ConversionService::metadataOnlyEncoding(ImageFormat format)
{
    EncoderDescriptor descriptor;
    descriptor.id = std::string(metadataOnlyEncoderID);
    descriptor.name = "Metadata-only rewrite";
    descriptor.implementation = EncoderDescriptor::Implementation::engine;
    descriptor.version = "engine " + std::string(EngineInfo::version);
    descriptor.format = format;
    descriptor.supportsLossless = true;
    descriptor.supportsLossy = false;
    descriptor.bitDepths = {8, 16};
    descriptor.supportsAlpha = true;
    descriptor.supportsGrayscale = true;
    descriptor.embedsICCProfile = true;
    descriptor.writesOrientationTag = true;
    descriptor.maxPixelDimension = std::numeric_limits<std::int32_t>::max();
    descriptor.uncontrolledParameters = {};
    descriptor.internalMemoryFactorLossless = 0.0;
    descriptor.internalMemoryFactorLossy = 1.0;
    descriptor.searchesLosslessCandidates = false;
    descriptor.internalMemoryFixedBytesLossless = 0;
    return descriptor;
}

std::string ConversionService::backgroundStatement(const TransformRequest& transform, ImageFormat format)
{
    if (transform.flattenBackground && format == ImageFormat::jpeg)
        return "Flattened onto " + componentsText(*transform.flattenBackground) + ", as explicitly set.";
    if (const RGBColour* colour = transform.background.colourValue())
        return "Composited onto the canvas background " + componentsText(*colour) + ".";
    return "Transparency kept in the " + upperCase(rawValue(format)) + " output.";
}

} // namespace veltrane
