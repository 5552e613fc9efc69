#include "VeltraneEngine/encoding/LosslessPNGEncoder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <string>

#include <zlib.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/colour/GreyColourSpaces.h"
#include "Platform/imageio/PngFrameDecoder.h"
#include "Platform/system/MonotonicClock.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/SystemVersion.h"
#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneEngine/colour/ColourScience.h"
#include "VeltraneEngine/encoding/PNGWriter.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/pixels/CanonicalRaster.h"
#include "VeltraneEngine/pixels/LosslessReduction.h"
#include "VeltraneEngine/pixels/PixelComparison.h"
#include "VeltraneEngine/preparation/PreparedReference.h"

namespace veltrane {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = platform::MonotonicClock;
using ProcessorTime = std::chrono::nanoseconds;
using Filter = pngWriter::Filter;
using Strategy = pngWriter::Strategy;
using Candidate = CandidateSearchReport::Candidate;
using Outcome = CandidateSearchReport::Candidate::Outcome;
using StopReason = CandidateSearchReport::StopReason;

constexpr std::string_view baselineName = "imageio.png";
constexpr int writerLevel = 9;

constexpr std::string_view orientationNote = "The reference keeps an orientation tag; only Image I/O writes it.";
constexpr std::string_view profileNote = "The reference colour space has no ICC profile to embed.";
constexpr std::string_view layoutNote = "The reference pixel layout is not one the writer copies exactly.";

// Rank first, then spend. Every representation's rows under every filter are
// compressed twice quickly: by libdeflate at a low level, and by zlib's Huffman
// coding alone, which on noisy photographs (grey ones above all) now and then
// beats every slower pass, repeated strings saving less than they cost (never
// on grey of 1, 2 or 4 bits, below). The slow passes go to the best of those
// estimates alone, and libdeflate's near-optimal parsing to the choice holding
// the smallest file alone. The counts are fixed, so what is tried depends on the
// pixels only.
constexpr std::array<Filter, 6> estimatedFilters{Filter::adaptive, Filter::none, Filter::paeth,
                                                 Filter::up,       Filter::sub,  Filter::average};

// zlib's passes and how many of the best estimates each is spent on. Level 9's
// repeated-string search is the slow one: the best estimate alone, and only
// while its rows are small (below). Runs are quick: the best two. Memory level
// 8, zlib's own default, sometimes gives a smaller file than 9.
//
// Grey of 1, 2 or 4 bits is long runs of the same bytes: Huffman coding alone
// came to 1.4 to 20 times the quick stream's size on every such image measured
// (scanned pages, text, dithered and posterized photographs, charts, flat
// shapes, gradients, patterns), and the filtered strategy at memory level 9
// never beat both the same at 8 and the standard one at 9 by more than two
// bytes, while taking up to a fifth of those searches' time.
struct Pass {
    Strategy strategy;
    int memoryLevel;
    std::size_t bestEstimates;
    bool onSmallRowsOnly;
    bool onLowBitGrey;
};
constexpr int smallerMemoryLevel = 8;
constexpr std::array<Pass, 6> zlibPasses{{
    {Strategy::standard, pngWriter::largestMemoryLevel, 1, true, true},
    {Strategy::filtered, pngWriter::largestMemoryLevel, 1, true, false},
    {Strategy::runLength, pngWriter::largestMemoryLevel, 2, false, true},
    {Strategy::filtered, smallerMemoryLevel, 1, true, true},
    {Strategy::huffmanOnly, smallerMemoryLevel, 2, false, false},
    {Strategy::runLength, smallerMemoryLevel, 2, false, true},
}};
// Rows of at most this many filtered bytes are small. On larger rows zlib's
// level 9 lost to libdeflate's near-optimal parsing of the same rows on every
// kind of image measured (photographs, grey ones, screenshots, palettes, text
// in 1 bit) while taking two thirds of the search's time; on small rows it
// costs little and now and then wins by a few bytes (a 4-bit chart of long runs).
constexpr std::size_t smallRowsBytes = 1'048'576;
constexpr std::size_t estimatesSpentOn = 2;

struct Representation {
    std::string name;
    bool isPalette;
    pngWriter::Image image;
    const pngWriter::Framing* framing;
};

// libdeflate's near-optimal level for a representation's rows. On grey of 1, 2
// or 4 bits (long runs of the same bytes) the highest level's deeper match
// search took three times the lowest level's time for 2.7 % fewer bytes on a
// scanned page, whose file stays well under optipng's at the lowest, and lost to
// zlib at every level on a chart; every other representation keeps the highest.
// Indexed rows keep it too: the lowest level saved a fifth of the time for 0.5 %
// more bytes on an image of 200 colours, but cost 2 to 3 % on screenshots and
// gradients of fewer.
constexpr int lowBitNearOptimalLevel = pngWriter::quickerNearOptimalLevel;

bool isLowBitGrey(const Representation& representation)
{
    return !representation.isPalette && representation.image.bitDepth < 8;
}

int nearOptimalLevelFor(const Representation& representation)
{
    return isLowBitGrey(representation) ? lowBitNearOptimalLevel : pngWriter::nearOptimalLevel;
}

// A file, or a writer's stream with its representation's framing: only the
// files that are checked or returned are framed, so a search of a large image
// neither copies nor checksums a stream that loses.
//
// Of one representation's files only the smallest (the earliest among equal
// sizes) can be returned: the others decode to the same pixels under the same
// chunks, so they pass or fail the exact check with it, and come after it in
// the walk by size. Their streams are let go as soon as they are beaten, so a
// search holds one stream a representation, not one a candidate.
struct Result {
    std::string name;
    Bytes bytes;                       // the baseline's file, or a writer's zlib stream; empty once beaten
    const pngWriter::Framing* framing; // none for the baseline
    std::int64_t size;                 // the file's
    std::map<std::string, std::string> parameters;

    Bytes file() const { return framing ? framing->file(bytes) : bytes; }
};

// ICC bytes of an image's colour space, of its base space when indexed; empty for none.
std::span<const std::uint8_t> iccDataOf(const platform::PlatformImage& image)
{
    const platform::ColourSpace* space = image.colourSpace().get();
    if (space && space->model() == platform::ColourModel::indexed)
        space = space->baseSpace().get();
    if (!space)
        return {};
    return space->iccData();
}

double secondsSince(Clock::time_point start) { return Clock::secondsSince(start); }

platform::ColourSpace::Ptr spaceOf(const platform::PlatformImage& image)
{
    platform::ColourSpace::Ptr space = image.colourSpace();
    if (space && space->model() == platform::ColourModel::indexed)
        space = space->baseSpace();
    return space;
}

// A grey file of an RGB reference keeps its colours when its grey space renders
// every grey as the RGB space renders the same neutral: within a CIEDE2000
// difference of 0.01, the arithmetic's own noise and ten times closer than the
// output's profile check asks. The pixel comparison then says whether every pixel was neutral.
constexpr double sameNeutralsLimit = 0.01;

bool keepsNeutrals(const platform::PlatformImage& reference, const platform::PlatformImage& decoded)
{
    const platform::ColourSpace::Ptr referenceSpace = spaceOf(reference), decodedSpace = spaceOf(decoded);
    if (!referenceSpace || !decodedSpace || referenceSpace->model() != platform::ColourModel::rgb ||
        decodedSpace->model() != platform::ColourModel::monochrome)
        return false;
    const auto largest = colourScience::maximumDeltaE2000(referenceSpace, decodedSpace);
    return largest && largest->deltaE2000 <= sameNeutralsLimit;
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The budget is a safety stop, not what bounds the search: the counts of its
// passes are fixed, so the same pixels give the same file however busy the
// machine is and however many outputs run at once. It is spent on the search
// thread's processor time, which waiting for a processor does not use, and looked
// at before each candidate; thirty times the budget, and proportionally more above
// 2 megapixels, is far beyond what the candidates take. A budget of 0 still stops at once.
ProcessorTime safetyStopAfter(ProcessorTime start, double budgetSeconds, std::int64_t pixels)
{
    constexpr double factor = 30.0;
    constexpr double pixelsPerBudget = 2'000'000.0;
    const double safetySeconds = budgetSeconds * factor * std::max(1.0, static_cast<double>(pixels) / pixelsPerBudget);
    // Milliseconds, truncated towards zero; budgets beyond the clock's range never run out.
    const double milliseconds = std::trunc(safetySeconds * 1000.0);
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(ProcessorTime::max() - start);
    if (milliseconds >= static_cast<double>(room.count()))
        return ProcessorTime::max();
    return start + std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

EncoderDescriptor defaultDescriptor()
{
    return EncoderDescriptor{
        std::string(LosslessPNGEncoder::identifier),
        "Veltrane lossless PNG",
        EncoderDescriptor::Implementation::engine,
        "engine " + std::string(engineInfo::version) + "; zlib " + zlibVersion() + "; libdeflate " +
            std::string(pngWriter::libdeflateVersion()) + "; Image I/O " + platform::SystemVersion::current().text(),
        ImageFormat::png,
        true,
        false,
        {8, 16},
        true,
        true,
        true,
        true,
        2147483647,
        {"Image I/O baseline candidate: its own filters and deflate level"},
        4.0,
        1.0,
        true,
        0,
        std::nullopt,
    };
}

} // namespace

LosslessPNGEncoder::LosslessPNGEncoder() : LosslessPNGEncoder(defaultDescriptor(), ImageIOEncoder::png()) { }

LosslessPNGEncoder::LosslessPNGEncoder(EncoderDescriptor descriptor, std::shared_ptr<const ImageEncoding> baseline)
    : descriptor_(std::move(descriptor)), baseline_(std::move(baseline))
{
}

const std::optional<Bytes>& LosslessPNGEncoder::sRGBProfile()
{
    static const std::optional<Bytes> profile = []() -> std::optional<Bytes> {
        try {
            const auto& space = platform::ColourSpace::sRGB();
            if (!space || space->iccData().empty())
                return std::nullopt;
            const Bytes icc(space->iccData().begin(), space->iccData().end());
            // One pixel, three colour samples and a skipped byte.
            platform::PlatformImage::Layout layout;
            layout.width = 1;
            layout.height = 1;
            layout.bitsPerComponent = 8;
            layout.bitsPerPixel = 32;
            layout.bytesPerRow = 4;
            layout.bitmapInfo = {platform::AlphaInfo::noneSkipLast, platform::ByteOrder::defaultOrder, false};
            auto pixels = std::make_shared<platform::PixelBuffer>(4);
            std::fill(pixels->data(), pixels->data() + 4, 0);
            const platform::PlatformImage image(layout, space, std::move(pixels));
            const std::optional<CanonicalRaster> raster = CanonicalRaster::fromImage(image);
            if (!raster)
                return std::nullopt;
            // Signature, IHDR, sRGB, IDAT and IEND: the writer's layout with an sRGB chunk.
            const pngWriter::Image writerImage = pngWriter::Image::fromRaster(*raster);
            const pngWriter::WriteResult file =
                pngWriter::write(writerImage, Filter::none, Strategy::standard, 9, pngWriter::ProfileChunk::sRGB(),
                                 std::nullopt, std::nullopt, Clock::now() + std::chrono::seconds(60));
            if (file.kind != pngWriter::WriteResult::Kind::written)
                return std::nullopt;
            const platform::PlatformImage decoded = platform::pngFrameDecoder::decode(file.file, {});
            const std::span<const std::uint8_t> decodedICC = iccDataOf(decoded);
            if (decodedICC.empty() || !std::equal(decodedICC.begin(), decodedICC.end(), icc.begin(), icc.end()))
                return std::nullopt;
            return icc;
        } catch (...) {
            return std::nullopt;
        }
    }();
    return profile;
}

bool LosslessPNGEncoder::isExactCopy(std::span<const std::uint8_t> png, const platform::PlatformImage& reference)
{
    std::optional<platform::PlatformImage> decoded;
    try {
        // Always a PNG: its decoder alone, not the list of every format read.
        decoded = platform::pngFrameDecoder::decode(png, [] { Cancellation::check(); });
    } catch (const platform::PlatformError&) {
        return false;
    }
    const std::span<const std::uint8_t> decodedICC = iccDataOf(*decoded);
    const std::span<const std::uint8_t> referenceICC = iccDataOf(reference);
    if (!std::equal(decodedICC.begin(), decodedICC.end(), referenceICC.begin(), referenceICC.end()) &&
        !keepsNeutrals(reference, *decoded))
        return false;
    return losslessReduction::compare(reference, *decoded).outcome == PixelComparison::Outcome::identical;
}

EncodedImage LosslessPNGEncoder::encode(const PreparedReference& reference, const EncodingSettings& settings) const
{
    descriptor_.validate(settings);
    const double budget = settings.timeBudgetSeconds.value_or(defaultTimeBudgetSeconds);
    if (!std::isfinite(budget) || budget < 0)
        throw EngineError(EngineError::Category::invalidRequest, "The time budget must be zero or more seconds.",
                          {{"encoder", descriptor_.id}});

    const std::optional<Bytes>* xmp = nullptr;
    if (settings.metadata && settings.metadata->xmp)
        xmp = &settings.metadata->xmp;

    // The baseline: the system encoder, always tried, never decoded again.
    const Clock::time_point start = Clock::now();
    EncodingSettings baselineSettings{ImageFormat::png, Compression::lossless(), std::nullopt,
                                      std::nullopt,     settings.metadata,       std::nullopt};
    EncodedImage baselineImage = baseline_->encode(reference, baselineSettings);
    // The baseline's findings (planned metadata it could not carry) go with its bytes.
    std::vector<EngineWarning> baselineWarnings = std::move(baselineImage.warnings);
    std::vector<Candidate> candidates;
    std::vector<Result> results;
    candidates.push_back({std::string(baselineName), Outcome::encoded,
                          static_cast<std::int64_t>(baselineImage.data.size()), secondsSince(start)});
    const auto baselineSize = static_cast<std::int64_t>(baselineImage.data.size());
    results.push_back({std::string(baselineName),
                       std::move(baselineImage.data),
                       nullptr,
                       baselineSize,
                       {{"candidate", std::string(baselineName)}}});

    const platform::PlatformImage& image = reference.image;
    const std::int64_t orientationTag = reference.description.orientationTag;
    const std::span<const std::uint8_t> referenceICC = iccDataOf(image);

    std::optional<std::string_view> note;
    std::optional<CanonicalRaster> raster;
    if (orientationTag != 1)
        note = orientationNote;
    else if (referenceICC.empty())
        note = profileNote;
    else if (!(raster = CanonicalRaster::fromImage(image)))
        note = layoutNote;

    StopReason stopReason = StopReason::writerNotApplicable;
    // Each representation's framing, which the results it made keep to the end.
    std::deque<pngWriter::Framing> framings;
    if (!note) {
        // An sRGB chunk stands for the sRGB profile, and in a grey file for grey
        // with the sRGB tone curve, as this system reads such files.
        const std::optional<Bytes>& sRGB = sRGBProfile();
        const bool isSRGB = sRGB && sameBytes(*sRGB, referenceICC);
        const platform::ColourSpace::Ptr& sRGBGrey = platform::greyColourSpaces::sRGBToneCurve();
        const bool isSRGBGrey = sRGBGrey && raster->model == CanonicalRaster::ColourModel::grey &&
                                sameBytes(sRGBGrey->iccData(), referenceICC);
        const pngWriter::ProfileChunk profile =
            isSRGB || isSRGBGrey ? pngWriter::ProfileChunk::sRGB()
                                 : pngWriter::ProfileChunk::iCCP(Bytes(referenceICC.begin(), referenceICC.end()));
        const std::string profileChunkName = isSRGB || isSRGBGrey ? "sRGB" : "iCCP";

        // The reductions that keep every pixel, each named in the representation.
        std::vector<std::string> reductions;
        if (raster->hasAlpha && raster->isAlphaOpaque()) {
            raster = raster->removingAlpha();
            reductions.emplace_back("alpha-omitted");
        }
        if (std::optional<CanonicalRaster> eightBits = losslessReduction::eightBits(*raster)) {
            raster = std::move(eightBits);
            reductions.emplace_back("8-bit");
        }
        const std::optional<Bytes> xmpBytes = xmp ? std::optional<Bytes>(**xmp) : std::nullopt;
        std::vector<Representation> representations;
        const auto represent = [&](std::string name, bool isPalette, pngWriter::Image&& writerImage) {
            const pngWriter::Framing& framing =
                framings.emplace_back(pngWriter::framing(writerImage, profile, xmpBytes));
            representations.push_back({std::move(name), isPalette, std::move(writerImage), &framing});
        };
        if (std::optional<pngWriter::Image> palette = pngWriter::paletteImage(*raster))
            represent("palette" + std::to_string(palette->bitDepth), true, std::move(*palette));
        const bool paletteHoldsIt = !representations.empty();
        // Neutral sRGB pixels are stored as grey under the same sRGB chunk, which
        // this system reads as grey with the sRGB tone curve: the same colours.
        if (isSRGB) {
            if (std::optional<CanonicalRaster> grey = losslessReduction::grey(*raster)) {
                raster = std::move(grey);
                reductions.emplace_back("grey");
            }
        }
        std::string directName = reductions.empty() ? std::string("as-prepared") : reductions.front();
        for (std::size_t i = 1; i < reductions.size(); ++i)
            directName += "+" + reductions[i];
        // Grey whose every value a depth of 1, 2 or 4 bits holds is stored at
        // that depth instead of in 8 bits: the same samples in a half or less of
        // the bytes, with no palette to carry (the baseline still stands for the
        // 8-bit form). Otherwise the direct image takes the raster's samples: one
        // copy of the pixels, not two. Colours a palette holds are stored as its
        // indices alone once their rows are large: a byte a pixel against three
        // or four, a file a quarter to a half smaller than the direct form's
        // estimates on every such image measured (screenshots, photographs and
        // gradients of 120 to 200 colours), while those estimates took two fifths
        // of the search. Only on small images, where the palette's own chunks
        // weigh, is the direct form tried too.
        if (std::optional<pngWriter::Image> lowBit = pngWriter::lowBitGreyImage(*raster)) {
            const std::string depth = std::to_string(lowBit->bitDepth) + "-bit";
            represent(reductions.empty() ? depth : directName + "+" + depth, false, std::move(*lowBit));
        } else if (!paletteHoldsIt || raster->model == CanonicalRaster::ColourModel::grey ||
                   raster->samples.size() <= smallRowsBytes) {
            represent(directName, false, pngWriter::Image::fromRaster(std::move(*raster)));
        }
        raster.reset();

        const ProcessorTime safetyStop =
            safetyStopAfter(platform::threadProcessorClock::used(), budget,
                            representations.back().image.width * representations.back().image.height);
        const auto outOfBudget = [&] {
            if (platform::threadProcessorClock::used() < safetyStop)
                return false;
            stopReason = StopReason::timeBudget;
            return true;
        };
        const std::string zlib = zlibVersion();
        std::int64_t best = results.front().size;
        stopReason = StopReason::exhausted;

        struct Choice {
            const Representation* representation;
            Filter filter;
            std::size_t order;     // its place in the order of estimates
            std::int64_t estimate; // its smallest file, and later the smallest of all its files
            std::string name;      // representation/filter
            std::int64_t quick;    // its quick stream's file
        };
        std::map<const pngWriter::Framing*, std::optional<std::size_t>> smallestOf;
        // One file of the writer: its report entry, and its file when the stream
        // stayed under the limit.
        const auto record = [&](const Choice& choice, std::optional<Bytes> stream, Strategy strategy, int level,
                                int memoryLevel, bool libdeflate, Clock::time_point candidateStart) {
            const std::string filterName(pngWriter::filterNames.name(choice.filter));
            const std::string strategyName(pngWriter::strategyNames.name(strategy));
            const bool smallerMemory = memoryLevel != pngWriter::largestMemoryLevel;
            const std::string memoryLevelText = std::to_string(memoryLevel);
            const std::string levelText = std::to_string(level);
            std::string name = choice.name + "/" + strategyName + "/" + levelText;
            if (smallerMemory)
                name += "/memory" + memoryLevelText;
            if (!stream) {
                candidates.push_back({name, Outcome::pruned, std::nullopt, secondsSince(candidateStart)});
                return;
            }
            const pngWriter::Framing& framing = *choice.representation->framing;
            const std::int64_t size = framing.fileSize(stream->size());
            candidates.push_back({name, Outcome::encoded, size, secondsSince(candidateStart)});
            best = std::min(best, size);
            std::map<std::string, std::string> parameters{{"candidate", name},
                                                          {"representation", choice.representation->name},
                                                          {"filter", filterName},
                                                          {"profileChunk", profileChunkName},
                                                          {"deflateStrategy", strategyName},
                                                          {"deflateLevel", levelText}};
            if (libdeflate)
                parameters["libdeflate"] = std::string(pngWriter::libdeflateVersion());
            else
                parameters["zlib"] = zlib;
            if (smallerMemory)
                parameters["memoryLevel"] = memoryLevelText;
            // The representation's smallest file so far, whose stream alone is kept.
            std::optional<std::size_t>& smallest = smallestOf[&framing];
            if (smallest && results[*smallest].size <= size) {
                *stream = Bytes();
            } else {
                if (smallest)
                    results[*smallest].bytes = Bytes();
                smallest = results.size();
            }
            results.push_back({name, std::move(*stream), &framing, size, std::move(parameters)});
        };
        // Every stream of the search uses libdeflate's compressors again rather than making its own.
        pngWriter::DeflateWorkspace workspace;
        // A file of the choice's rows, pruned at limit bytes; its size when it was written.
        const auto tryCandidate = [&](Choice& choice, const Bytes& rows, Strategy strategy, int level, int memoryLevel,
                                      std::optional<std::int64_t> limit) -> std::optional<std::int64_t> {
            const Clock::time_point candidateStart = Clock::now();
            const bool nearOptimal = strategy == Strategy::nearOptimal;
            std::optional<Bytes> stream =
                pngWriter::deflate(rows, level, strategy, limit, Clock::time_point::max(), memoryLevel, &workspace);
            const bool written = stream.has_value();
            record(choice, std::move(stream), strategy, level, memoryLevel, nearOptimal, candidateStart);
            if (!written)
                return std::nullopt;
            choice.estimate = std::min(choice.estimate, *candidates.back().bytes);
            return candidates.back().bytes;
        };

        // The estimates: files of quick streams, whole and in the running; each
        // choice ranks by its smaller one, among equal sizes the earlier choice
        // (representation, then filter) first.
        //
        // Two buffers of filtered rows serve every choice: the rows of the best
        // estimate so far, which the slow passes take as they are, and the
        // rows being estimated. Each is allocated and faulted in once, not once
        // a filter; the best estimate's rows are never filtered again.
        std::vector<Choice> choices;
        Bytes bestRows;
        Bytes rows;
        std::optional<std::size_t> bestRowsOrder;
        std::int64_t bestRowsEstimate = 0;
        for (const Representation& representation : representations) {
            for (const Filter filter : estimatedFilters) {
                if (outOfBudget())
                    break;
                const Clock::time_point candidateStart = Clock::now();
                pngWriter::filterRows(representation.image, filter, rows);
                Choice choice{&representation, filter, choices.size(), 0,
                              representation.name + "/" + std::string(pngWriter::filterNames.name(filter)), 0};
                Bytes quick = pngWriter::quickStream(rows, &workspace);
                const auto quickBytes = static_cast<std::int64_t>(quick.size());
                record(choice, std::move(quick), Strategy::standard, pngWriter::quickLevel,
                       pngWriter::largestMemoryLevel, true, candidateStart);
                choice.estimate = choice.quick = *candidates.back().bytes;
                // Huffman coding alone counts only where it comes under the
                // quick stream of the same rows: at the quick stream's length
                // it can no longer lower the choice's estimate, nor be the
                // smallest file (the quick one, in the same frame and made
                // first, is no larger). Stopped there, it costs a fraction of
                // its pass on the screenshots, palettes and gradients it never wins.
                if (!isLowBitGrey(representation))
                    tryCandidate(choice, rows, Strategy::huffmanOnly, writerLevel, pngWriter::largestMemoryLevel,
                                 quickBytes);
                // Among equal estimates the earlier choice stays the best, as in the ranking below.
                if (!bestRowsOrder || choice.estimate < bestRowsEstimate) {
                    std::swap(bestRows, rows);
                    bestRowsOrder = choice.order;
                    bestRowsEstimate = choice.estimate;
                }
                choices.push_back(std::move(choice));
            }
        }
        std::stable_sort(choices.begin(), choices.end(),
                         [](const Choice& a, const Choice& b) { return a.estimate < b.estimate; });

        // zlib's passes on the best estimates, each on rows kept for near-optimal
        // parsing, whose choice is the one of them holding the smallest file.
        // The best estimate's rows are those kept while estimating; the
        // second's are filtered again into the other buffer.
        const auto rowsOf = [&](std::size_t rank) -> const Bytes& {
            if (bestRowsOrder && choices[rank].order == *bestRowsOrder)
                return bestRows;
            pngWriter::filterRows(choices[rank].representation->image, choices[rank].filter, rows);
            return rows;
        };
        std::optional<std::size_t> rowsRank; // the rank whose rows the second buffer holds
        for (std::size_t rank = 0; rank < std::min(choices.size(), estimatesSpentOn); ++rank) {
            if (outOfBudget())
                break;
            const Bytes& rankRows = rowsOf(rank);
            if (&rankRows == &rows)
                rowsRank = rank;
            const bool lowBitGrey = isLowBitGrey(*choices[rank].representation);
            for (const Pass& pass : zlibPasses) {
                if (rank >= pass.bestEstimates || (pass.onSmallRowsOnly && rankRows.size() > smallRowsBytes) ||
                    (lowBitGrey && !pass.onLowBitGrey))
                    continue;
                if (outOfBudget())
                    break;
                tryCandidate(choices[rank], rankRows, pass.strategy, writerLevel, pass.memoryLevel, best);
            }
        }
        // Near-optimal parsing of the rows of the choice holding the smallest file
        // (among equal sizes the better ranked). On grey of 1, 2 or 4 bits it came
        // to at least 87 % of the quick stream's size on every image measured;
        // where zlib already made a file under 85 % of it (rows of long runs:
        // charts, flat shapes, gradients, patterns, whose long matches the lower
        // near-optimal level cuts shorter), it lost every time, taking a third of
        // the search, and is not tried.
        const auto winner = std::min_element(choices.begin(), choices.end(),
                                             [](const Choice& a, const Choice& b) { return a.estimate < b.estimate; });
        const auto nearOptimalMayWin = [](const Choice& choice) {
            return !isLowBitGrey(*choice.representation) || choice.estimate * 100 >= choice.quick * 85;
        };
        if (winner != choices.end() && nearOptimalMayWin(*winner) && !outOfBudget()) {
            // The winner is one of the ranks the passes went to (only their
            // estimates could fall), whose rows one of the buffers still holds.
            const auto winnerRank = static_cast<std::size_t>(winner - choices.begin());
            const Bytes& winnerRows = rowsRank == winnerRank ? rows : rowsOf(winnerRank);
            tryCandidate(*winner, winnerRows, Strategy::nearOptimal, nearOptimalLevelFor(*winner->representation),
                         pngWriter::largestMemoryLevel, best);
        }
    }

    // Smallest first; among equal sizes the earlier result (the baseline first) wins.
    std::stable_sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.size < b.size; });
    const Result* accepted = nullptr;
    Bytes acceptedFile;
    for (const Result& result : results) {
        if (result.name == baselineName) {
            accepted = &result;
            acceptedFile = result.bytes;
            break;
        }
        Cancellation::check();
        // A beaten file: its representation's smallest, walked before it, was refused.
        if (!result.bytes.empty()) {
            Bytes file = result.file();
            if (isExactCopy(file, image)) {
                accepted = &result;
                acceptedFile = std::move(file);
                break;
            }
        }
        candidates.push_back({result.name, Outcome::rejectedNotIdentical, result.size, 0.0});
    }
    if (!accepted)
        throw EngineError(EngineError::Category::internalFailure, "No lossless PNG candidate was usable.");

    std::map<std::string, std::string> parameters = accepted->parameters;
    parameters["timeBudgetSeconds"] = numberText::decimal(budget);
    CandidateSearchReport search{budget, std::move(candidates), stopReason, accepted->name,
                                 note ? std::optional<std::string>(*note) : std::nullopt};
    const bool writerNotApplicableForOrientation = note && *note == orientationNote;
    AppliedEncoding applied{descriptor_,
                            settings.compression,
                            std::move(parameters),
                            writerNotApplicableForOrientation ? std::optional<std::int64_t>(orientationTag)
                                                              : std::nullopt,
                            image.colourSpace() && !image.colourSpace()->iccData().empty(),
                            std::move(search)};
    Bytes data = std::move(acceptedFile);
    std::vector<EngineWarning> warnings;
    if (accepted->name == baselineName)
        warnings = std::move(baselineWarnings);
    return EncodedImage{std::move(data), std::move(applied), std::move(warnings)};
}

} // namespace veltrane
