/*
 * Turns one picture into a SubjectAnalysis by passing work to a single worker thread and blocking
 * the caller on a future. On the worker, runAnalysis first asks the backend for a foreground mask
 * and then for salient boxes, filling the same result object step by step. Cancellation travels
 * through a stop callback that marks the shared InFlight record, and through a Cancellation scope
 * that the row loops poll. The remaining static functions convert mask buffers to bytes, bytes to
 * grey images and normalised boxes to pixels, and draw an analysis onto a PNG sheet.
 */
#include "VeltraneEngine/subject/SubjectAnalyser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageDestination.h"
#include "Platform/pixels/DrawingCanvas.h"
#include "Platform/system/MonotonicClock.h"
#include "Platform/system/PlatformError.h"
#include "Platform/vision/OpenCVVisionModule.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/pixels/PixelLayout.h"

namespace veltrane {

namespace {

using platform::VisionRequest;

constexpr std::int64_t rowsBetweenPolls = 32;

// One worker thread that runs submitted work in submission order, for the life
// of the process.
class VisionQueue {
public:
    VisionQueue() : worker_([this](std::stop_token stop) { run(stop); }) { }
    ~VisionQueue()
    {
        // Asked under the lock: a worker between testing the condition and
        // blocking would otherwise miss the wake-up and the join never end.
        {
            const std::lock_guard guard(lock_);
            worker_.request_stop();
        }
        ready_.notify_all();
    }

    void submit(std::function<void()> work)
    {
        {
            const std::lock_guard guard(lock_);
            pending_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

private:
    void run(const std::stop_token& stop)
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock guard(lock_);
                // The predicate is tested under the lock, so work queued before the wait starts is
                // not missed and a spurious wake-up goes back to sleep.
                ready_.wait(guard, [&] { return stop.stop_requested() || !pending_.empty(); });
                // An empty queue at this point means a stop was requested. Work still pending at
                // shutdown is run first, so callers waiting on those promises get their outcome.
                if (pending_.empty())
                    return;
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            // Runs with the lock released, so other threads can submit during a long analysis. An
            // exception escaping here would end the process, which is why settle stores the
            // analysis's exceptions in the promise.
            work();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> pending_;
    // Declared last on purpose: the thread starts once the lock, condition and queue exist, and
    // its destructor joins before they are destroyed.
    std::jthread worker_;
};

VisionQueue& visionQueue()
{
    // The worker thread starts at the first call; initialisation of a local static is thread-safe,
    // so concurrent first callers share one queue.
    static VisionQueue queue;
    return queue;
}

[[noreturn]] void throwCancelled()
{
    throw EngineError(EngineError::Category::cancelled, "The operation was cancelled.");
}

void checkCancelled(const SubjectAnalyser::InFlight& inFlight)
{
    // Two sources count: the record's flag, set through cancel(), and the token of the
    // Cancellation scope opened on this thread.
    if (inFlight.isCancelled() || Cancellation::isCancelled())
        throwCancelled();
}

// Runs the analysis and hands its outcome to the waiting caller. The queue's copy
// of the image goes first: once the caller wakes, nothing here may still keep
// its pixels resident.
template <typename Analysis>
void settle(std::promise<SubjectAnalysis>& promise, std::optional<platform::PlatformImage>& image, Analysis analysis)
{
    std::optional<SubjectAnalysis> outcome;
    std::exception_ptr failure;
    try {
        outcome.emplace(analysis());
    } catch (...) {
        failure = std::current_exception();
    }
    // The analysis reads this same optional by reference, so the reset has to wait until it has
    // returned or thrown.
    image.reset();
    if (outcome)
        promise.set_value(std::move(*outcome));
    else
        promise.set_exception(failure);
}

// Consulted after the error's domain has matched the backend's own; the same number from another
// domain is reported as a plain failure.
bool meansUnsupported(std::int64_t code) noexcept { return code == 16 || code == 19 || code == 21 || code == 22; }

} // namespace

void SubjectAnalyser::InFlight::cancel()
{
    // Held while the requests are cancelled, so a registration cannot change the list during the
    // loop. A request registered afterwards is not cancelled itself, but the flag stays set and
    // the next checkCancelled throws.
    const std::lock_guard guard(lock_);
    cancelled_ = true;
    for (const auto& request : requests_)
        request->cancel();
}

bool SubjectAnalyser::InFlight::isCancelled() const
{
    const std::lock_guard guard(lock_);
    return cancelled_;
}

void SubjectAnalyser::InFlight::registerRequest(std::shared_ptr<platform::VisionRequest> request)
{
    const std::lock_guard guard(lock_);
    requests_.push_back(std::move(request));
}

std::size_t SubjectAnalyser::InFlight::requestCount() const
{
    const std::lock_guard guard(lock_);
    return requests_.size();
}

namespace {

// The process's backend, loaded on its first use rather than when an analyser
// is made: the window makes one while it starts, and loading OpenCV would
// delay its first paint.
class ProcessVisionBackend final : public platform::VisionBackend {
public:
    std::string errorDomain() const override { return loaded()->errorDomain(); }
    Identity identity() const override { return loaded()->identity(); }
    std::unique_ptr<platform::VisionRequestHandler> makeHandler(const platform::PlatformImage& image) override
    {
        return loaded()->makeHandler(image);
    }

private:
    static std::shared_ptr<platform::VisionBackend> loaded() { return platform::openCVVisionModule::processBackend(); }
};

// Of what the image's alpha shows, the share the mask leaves out: the sum of
// the alpha above the mask over the sum of the alpha. None without alpha, for
// samples that cannot be read exactly, and when no pixel is fully transparent
// (an alpha opaque everywhere outlines nothing).
std::optional<double> alphaLeftOut(const platform::PlatformImage& image, std::span<const std::uint8_t> mask)
{
    if (!image.bitmapInfo().hasAlpha())
        return std::nullopt;
    const std::optional<PixelLayout> layout = PixelLayout::of(image);
    if (!layout || !layout->alphaOffset ||
        static_cast<std::int64_t>(mask.size()) != layout->width * layout->height)
        return std::nullopt;
    // Brings samples to the mask's 0 to 255 range so the two can be subtracted. With a full scale
    // of 65535 the factor is 1/257, and a sample of 32896 becomes 128.
    const double toEight = 255.0 / layout->fullScale();
    double shown = 0, leftOut = 0;
    bool transparent = false;
    for (std::int64_t y = 0; y < layout->height; ++y) {
        if (y % 64 == 0)
            Cancellation::check();
        // Points at the first pixel's alpha sample, so stepping by bytesPerPixel lands on alpha
        // throughout the row.
        const std::uint8_t* pixel = image.row(y) + *layout->alphaOffset;
        const std::uint8_t* m = mask.data() + y * layout->width;
        for (std::int64_t x = 0; x < layout->width; ++x, pixel += layout->bytesPerPixel) {
            const double alpha = layout->sample(pixel) * toEight;
            transparent = transparent || alpha == 0;
            shown += alpha;
            // Mask coverage beyond the alpha is not credited: alpha 200 over mask 50 adds 150,
            // while alpha 50 over mask 200 adds 0.
            leftOut += std::max(0.0, alpha - m[x]);
        }
    }
    // The second test also keeps a wholly transparent image from dividing by zero. For alphas 255,
    // 255, 0 against mask bytes 255, 55, 0 the result is 200 / 510, about 0.39.
    if (!transparent || !(shown > 0))
        return std::nullopt;
    return leftOut / shown;
}

} // namespace

SubjectAnalyser::SubjectAnalyser() : backend_(std::make_shared<ProcessVisionBackend>()) { }

SubjectAnalyser::SubjectAnalyser(std::shared_ptr<platform::VisionBackend> backend) : backend_(std::move(backend)) { }

// Blocks until the worker has settled the promise, then returns the result or rethrows what the
// analysis threw. It must not be called from work running on the vision queue, since the one
// worker would then wait for itself.
SubjectAnalysis SubjectAnalyser::analyse(const platform::PlatformImage& image) const
{
    auto inFlight = std::make_shared<InFlight>();
    const std::stop_token token = Cancellation::current();
    // Runs at once when the caller is already cancelled; the work then stops at its first check.
    const std::stop_callback forward(token, [inFlight] { inFlight->cancel(); });
    // Held by shared_ptr because std::function needs a copyable callable and std::promise can only
    // be moved.
    auto promise = std::make_shared<std::promise<SubjectAnalysis>>();
    std::future<SubjectAnalysis> result = promise->get_future();
    // The image sits in an optional so that settle can drop it before waking the caller; that
    // changes the closure, hence mutable. The copied analyser shares the backend through its
    // shared_ptr.
    visionQueue().submit([analyser = *this, image = std::optional(image), inFlight, promise, token]() mutable {
        // The polled loops of the mask reading see the caller's cancellation too.
        const Cancellation::Scope scope(token);
        settle(*promise, image, [&] { return analyser.runAnalysis(*image, *inFlight); });
    });
    return result.get();
}

SubjectAnalysis SubjectAnalyser::analyseBlocking(const platform::PlatformImage& image) const
{
    auto promise = std::make_shared<std::promise<SubjectAnalysis>>();
    std::future<SubjectAnalysis> result = promise->get_future();
    visionQueue().submit([analyser = *this, image = std::optional(image), promise]() mutable {
        // A default stop_token never reports a stop, so polls made under this scope do not end the
        // analysis. The record below is local to the closure, so no canceller can reach it either.
        const Cancellation::Scope scope{std::stop_token{}};
        InFlight inFlight;
        settle(*promise, image, [&] { return analyser.runAnalysis(*image, inFlight); });
    });
    return result.get();
}

SubjectAnalysis SubjectAnalyser::runAnalysis(const platform::PlatformImage& image, InFlight& inFlight) const
{
    // Work cancelled while it waited in the queue ends here, before a request is made.
    checkCancelled(inFlight);
    SubjectAnalysis analysis;
    analysis.imageSize = PixelSize{image.width(), image.height()};
    const auto maskStart = platform::MonotonicClock::now();
    // An unavailable or failed isolation is recorded in the analysis and returns normally, so the
    // saliency step still runs. Only an exception, such as cancellation or an unreadable mask,
    // skips it.
    generateForegroundMask(image, inFlight, analysis);
    analysis.seconds.mask = platform::MonotonicClock::secondsSince(maskStart);
    const auto saliencyStart = platform::MonotonicClock::now();
    detectSalientRegions(image, inFlight, analysis);
    analysis.seconds.saliency = platform::MonotonicClock::secondsSince(saliencyStart);
    return analysis;
}

void SubjectAnalyser::generateForegroundMask(const platform::PlatformImage& image, InFlight& inFlight,
                                             SubjectAnalysis& analysis) const
{
    auto request = std::make_shared<VisionRequest>(VisionRequest::Kind::foregroundInstanceMask);
    // Registered before perform, so that a cancel arriving during the call can reach the request.
    inFlight.registerRequest(request);
    const auto handler = backend_->makeHandler(image);
    const std::array<std::shared_ptr<VisionRequest>, 1> requests{request};
    const std::optional<platform::VisionError> error = handler->perform(requests);
    // Comes before the error is examined, so that an error caused by the caller's cancellation is
    // not recorded as a failed isolation.
    checkCancelled(inFlight);
    if (error) {
        // The backend can report a cancelled request even when neither flag was seen set; code 1
        // in its own domain is thrown as a cancellation too.
        if (error->domain == backend_->errorDomain() && error->code == 1)
            throwCancelled();
        if (error->domain == backend_->errorDomain() && meansUnsupported(error->code))
            analysis.isolation = SubjectAnalysis::Isolation::unavailable(std::string(unavailablePrefix) +
                                                                         numberText::integer(error->code) + ").");
        else
            analysis.isolation = SubjectAnalysis::Isolation::failed(std::string(failedPrefix) + error->domain + " " +
                                                                    numberText::integer(error->code) + ").");
        return;
    }
    // No result, or an observation without instances, leaves the isolation at its initial
    // noSubject and the mask absent.
    if (!request->instanceMaskResults || request->instanceMaskResults->empty())
        return;
    const platform::InstanceMaskObservation& observation = request->instanceMaskResults->front();
    if (observation.allInstances.empty())
        return;
    // Passing all instances merges them into one mask, so several subjects share one set of
    // statistics and bounds.
    platform::MaskResult scaled = handler->generateScaledMask(observation, observation.allInstances);
    if (!scaled.buffer) {
        // A missing buffer without an error is still a failure and is reported with code 0.
        const std::int64_t code = scaled.error ? scaled.error->code : 0;
        analysis.isolation =
            SubjectAnalysis::Isolation::failed(std::string(maskReadPrefix) + numberText::integer(code) + ").");
        return;
    }
    // The move selects the overload that can take over the buffer's bytes; the buffer is not used
    // again.
    std::vector<std::uint8_t> mask = readMask(std::move(*scaled.buffer), image.width(), image.height());
    SubjectAnalysis::MaskStatistics statistics(mask, image.width(), image.height());
    analysis.alphaSubjectLeftOut = alphaLeftOut(image, mask);
    analysis.sureSubjectLeftOut = observation.sureSubjectLeftOut;
    // The statistics and the alpha comparison read the local mask, so it is moved into the
    // analysis after both.
    analysis.mask = std::move(mask);
    analysis.maskStatistics = statistics;
    analysis.isolation =
        SubjectAnalysis::Isolation::isolated(static_cast<std::int64_t>(observation.allInstances.size()));
}

void SubjectAnalyser::detectSalientRegions(const platform::PlatformImage& image, InFlight& inFlight,
                                           SubjectAnalysis& analysis) const
{
    checkCancelled(inFlight);
    auto attention = std::make_shared<VisionRequest>(VisionRequest::Kind::attentionSaliency);
    auto objectness = std::make_shared<VisionRequest>(VisionRequest::Kind::objectnessSaliency);
    inFlight.registerRequest(attention);
    inFlight.registerRequest(objectness);
    {
        // The handler lives for this block only. The results are read from the request objects,
        // which outlast it.
        const auto handler = backend_->makeHandler(image);
        const std::array<std::shared_ptr<VisionRequest>, 2> requests{attention, objectness};
        // A failure leaves whatever results the requests hold.
        (void)handler->perform(requests);
    }
    // Missing results, an empty result list and absent salient objects all give an empty list, so
    // a failed request looks like one that found nothing.
    const auto rectangles = [&](const VisionRequest& request) {
        std::vector<PixelRect> out;
        if (!request.saliencyResults || request.saliencyResults->empty())
            return out;
        const auto& salientObjects = request.saliencyResults->front().salientObjects;
        if (!salientObjects)
            return out;
        for (const platform::NormalisedRect& box : *salientObjects)
            out.push_back(pixelRect(box, image.width(), image.height()));
        return out;
    };
    analysis.attention = rectangles(*attention);
    analysis.objects = rectangles(*objectness);
    // Since perform's error is ignored, this check is what keeps a cancelled saliency step from
    // being returned as an analysis with empty lists.
    checkCancelled(inFlight);
}

std::vector<std::uint8_t> SubjectAnalyser::readMask(const platform::MaskBuffer& buffer, std::int64_t width,
                                                    std::int64_t height)
{
    if (buffer.width() != width || buffer.height() != height || buffer.baseAddress() == nullptr)
        throw EngineError(EngineError::Category::internalFailure, std::string(maskSizeMessage));
    const std::uint32_t format = buffer.pixelFormat();
    if (format != platform::MaskBuffer::oneComponent8 && format != platform::MaskBuffer::oneComponent32Float)
        throw EngineError(EngineError::Category::internalFailure, std::string(maskFormatMessage));
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(width * height), 0);
    const std::uint8_t* row = buffer.baseAddress();
    // Advances by the buffer's own row length, which may include padding, while the output rows
    // are packed at width bytes.
    for (std::int64_t r = 0; r < height; ++r, row += buffer.bytesPerRow()) {
        if (r % rowsBetweenPolls == 0)
            Cancellation::check();
        std::uint8_t* out = mask.data() + r * width;
        if (format == platform::MaskBuffer::oneComponent8) {
            std::memcpy(out, row, static_cast<std::size_t>(width));
            continue;
        }
        for (std::int64_t c = 0; c < width; ++c) {
            float value = 0;
            // Copied rather than read through a float pointer, because the row is a byte pointer
            // with no promise of float alignment.
            std::memcpy(&value, row + c * 4, sizeof value);
            // NaN is tested first, since converting it to an integer is undefined; it counts as
            // full coverage. Otherwise 0.5 becomes 127.5 and rounds to 128, 1.2 is clamped to 255
            // and -0.1 to 0.
            out[c] = std::isnan(value)
                         ? 255
                         : static_cast<std::uint8_t>(std::clamp(std::round(value * 255.0f), 0.0f, 255.0f));
        }
    }
    return mask;
}

std::vector<std::uint8_t> SubjectAnalyser::readMask(platform::MaskBuffer&& buffer, std::int64_t width,
                                                    std::int64_t height)
{
    // Taking the bytes over is possible only when they already have the output's form: same size,
    // one byte per pixel and no row padding.
    if (buffer.width() == width && buffer.height() == height && buffer.bytesPerRow() == width &&
        buffer.pixelFormat() == platform::MaskBuffer::oneComponent8)
        if (std::optional<std::vector<std::uint8_t>> bytes = buffer.takeBytes()) {
            Cancellation::check();
            return std::move(*bytes);
        }
    // Reached when the form differs or takeBytes yields nothing. The copying overload also makes
    // the size and format checks, so a mismatch throws there.
    return readMask(std::as_const(buffer), width, height);
}

PixelRect SubjectAnalyser::pixelRect(const platform::NormalisedRect& normalised, std::int64_t width,
                                     std::int64_t height)
{
    const auto w = static_cast<double>(width), h = static_cast<double>(height);
    // The top edge comes from maxY because the origin moves from bottom to top. On a 200 × 100
    // image, a box at x 0.25, y 0.5 with width 0.5 and height 0.25 becomes x 50, y 25, 100 × 25.
    // Each value is rounded separately, and a tiny box keeps at least one pixel per side.
    return PixelRect{static_cast<std::int64_t>(std::round(normalised.minX() * w)),
                     static_cast<std::int64_t>(std::round((1 - normalised.maxY()) * h)),
                     std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(normalised.width * w))),
                     std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(normalised.height * h)))};
}

std::optional<platform::PlatformImage> SubjectAnalyser::maskImage(std::span<const std::uint8_t> bytes,
                                                                  std::int64_t width, std::int64_t height)
{
    const auto count = PixelSize{width, height}.pixelCount();
    // Too few bytes give no image; surplus bytes are accepted and ignored, as only the first count
    // are copied.
    if (!count || bytes.size() < static_cast<std::uint64_t>(*count))
        return std::nullopt;
    try {
        auto buffer = std::make_shared<platform::PixelBuffer>(static_cast<std::size_t>(*count));
        std::memcpy(buffer->data(), bytes.data(), static_cast<std::size_t>(*count));
        platform::PlatformImage::Layout layout;
        layout.width = width;
        layout.height = height;
        layout.bitsPerComponent = 8;
        layout.bitsPerPixel = 8;
        layout.bytesPerRow = width;
        return platform::PlatformImage(layout, platform::ColourSpace::deviceGrey(), std::move(buffer));
    } catch (const platform::PlatformError&) {
        return std::nullopt;
    }
}

std::vector<std::uint8_t> SubjectAnalyser::reviewSheet(const platform::PlatformImage& image,
                                                       const SubjectAnalysis& analysis,
                                                       const std::optional<SubjectCrop>& crop, std::int64_t maxWidth)
{
    using Canvas = platform::DrawingCanvas;
    const auto drawingFailed = [] {
        return EngineError(EngineError::Category::internalFailure, std::string(sheetDrawingMessage));
    };
    const auto W = static_cast<double>(image.width()), H = static_cast<double>(image.height());
    // Capped at 1, so a small picture is not enlarged: 400 × 300 with maxWidth 1000 keeps its size
    // and gives a sheet of 824 × 300. The 24-pixel gap between the panels is not scaled.
    const double scale = std::min(1.0, static_cast<double>(maxWidth) / (2 * W + 24));
    // Truncation could bring a very narrow or flat picture to zero, so each panel side is kept at
    // one pixel or more.
    const std::int64_t w = std::max<std::int64_t>(1, static_cast<std::int64_t>(scale * W));
    const std::int64_t h = std::max<std::int64_t>(1, static_cast<std::int64_t>(scale * H));
    const auto wd = static_cast<double>(w), hd = static_cast<double>(h);
    const std::int64_t sheetWidth = 2 * w + 24;
    std::vector<std::uint8_t> pixels;
    try {
        Canvas canvas(sheetWidth, h);
        canvas.fill({0, 0, static_cast<double>(sheetWidth), hd}, Canvas::Colour::grey(0.12));
        // Painted before the cut-out, so the squares show wherever the mask holds the photograph
        // back. Squares overrunning the panel fall outside the canvas, since the right panel ends
        // at its edge.
        for (std::int64_t v = 0; v < h; v += 12)
            for (std::int64_t u = 0; u < w; u += 12)
                canvas.fill({wd + 24 + static_cast<double>(u), static_cast<double>(v), 12, 12},
                            Canvas::Colour::grey((u / 12 + v / 12) % 2 == 0 ? 0.85 : 0.6));
        const Canvas::Rect left{0, 0, wd, hd}, right{wd + 24, 0, wd, hd};
        canvas.draw(image, left);
        if (analysis.mask) {
            const PixelSize size = analysis.imageSize;
            if (const auto mask = maskImage(*analysis.mask, size.width, size.height)) {
                // The saved state confines the mask clip to this one draw; without the restore,
                // later drawing would be clipped as well.
                canvas.saveState();
                canvas.clip(*mask, right);
                canvas.draw(image, right);
                canvas.restoreState();
                std::vector<std::uint8_t> inverted(*analysis.mask);
                // Clipping the dark fill by the inverted mask dims the background and spares the
                // subject: coverage 255 becomes 0, and 128 becomes 127.
                for (std::uint8_t& value : inverted)
                    value = static_cast<std::uint8_t>(255 - value);
                if (const auto invertedImage = maskImage(inverted, size.width, size.height)) {
                    canvas.saveState();
                    canvas.clip(*invertedImage, left);
                    canvas.fill(left, Canvas::Colour{0, 0, 0, 0.55});
                    canvas.restoreState();
                }
            }
        }
        // Converts top-left image pixels to the canvas's bottom-left origin. At scale 0.5 with a
        // panel 200 high, a rectangle at y 100 and 50 high starts at 200 - 0.5 × 150 = 125.
        // Without a horizontal offset, the outlines land on the left panel.
        const auto outline = [&](const PixelRect& r) {
            const auto rx = static_cast<double>(r.x), ry = static_cast<double>(r.y);
            const auto rw = static_cast<double>(r.width), rh = static_cast<double>(r.height);
            return Canvas::Rect{scale * rx, hd - scale * (ry + rh), scale * rw, scale * rh};
        };
        for (const PixelRect& object : analysis.objects)
            canvas.stroke(outline(object), 2, Canvas::Colour{1, 0.62, 0.1, 1});
        if (analysis.maskStatistics && analysis.maskStatistics->subjectBounds)
            canvas.stroke(outline(*analysis.maskStatistics->subjectBounds), 2, Canvas::Colour{0.13, 0.83, 0.93, 1});
        if (crop) {
            const CropRectangle& c = crop->crop;
            // The same flip as outline, written out because the crop is a CropRectangle and not a
            // PixelRect. Drawn last, so the dashes lie over the other outlines.
            canvas.stroke(Canvas::Rect{scale * c.x, hd - scale * (c.y + c.height), scale * c.width, scale * c.height},
                          2, Canvas::Colour::grey(1), Canvas::Dash{8, 6, 0});
        }
        pixels = canvas.straightRGBA();
    } catch (const platform::PlatformError&) {
        throw drawingFailed();
    } catch (const std::bad_alloc&) {
        throw drawingFailed();
    }
    // A separate block, so that an encoding failure carries its own message.
    try {
        platform::ImageDestination::Pixels sheet;
        sheet.width = sheetWidth;
        sheet.height = h;
        // Three colour channels plus alpha match the four samples per pixel that straightRGBA
        // delivers.
        sheet.colourChannels = 3;
        sheet.hasAlpha = true;
        sheet.bitDepth = 8;
        sheet.samples = pixels;
        return platform::ImageDestination::write("public.png", sheet, {}).bytes;
    } catch (const platform::PlatformError&) {
        throw EngineError(EngineError::Category::internalFailure, std::string(sheetEncodingMessage));
    }
}

} // namespace veltrane
