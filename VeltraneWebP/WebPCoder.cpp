#include "VeltraneWebP/WebPCoder.h"

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <type_traits>

#include <webp/mux.h>

#include "Platform/system/MemoryBacking.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane::webp {

namespace {

using Category = EngineError::Category;

EngineError refusal(std::string message)
{
    return EngineError(Category::invalidRequest, std::move(message), {{"encoder", std::string(encoderIdentifier)}});
}

std::string flag(int value) { return value ? "1" : "0"; }

// The shortest text that reads back as the same 32-bit number, always with a
// fractional part or an exponent ("100.0", "25.5", "1e-05").
std::string shortestFloatText(float value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    std::array<char, 48> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), end);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// Where libwebp writes and where the progress hook looks for the task's stop
// request. The writer comes first: WebPMemoryWrite reads the picture's
// custom_ptr as a WebPMemoryWriter, and a standard-layout object shares its
// address with its first member. The stop token is captured here because
// libwebp may report progress from its worker threads, which do not see the
// calling thread's current task.
struct OutputSink {
    WebPMemoryWriter writer;
    const std::stop_token* stop;
    const WebPCoder::ProgressObserver* observe; // null for none
};
static_assert(std::is_standard_layout_v<OutputSink>);

int continueUnlessCancelled(int percent, const WebPPicture* picture)
{
    const auto* sink = static_cast<const OutputSink*>(picture->custom_ptr);
    if (sink->observe)
        (*sink->observe)(percent);
    return sink->stop->stop_requested() ? 0 : 1;
}

struct PictureRelease {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};
struct WriterRelease {
    void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};
struct MuxRelease {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
struct DataRelease {
    void operator()(WebPData* data) const { WebPDataClear(data); }
};

} // namespace

WebPCoder::WebPCoder()
{
    if (!WebPConfigPreset(&config_, WEBP_PRESET_DEFAULT, 75.0f))
        throw EngineError(Category::internalFailure, "libwebp configuration could not be initialised.");
}

WebPCoder WebPCoder::lossless(std::int64_t level, LevelChoice choice, bool exact)
{
    WebPCoder coder;
    if (level < 0 || level > 9 || !WebPConfigLosslessPreset(&coder.config_, static_cast<int>(level)))
        throw refusal("The WebP lossless level must be 0 to 9.");
    coder.config_.exact = exact ? 1 : 0;

    Parameters& p = coder.parameters_;
    p["lossless preset level"] = numberText::integer(level);
    p["lossless preset chosen by"] =
        choice == LevelChoice::explicitSetting ? "explicit setting" : "effort policy (ADR 0018)";
    p["lossless"] = "1";
    p["method"] = numberText::integer(coder.config_.method);
    p["quality (lossless effort)"] = shortestFloatText(coder.config_.quality);
    p["exact"] = flag(coder.config_.exact);
    coder.validate();
    return coder;
}

WebPCoder WebPCoder::lossy(double quality, std::int32_t method, bool sharpYUV, bool exact)
{
    WebPCoder coder;
    const double scaled = quality * 100.0;
    coder.config_.lossless = 0;
    coder.config_.quality = static_cast<float>(scaled);
    coder.config_.method = method;
    coder.config_.use_sharp_yuv = sharpYUV ? 1 : 0;
    coder.config_.exact = exact ? 1 : 0;

    Parameters& p = coder.parameters_;
    p["method"] = numberText::integer(method);
    p["lossless"] = "0";
    p["quality"] = numberText::fixed(scaled, 2);
    p["use_sharp_yuv"] = flag(coder.config_.use_sharp_yuv);
    p["exact"] = flag(coder.config_.exact);
    coder.validate();
    return coder;
}

void WebPCoder::validate() const
{
    if (!WebPValidateConfig(&config_))
        throw EngineError(Category::invalidRequest, "libwebp rejected the configuration.");
}

std::int32_t WebPCoder::effortLevel(std::int64_t pixelCount, std::optional<double> timeBudgetSeconds)
{
    const double budget = timeBudgetSeconds.value_or(2.0);
    const double estimate = static_cast<double>(pixelCount) / 1'000'000.0 * 0.5 + 0.1;
    // A budget that is not a number fails the comparison and so gives 0.
    return estimate <= budget ? 6 : 0;
}

std::vector<std::uint8_t> WebPCoder::encode(std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height,
                                            std::int32_t stride, std::int32_t bytesPerPixel, bool hasAlpha) const
{
    return encode(rgba, width, height, stride, bytesPerPixel, hasAlpha, [](std::span<const std::uint8_t> bitstream) {
        return std::vector<std::uint8_t>(bitstream.begin(), bitstream.end());
    });
}

std::vector<std::uint8_t> WebPCoder::encode(std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height,
                                            std::int32_t stride, std::int32_t bytesPerPixel, bool hasAlpha,
                                            const Finish& finish, const ProgressObserver& observeProgress) const
{
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        throw EngineError(Category::internalFailure, "libwebp picture could not be initialised.");
    const std::unique_ptr<WebPPicture, PictureRelease> pictureGuard(&picture);

    // ARGB storage, except for plain lossy coding: there libwebp turns ARGB into
    // YUV with the very conversion its import would apply, so importing straight
    // to YUV writes the same file without a second full-size copy of the picture.
    // Lossless coding and sharp YUV conversion work on ARGB.
    picture.use_argb = (config_.lossless || config_.use_sharp_yuv) ? 1 : 0;
    picture.width = width;
    picture.height = height;
    if (width <= 0 || height <= 0 || (bytesPerPixel != 3 && bytesPerPixel != 4) || stride / bytesPerPixel < width ||
        rgba.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height - 1) +
                          static_cast<std::size_t>(bytesPerPixel) * static_cast<std::size_t>(width))
        throw std::invalid_argument("WebPCoder::encode: the pixels do not cover the picture");
    // Lossy coding allocates the picture's planes and then, block by block,
    // its tokens: about twice a picture of four bytes a pixel in all, which
    // faults in a page at a time unless the heap has it ready.
    const platform::HeapRoom room(
        config_.lossless ? 0 : static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 8);
    const int imported = bytesPerPixel == 3 ? WebPPictureImportRGB(&picture, rgba.data(), stride)
                         : hasAlpha         ? WebPPictureImportRGBA(&picture, rgba.data(), stride)
                                            : WebPPictureImportRGBX(&picture, rgba.data(), stride);
    if (!imported)
        throw EngineError(Category::resourceLimitExceeded, "libwebp could not allocate the picture.");

    const std::stop_token stop = Cancellation::current();
    OutputSink sink{{}, &stop, observeProgress ? &observeProgress : nullptr};
    WebPMemoryWriterInit(&sink.writer);
    const std::unique_ptr<WebPMemoryWriter, WriterRelease> writerGuard(&sink.writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &sink;
    picture.progress_hook = continueUnlessCancelled;

    Cancellation::check();
    if (!WebPEncode(&config_, &picture)) {
        if (picture.error_code == VP8_ENC_ERROR_USER_ABORT)
            throw EngineError(Category::cancelled, "The operation was cancelled.");
        throw EngineError(Category::internalFailure, "libwebp failed to encode.",
                          {{"libwebpError", numberText::integer(picture.error_code)}});
    }
    return finish(std::span<const std::uint8_t>(sink.writer.mem, sink.writer.size));
}

std::vector<std::uint8_t> attachChunks(std::span<const std::uint8_t> file,
                                       std::optional<std::span<const std::uint8_t>> profile,
                                       std::optional<std::span<const std::uint8_t>> xmp)
{
    const std::unique_ptr<WebPMux, MuxRelease> mux(WebPMuxNew());
    if (!mux)
        throw EngineError(Category::internalFailure, "libwebp mux could not be created.");

    auto failure = [](int code) {
        return EngineError(Category::internalFailure, "libwebp could not attach the colour profile.",
                           {{"muxError", numberText::integer(code)}});
    };
    // libwebp refuses a null pointer even for an empty chunk.
    static const std::uint8_t emptyPayload = 0;
    auto data = [](std::span<const std::uint8_t> bytes) {
        return WebPData{bytes.empty() ? &emptyPayload : bytes.data(), bytes.size()};
    };

    // The caller's bytes outlive the mux object, so it refers to them instead of
    // copying them: the assembled file is the one copy made, and an empty packet
    // keeps its non-null payload (a copied empty chunk becomes a null one, which
    // libwebp refuses to assemble).
    const WebPData image = data(file);
    if (WebPMuxSetImage(mux.get(), &image, 0) != WEBP_MUX_OK)
        throw failure(WEBP_MUX_BAD_DATA);
    if (profile) {
        const WebPData chunk = data(*profile);
        if (WebPMuxSetChunk(mux.get(), "ICCP", &chunk, 0) != WEBP_MUX_OK)
            throw failure(WEBP_MUX_BAD_DATA);
    }
    if (xmp) {
        const WebPData chunk = data(*xmp);
        if (WebPMuxSetChunk(mux.get(), "XMP ", &chunk, 0) != WEBP_MUX_OK)
            throw failure(WEBP_MUX_BAD_DATA);
    }

    WebPData assembled;
    WebPDataInit(&assembled);
    const std::unique_ptr<WebPData, DataRelease> assembledGuard(&assembled);
    const WebPMuxError assembledResult = WebPMuxAssemble(mux.get(), &assembled);
    if (assembledResult != WEBP_MUX_OK)
        throw failure(assembledResult);
    return std::vector<std::uint8_t>(assembled.bytes, assembled.bytes + assembled.size);
}

} // namespace veltrane::webp
