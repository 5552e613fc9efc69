#pragma once
// How far a candidate image lies from its reference: structural similarity
// (overall, chroma, per 32-pixel tile and on edge tiles), luma PSNR, the
// CIEDE2000 colour difference, alpha error, and the typical artefacts of lossy
// encoders (blocking, ringing, banding, lost fine detail).
//
// Everything runs on the caller's thread, holds no state between calls and
// polls Cancellation::check() at fixed points. Two-plane kernels take the
// reference first; the entry points take the candidate first. Plane arithmetic
// is single precision with halves rounded away from zero, so results do not
// depend on the processor.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/quality/PlaneAllocator.h"
#include "VeltraneEngine/quality/QualityMeasurements.h"
#include "VeltraneEngine/quality/SmoothTileArtefacts.h"

namespace veltrane {

namespace qualityMetrics {

inline constexpr std::int64_t tileSize = 32;
// A tile whose reference edge fraction reaches this is an edge tile.
inline constexpr double edgeTileFraction = 0.08;
// The colour difference samples at most about this many pixels.
inline constexpr double colourSampleBudget = 4'000'000;

// One image prepared for comparison. Planes are row-major, top row first.
struct Planes {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Y' of the image composited over mid-grey, 0 to 255.
    PlaneVector<std::uint8_t> luma;
    // BT.709 colour differences offset by half the range.
    PlaneVector<std::uint8_t> cb;
    PlaneVector<std::uint8_t> cr;
    // Alpha clamped to 0…1, one per pixel; empty for an image without alpha,
    // whose every alpha is 1.
    PlaneVector<float> alpha;
    // Linear-light sRGB composited over linear mid-grey, three per pixel, kept
    // only at the colour difference's sample points (every sampleStep-th pixel
    // of every sampleStep-th row), row by row.
    std::int64_t sampleStep = 1;
    PlaneVector<float> linear;

    float alphaAt(std::size_t index) const noexcept { return alpha.empty() ? 1.0f : alpha[index]; }
};

struct WindowMap {
    std::vector<double> values;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The mean of the windows whose top-left pixel lies in one tile.
struct TileValue {
    // Row-major index in the ⌈width / 32⌉ × ⌈height / 32⌉ grid.
    std::int64_t tile = 0;
    double mean = 0;
};

struct EdgeAnalysis {
    // One per pixel: 1 for an edge pixel, 0 otherwise; border pixels are 0.
    PlaneVector<std::uint8_t> edges;
    // Row-major, ⌈width / 32⌉ × ⌈height / 32⌉ entries.
    std::vector<double> tileFractions;
};

struct AlphaErrors {
    double maximum = 0;
    double mean = 0;
    double changedFraction = 0;
};

struct ColourDifference {
    double mean = 0;
    double p99 = 0;
    double worstTile = 0;
    double cast = 0;
};

struct DetailRetention {
    double overall = 1;
    double worstTile = 1;
};

// CIELAB (D65) of the sample points, one entry per sample in each array.
struct SampleLab {
    PlaneVector<float> l;
    PlaneVector<float> a;
    PlaneVector<float> b;
};

// The reference side of every measurement, made once: its colour space for
// comparison, planes, the edge fractions of its tiles, blockiness, its smooth
// tiles with their contours and block edges, and the fine-detail energy of its
// tiles. Prepared for many candidates (a search) it
// also keeps the CIELAB of its sample points, 12 bytes a sample
// (keptSampleLabBytes), so that no candidate renders and converts the
// reference again; prepared for one, its linear light is rendered row by row
// at the sample points as that candidate is measured, from the image it keeps
// (which shares the caller's pixels), and nothing is held. Measuring a
// candidate against it gives the one-shot measure's numbers field for field
// (bar seconds) either way. An image narrower or shorter than a window is
// measured magnified (see magnification), the candidate with it.
class Reference {
public:
    enum class Use { oneCandidate, manyCandidates };

    // Throws EngineError(internalFailure) when the image cannot be rendered.
    static std::shared_ptr<const Reference> prepare(const platform::PlatformImage& reference,
                                                    Use use = Use::oneCandidate);
    // The bytes a reference prepared for many candidates keeps for its sample
    // points' CIELAB, for an image of this size.
    static std::int64_t keptSampleLabBytes(std::int64_t width, std::int64_t height);

    // The image as measured, magnified when it is smaller than a window.
    const platform::PlatformImage& image() const noexcept { return image_; }
    // The size of the image given, which candidates must have.
    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }
    const platform::ColourSpace::Ptr& colourSpace() const noexcept { return colourSpace_; }
    // Planes without their linear light, of the image as measured.
    const Planes& planes() const noexcept { return planes_; }
    // Row-major, ⌈width / 32⌉ × ⌈height / 32⌉ entries, as edgeAnalysis gives them.
    const std::vector<double>& edgeTileFractions() const noexcept { return edgeTileFractions_; }
    double blockiness() const noexcept { return blockiness_; }
    const smoothTileArtefacts::ReferenceTiles& smoothTiles() const noexcept { return smoothTiles_; }

    struct DetailTiles {
        std::vector<std::int64_t> referenceSums;
        std::vector<std::int64_t> counts;
    };
    const DetailTiles& detailTiles() const noexcept { return detail_; }
    // The kept CIELAB of the sample points, row by row; null when prepared for one candidate.
    const SampleLab* sampleLab() const noexcept { return sampleLab_ ? &*sampleLab_ : nullptr; }

private:
    explicit Reference(const platform::PlatformImage& image) : image_(image) { }
    platform::PlatformImage image_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    platform::ColourSpace::Ptr colourSpace_;
    Planes planes_;
    std::vector<double> edgeTileFractions_;
    double blockiness_ = 0;
    smoothTileArtefacts::ReferenceTiles smoothTiles_;
    DetailTiles detail_;
    std::optional<SampleLab> sampleLab_;
};

// Seconds spent in each phase of a measurement, for the bench tool.
struct PhaseTimes {
    double planes = 0;
    double ssim = 0;
    double colourDifference = 0;
    double artefacts = 0;
};

// Throws EngineError: invalidRequest "Quality can only be measured at
// identical dimensions." (issue "dimensions"); internalFailure "The images
// could not be converted for quality measurement."; cancelled.
QualityMeasurements measure(const platform::PlatformImage& candidate, const platform::PlatformImage& reference,
                            PhaseTimes* times = nullptr);
QualityMeasurements measure(const platform::PlatformImage& candidate, const Reference& reference,
                            PhaseTimes* times = nullptr);

// The reference's RGB space (an indexed space's base), else sRGB.
platform::ColourSpace::Ptr measurementColourSpace(const platform::PlatformImage& reference);
// R, G, B, A per pixel (straight alpha) in the space; no value when the
// conversion cannot be set up or fails.
std::optional<std::vector<float>> floatPixels(const platform::PlatformImage& image,
                                              const platform::ColourSpace::Ptr& space);
// Rendered in row bands; no value when either rendering fails.
std::optional<Planes> makePlanes(const platform::PlatformImage& image, const platform::ColourSpace::Ptr& space);

// The smallest image side every measure is defined on: the side of an SSIM
// window, and enough for the 3 × 3 neighbourhoods of the edge and detail
// measures. A side under it is measured magnified by magnification(side), each
// pixel repeated that many times: the smallest whole factor that makes it at
// least this long. Every pixel keeps the same weight in each mean, so PSNR, the
// alpha errors and the colour difference's mean and cast are those of the image
// itself; a side that is at least this long is measured as it is.
inline constexpr std::int64_t smallestMeasuredSide = 8;
std::int64_t magnification(std::int64_t side);
// The image with each pixel repeated across × down times; the image itself when both are 1.
platform::PlatformImage magnified(const platform::PlatformImage& image, std::int64_t across, std::int64_t down);
// A plane with each value repeated across × down times, row-major.
std::vector<std::uint8_t> magnifiedPlane(std::span<const std::uint8_t> plane, std::int64_t width,
                                         std::int64_t height, std::int64_t across, std::int64_t down);

// The 8 × 8 windows every 4 pixels, from 4 × 4 block sums; planes under 8
// pixels in either direction are magnified first (map width and height are
// then the magnified planes' window counts).
WindowMap ssimMap(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate, std::int64_t width,
                  std::int64_t height);
// The mean of ssimMap's values, without keeping the map; 1 for an empty map.
double ssimMean(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate, std::int64_t width,
                std::int64_t height);
// Tiles that received no window are left out. For planes under 8 pixels in
// either direction the map is ssimMap's of the magnified planes; the tile grid
// along a magnified side is one tile either way.
std::vector<TileValue> tileMeans(std::int64_t tileSize, std::int64_t width, std::int64_t height, const WindowMap& map);
EdgeAnalysis edgeAnalysis(std::span<const std::uint8_t> luma, std::int64_t width, std::int64_t height);
std::optional<double> psnr(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate);
AlphaErrors alphaErrors(const Planes& reference, const Planes& candidate);

// The sampling step of the colour difference for an image size.
std::int64_t colourSampleStep(std::int64_t width, std::int64_t height);
SampleLab sampleLab(const Planes& planes);
// Polls cancellation before every sampled row whose number is a multiple of 64.
ColourDifference colourDifference(const Planes& reference, const Planes& candidate);
ColourDifference colourDifference(const SampleLab& reference, const Planes& candidate);

double blockiness(std::span<const std::uint8_t> luma, std::int64_t width, std::int64_t height);
double ringing(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate,
               std::span<const std::uint8_t> edges, std::int64_t width, std::int64_t height);
// banding, worstTileBanding and the smooth tiles' share of blocking (see
// SmoothTileArtefacts.h) of two whole sets of planes.
smoothTileArtefacts::Result smoothTileMeasures(const Planes& reference, const Planes& candidate);
// blocking: the larger of the whole luma plane's blockiness difference and the
// smooth tiles' blocking.
double blocking(double wholePlaneBlockiness, const smoothTileArtefacts::Result& smoothTiles);
DetailRetention detailRetention(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate,
                                std::int64_t width, std::int64_t height);
// |4·p − left − right − up − down| at an interior pixel.
double laplacianMagnitude(const std::uint8_t* plane, std::int64_t index, std::int64_t width);

// Texts and limits of the measurement.
inline constexpr const char* dimensionsMessage = "Quality can only be measured at identical dimensions.";
inline constexpr const char* conversionMessage = "The images could not be converted for quality measurement.";

} // namespace qualityMetrics

} // namespace veltrane
