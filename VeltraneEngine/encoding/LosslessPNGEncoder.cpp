#include "VeltraneEngine/encoding/LosslessPNGEncoder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include <zlib.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/colour/GreyColourSpaces.h"
#include "Platform/imageio/PlatformDecoder.h"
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

struct Pair {
    Filter filter;
    Strategy strategy;
    int memoryLevel = pngWriter::largestMemoryLevel;
};

// After the memory-level-9 pairs, memory level 8 with unfiltered and adaptively
// filtered rows under each deflate strategy: the trials of libpng-based
// optimisers, which now and then beat every memory-level-9 file.
constexpr int smallerMemoryLevel = 8;

// Last, libdeflate's near-optimal parsing of unfiltered and adaptively filtered
// rows: slower, and a little shorter than zlib's best on most images.
//
// Among the memory-level-9 pairs, Huffman coding alone of adaptively filtered
// rows: on noisy photographs (grey ones above all) repeated strings save less
// than they cost, and level 9's longer blocks beat level 8's.
constexpr std::array<Pair, 19> directPairs{{
    {Filter::adaptive, Strategy::standard},
    {Filter::adaptive, Strategy::filtered},
    {Filter::paeth, Strategy::standard},
    {Filter::up, Strategy::standard},
    {Filter::none, Strategy::standard},
    {Filter::sub, Strategy::standard},
    {Filter::adaptive, Strategy::runLength},
    {Filter::adaptive, Strategy::huffmanOnly},
    {Filter::average, Strategy::standard},
    {Filter::none, Strategy::standard, smallerMemoryLevel},
    {Filter::adaptive, Strategy::standard, smallerMemoryLevel},
    {Filter::none, Strategy::filtered, smallerMemoryLevel},
    {Filter::adaptive, Strategy::filtered, smallerMemoryLevel},
    {Filter::none, Strategy::huffmanOnly, smallerMemoryLevel},
    {Filter::adaptive, Strategy::huffmanOnly, smallerMemoryLevel},
    {Filter::none, Strategy::runLength, smallerMemoryLevel},
    {Filter::adaptive, Strategy::runLength, smallerMemoryLevel},
    {Filter::none, Strategy::nearOptimal},
    {Filter::adaptive, Strategy::nearOptimal},
}};

constexpr std::array<Pair, 15> palettePairs{{
    {Filter::none, Strategy::standard},
    {Filter::adaptive, Strategy::standard},
    {Filter::none, Strategy::filtered},
    {Filter::up, Strategy::standard},
    {Filter::none, Strategy::runLength},
    {Filter::none, Strategy::standard, smallerMemoryLevel},
    {Filter::adaptive, Strategy::standard, smallerMemoryLevel},
    {Filter::none, Strategy::filtered, smallerMemoryLevel},
    {Filter::adaptive, Strategy::filtered, smallerMemoryLevel},
    {Filter::none, Strategy::huffmanOnly, smallerMemoryLevel},
    {Filter::adaptive, Strategy::huffmanOnly, smallerMemoryLevel},
    {Filter::none, Strategy::runLength, smallerMemoryLevel},
    {Filter::adaptive, Strategy::runLength, smallerMemoryLevel},
    {Filter::none, Strategy::nearOptimal},
    {Filter::adaptive, Strategy::nearOptimal},
}};

struct Representation {
    std::string name;
    bool isPalette;
    pngWriter::Image image;
};

struct Result {
    std::string name;
    Bytes bytes;
    std::map<std::string, std::string> parameters;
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

// The budget is a safety stop, not what bounds the search: every candidate of the
// tables is tried, so the same pixels give the same file however busy the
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
            const platform::PlatformImage decoded =
                platform::platformDecoder::decodeFrame0("public.png", file.file, {});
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
        decoded = platform::platformDecoder::decodeFrame0("public.png", png, [] { Cancellation::check(); });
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
    results.push_back(
        {std::string(baselineName), std::move(baselineImage.data), {{"candidate", std::string(baselineName)}}});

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
        std::vector<Representation> representations;
        if (std::optional<pngWriter::Image> palette = pngWriter::paletteImage(*raster))
            representations.push_back({"palette" + std::to_string(palette->bitDepth), true, std::move(*palette)});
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
        // The direct image takes the raster's samples: one copy of the pixels, not two.
        representations.push_back({directName, false, pngWriter::Image::fromRaster(std::move(*raster))});
        raster.reset();

        const ProcessorTime safetyStop =
            safetyStopAfter(platform::threadProcessorClock::used(), budget,
                            representations.back().image.width * representations.back().image.height);
        const std::string zlib = zlibVersion();
        std::int64_t best = static_cast<std::int64_t>(results.front().bytes.size());
        stopReason = StopReason::exhausted;
        for (const Representation& representation : representations) {
            const std::span<const Pair> pairs =
                representation.isPalette ? std::span<const Pair>(palettePairs) : std::span<const Pair>(directPairs);
            for (const Pair& pair : pairs) {
                if (platform::threadProcessorClock::used() >= safetyStop) {
                    stopReason = StopReason::timeBudget;
                    break;
                }
                const std::string filterName(pngWriter::filterNames.name(pair.filter));
                const std::string strategyName(pngWriter::strategyNames.name(pair.strategy));
                const bool smallerMemory = pair.memoryLevel != pngWriter::largestMemoryLevel;
                const std::string memoryLevelText = std::to_string(pair.memoryLevel);
                const bool nearOptimal = pair.strategy == Strategy::nearOptimal;
                const std::string levelText = std::to_string(nearOptimal ? pngWriter::nearOptimalLevel : writerLevel);
                std::string name = representation.name + "/" + filterName + "/" + strategyName + "/" + levelText;
                if (smallerMemory)
                    name += "/memory" + memoryLevelText;
                const Clock::time_point candidateStart = Clock::now();
                pngWriter::WriteResult written = pngWriter::write(
                    representation.image, pair.filter, pair.strategy, writerLevel, profile,
                    xmp ? std::optional<Bytes>(**xmp) : std::nullopt, best, Clock::time_point::max(),
                    pair.memoryLevel);
                const double seconds = secondsSince(candidateStart);
                if (written.kind == pngWriter::WriteResult::Kind::pruned) {
                    candidates.push_back({name, Outcome::pruned, std::nullopt, seconds});
                    continue;
                }
                const auto size = static_cast<std::int64_t>(written.file.size());
                candidates.push_back({name, Outcome::encoded, size, seconds});
                best = std::min(best, size);
                std::map<std::string, std::string> parameters{{"candidate", name},
                                                              {"representation", representation.name},
                                                              {"filter", filterName},
                                                              {"profileChunk", profileChunkName},
                                                              {"deflateStrategy", strategyName},
                                                              {"deflateLevel", levelText}};
                if (nearOptimal)
                    parameters["libdeflate"] = std::string(pngWriter::libdeflateVersion());
                else
                    parameters["zlib"] = zlib;
                if (smallerMemory)
                    parameters["memoryLevel"] = memoryLevelText;
                results.push_back({name, std::move(written.file), std::move(parameters)});
            }
            if (stopReason == StopReason::timeBudget)
                break;
        }
    }

    // Smallest first; among equal sizes the earlier result (the baseline first) wins.
    std::stable_sort(results.begin(), results.end(),
                     [](const Result& a, const Result& b) { return a.bytes.size() < b.bytes.size(); });
    const Result* accepted = nullptr;
    for (const Result& result : results) {
        if (result.name == baselineName) {
            accepted = &result;
            break;
        }
        Cancellation::check();
        if (isExactCopy(result.bytes, image)) {
            accepted = &result;
            break;
        }
        candidates.push_back(
            {result.name, Outcome::rejectedNotIdentical, static_cast<std::int64_t>(result.bytes.size()), 0.0});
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
    Bytes data = accepted->bytes;
    std::vector<EngineWarning> warnings;
    if (accepted->name == baselineName)
        warnings = std::move(baselineWarnings);
    return EncodedImage{std::move(data), std::move(applied), std::move(warnings)};
}

} // namespace veltrane
