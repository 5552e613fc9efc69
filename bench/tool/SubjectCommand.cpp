// veltrane-bench subject: one source decoded upright within the default limits,
// analysed by the subject analyser, printed as one JSON document with the
// subject crop for a target shape; optionally the mask and the review sheet as
// new PNG files, and the mask's agreement with a hand-drawn truth.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageDestination.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/MonotonicClock.h"
#include "Platform/vision/OpenCVVisionModule.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "VeltraneEngine/subject/SubjectCrop.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"

namespace veltrane::bench {
namespace {

constexpr std::string_view usageText =
    "FILE [--mask M.png] [--truth T.png] [--target WxH] [--sheet S.png] [--compare-grabcut [--repeat N]]";
constexpr std::int64_t sheetWidth = 1600;

// The source and the truth mask both come through here, so both are turned upright by the same
// policy and their samples can be compared position by position.
DecodedImage decodeUpright(const std::string& file)
{
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    return decoder.decode(file, ResourceLimits::defaults(), OrientationPolicy::normalize);
}

// The 8-bit grey samples of a mask file, rows from the top.
std::vector<std::uint8_t> greySamples(const platform::PlatformImage& image)
{
    platform::PixelFormat grey;
    grey.bitsPerComponent = 8;
    grey.bitsPerPixel = 8;
    // The format may be absent and so may its colour space, hence the chain of tests before the
    // component count. A one-component image keeps its own space, so its grey values are not
    // mapped to another curve; others are converted to the generic gamma 2.2 grey. This matters
    // because the comparison cuts at a fixed level.
    const auto own = platform::PixelFormat::of(image);
    const bool plainGrey = own && own->colourSpace && own->colourSpace->componentCount() == 1;
    grey.colourSpace = plainGrey ? own->colourSpace : platform::ColourSpace::genericGrayGamma2_2();
    const platform::PlatformImage converted = platform::PixelConverter::convertImage(image, grey);
    // The result is packed without row padding. Rows are copied one by one because the image's own
    // rows may be longer than its width. For a 5 by 3 image, 15 bytes are reserved and row 2
    // starts at index 10.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(converted.width() * converted.height()));
    for (std::int64_t y = 0; y < converted.height(); ++y)
        std::copy_n(converted.row(y), converted.width(), out.begin() + y * converted.width());
    return out;
}

// The share of pixels in both masks among the pixels in at least one. The index runs over the
// first mask, so the second must be at least as long; runSubject compares the sizes before
// calling.
double intersectionOverUnion(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    std::int64_t both = 0, either = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A sample belongs to the mask from 128 upwards. With a = 200, 130, 10 and b = 255, 0, 0,
        // one pixel is in both and two are in either, which gives 0.5.
        const bool inA = a[i] >= 128, inB = b[i] >= 128;
        both += inA && inB;
        either += inA || inB;
    }
    // Two masks without a single pixel inside agree fully, so they score 1.0; the test also avoids
    // dividing zero by zero.
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

std::optional<PixelSize> parseSize(const std::string& text)
{
    // In "4x5" the separator is at index 1, so "4" is read as the width and the text from index 2
    // as the height.
    std::size_t split = text.find('x');
    std::size_t skip = 1;
    if (split == std::string::npos) {
        split = text.find("\u00D7");
        // Counts bytes, not characters: the sign is stored as two in UTF-8.
        skip = 2;
    }
    if (split == std::string::npos)
        return std::nullopt;
    try {
        const PixelSize size{std::stoll(text.substr(0, split)), std::stoll(text.substr(split + skip))};
        return size.width >= 1 ? std::optional(size) : std::nullopt;
    } catch (const std::exception&) {
        // Text without a number and a number beyond 64 bits both arrive here as exceptions and are
        // reported like a missing separator.
        return std::nullopt;
    }
}

// Peak resident memory is measured from here (Linux: clear_refs 5 resets VmHWM).
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The kernel gives the figure in kB, so it is multiplied by 1024. An absent figure is kept apart
// from a real one by the empty optional, and runSubject then leaves the key out.
std::optional<std::int64_t> peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return std::nullopt;
}

Json rectangles(const std::vector<PixelRect>& list)
{
    Json out = Json::array();
    for (const PixelRect& rect : list)
        out.push_back(rect.toJson());
    return out;
}

int runSubject(const std::vector<std::string>& arguments)
{
    std::string file;
    std::optional<std::string> maskPath, truthPath, sheetPath;
    // Without --target the crop is worked out for a square.
    PixelSize target{1, 1};
    bool compareGrabCut = false;
    int repeat = 1;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // A value option at the very end of the line matches no branch above the last one, since
        // it also begins with two dashes, and so leads to the usage message.
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--mask" && hasValue)
            maskPath = arguments[++i];
        else if (a == "--truth" && hasValue)
            truthPath = arguments[++i];
        else if (a == "--sheet" && hasValue)
            sheetPath = arguments[++i];
        else if (a == "--target" && hasValue) {
            const auto parsed = parseSize(arguments[++i]);
            if (!parsed) {
                std::cerr << "subject: --target is WIDTHxHEIGHT\n";
                return 2;
            }
            target = *parsed;
        } else if (a == "--repeat" && hasValue) {
            // atoi gives 0 for text that is not a number, and the lower bound turns this, zero and
            // negative values into a single round.
            repeat = std::max(1, std::atoi(arguments[++i].c_str()));
        } else if (a == "--compare-grabcut")
            compareGrabCut = true;
        else if (file.empty() && a.rfind("--", 0) != 0)
            file = a;
        else {
            std::cerr << "usage: veltrane-bench subject " << usageText << "\n";
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << "usage: veltrane-bench subject " << usageText << "\n";
        return 2;
    }
    // The two output paths are checked before decoding, so a conflict costs no analysis. The truth
    // file is not in the list because it is an input. A dangling link also counts as existing.
    for (const auto& output : {maskPath, sheetPath})
        if (output && std::filesystem::exists(std::filesystem::symlink_status(*output))) {
            std::cerr << "subject: " << *output << " exists; nothing is replaced\n";
            return 1;
        }

    const DecodedImage decoded = decodeUpright(file);
    const platform::PlatformImage& image = decoded.image;
    const SubjectAnalyser analyser;
    // Placed after decoding, so a short-lived peak of the decoder is not counted, while the
    // decoded pixels that are still resident are.
    resetPeakResident();
    const auto start = platform::MonotonicClock::now();
    SubjectAnalysis analysis = analyser.analyse(image);
    double seconds = platform::MonotonicClock::secondsSince(start);
    // Read before the repeats, so the figure belongs to the first analysis alone.
    const std::optional<std::int64_t> peak = peakResidentBytes();
    // The first analysis counts as a round, so the loop starts at 1 and --repeat 3 makes three in
    // all. The fastest time is kept: 0.9, 0.7 and 0.8 seconds give 0.7.
    for (int round = 1; round < repeat; ++round) {
        const auto again = platform::MonotonicClock::now();
        analysis = analyser.analyse(image);
        seconds = std::min(seconds, platform::MonotonicClock::secondsSince(again));
    }

    Json out = Json::object();
    out["imageSize"] = analysis.imageSize.toJson();
    out["isolation"] = analysis.isolation.toJson();
    if (analysis.maskStatistics)
        out["maskStatistics"] = analysis.maskStatistics->toJson();
    out["attention"] = rectangles(analysis.attention);
    out["objects"] = rectangles(analysis.objects);
    // The analysis time is the fastest round's, while the mask and saliency times come with the
    // analysis object and so belong to the last round.
    out["seconds"] =
        Json{{"analysis", seconds}, {"mask", analysis.seconds.mask}, {"saliency", analysis.seconds.saliency}};
    if (const auto region = analysis.subjectRegion())
        out["subjectRegion"] = region->toJson();
    // This one crop goes into the JSON and onto the review sheet, so the two show the same result.
    const SubjectCrop crop(analysis, target);
    out["crop"] = crop.toJson();
    const auto identity = analyser.backend()->identity();
    out["backend"] = Json{{"name", identity.name}, {"version", identity.version}};
    if (truthPath) {
        const std::vector<std::uint8_t> truth = greySamples(decodeUpright(*truthPath).image);
        // With no mask found the score is 0.0, even for an empty truth. Differing sample counts
        // raise an error instead of a score, since the comparison would otherwise read past the
        // shorter mask.
        if (!analysis.mask)
            out["maskIoU"] = 0.0;
        else if (truth.size() != analysis.mask->size())
            throw std::runtime_error("the truth mask's size differs from the image's");
        else
            out["maskIoU"] = intersectionOverUnion(*analysis.mask, truth);
    }
    const std::int64_t pixels = image.width() * image.height();
    // The decoded size is taken from the row stride, so it includes any padding and can exceed
    // width times bytes per pixel.
    Json memory{{"decodedBytes", image.bytesPerRow() * image.height()}, {"pixels", pixels}};
    if (peak)
        memory["analysisPeakResidentBytes"] = *peak;
    out["memory"] = memory;
    if (compareGrabCut) {
        std::optional<double> best;
        // Starts at 0 because no run has been timed yet, so N rounds mean N runs. A run without a
        // time is skipped, and if none gives one the key is left out.
        for (int round = 0; round < repeat; ++round)
            if (const auto alone = platform::openCVVisionModule::timeGrabCutAlone(image))
                best = best ? std::min(*best, *alone) : *alone;
        if (best)
            out["grabCutAloneSeconds"] = *best;
    }
    // If no mask was found, no file is written although a path was given; the missing file is then
    // not an error.
    if (maskPath && analysis.mask) {
        platform::ImageDestination::Pixels pixels;
        pixels.width = analysis.imageSize.width;
        pixels.height = analysis.imageSize.height;
        // The mask holds one grey byte per pixel, so it is written as a single channel with the
        // size of the analysed image.
        pixels.colourChannels = 1;
        pixels.samples = *analysis.mask;
        writeNewFile(*maskPath, platform::ImageDestination::write("public.png", pixels, {}).bytes);
    }
    if (sheetPath)
        writeNewFile(*sheetPath, SubjectAnalyser::reviewSheet(image, analysis, crop, sheetWidth));
    // Printed after the optional files, so an exception while writing one of them leaves standard
    // output empty.
    std::cout << out.dump(2) << "\n";
    return 0;
}

const BenchCommandRegistration subjectRegistration{{"subject", std::string(usageText), runSubject}};

} // namespace
} // namespace veltrane::bench
