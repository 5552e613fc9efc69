#include "VeltraneApplicationServices/conversion/ConversionPreview.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "Platform/system/Uuid.h"

namespace veltrane::conversionPreview {

namespace {

// One captured value, written by a hook during the conversion and read after it.
template <typename Value> class CaptureBox {
public:
    void put(Value value)
    {
        const std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    std::optional<Value> take()
    {
        const std::lock_guard lock(mutex_);
        std::optional<Value> taken = std::move(value_);
        value_.reset();
        return taken;
    }

private:
    std::mutex mutex_;
    std::optional<Value> value_;
};

} // namespace

ConversionPreview make(const ConversionService& service, const ConversionRequest& request, std::int64_t generation,
                       std::optional<std::int64_t> sourceBytes, const FileURL& folder) noexcept
{
    const std::filesystem::path previewFolder =
        folder.path() / (std::string(folderPrefix) + platform::Uuid::random().upperCaseText());
    // Made private before anything is written into it, so other users of a
    // shared temporary directory never see a preview's files. A failure is left
    // to the destination stage, which reports it.
    ::mkdir(previewFolder.c_str(), 0700);

    ConversionRequest previewRequest = request;
    previewRequest.destination = FileURL::fromPath(previewFolder / request.destination.path().filename());
    previewRequest.createDestinationDirectory = true;

    CaptureBox<PreparedReference> references;
    CaptureBox<std::vector<std::uint8_t>> outputs;
    ConversionService capturing = service;
    capturing.hooks.afterPreparing = [&references](const PreparedReference& reference) { references.put(reference); };
    capturing.hooks.afterVerification = [&outputs](std::span<const std::uint8_t> bytes) {
        outputs.put(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    };
    capturing.hooks.stopAfterVerification = true;

    ConversionPreview made;
    made.generation = generation;
    made.result = capturing.convert(previewRequest);
    if (const auto reference = references.take()) {
        try {
            made.referencePNG = encodeReferencePNG(*reference, service.registry);
        } catch (...) {
        }
    }
    auto output = outputs.take();
    if (outputState::isVerified(made.result.state))
        made.outputData = std::move(output);
    // A recorded size of 0 or less is no size: savings are never judged
    // against an empty source.
    if (sourceBytes && *sourceBytes <= 0)
        sourceBytes.reset();
    made.summary = QualitySummary::ofResult(made.result, sourceBytes);
    removeFolder(FileURL::fromPath(previewFolder));
    return made;
}

std::vector<std::uint8_t> encodeReferencePNG(const PreparedReference& reference, const CodecRegistry& registry)
{
    EncodingSettings settings;
    settings.format = ImageFormat::png;
    settings.compression = Compression::lossless();
    // The reference is only shown, never published: one plain encode. The
    // lossless search would try its every candidate, a minute for a large
    // photograph, while the window waits for its preview.
    for (const CodecRegistry::Encoder& encoder : registry.encoders()) {
        const EncoderDescriptor& descriptor = encoder->descriptor();
        if (descriptor.format == settings.format && descriptor.supportsLossless &&
            !descriptor.searchesLosslessCandidates)
            return encoder->encode(reference, settings).data;
    }
    return registry.losslessEncoder(settings)->encode(reference, settings).data;
}

void removeFolder(const FileURL& folder) noexcept
{
    std::error_code ignored;
    std::filesystem::remove_all(folder.path(), ignored);
}

} // namespace veltrane::conversionPreview
