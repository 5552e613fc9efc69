// veltrane-bench isolate: a source decoded upright and a subject mask read from
// an 8-bit grey PNG of the upright size are assessed as an isolated analysis
// with one instance; an offered mask is stored as PNG, reloaded, applied to the
// decoded image and drawn as review previews. One JSON document with the
// outcome and the seconds of each step; optionally the cut-out and the
// previews as new PNG files. A refusal writes nothing; nothing is replaced.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/subject/IsolationPreviewSource.h"
#include "VeltraneEngine/subject/SubjectIsolation.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

// Shown by both the usage error and the registration at the end, so the two can't drift apart.
constexpr std::string_view usageText = "FILE MASK.png [--out CUT.png] [--previews DIR]";
constexpr std::int64_t previewDimension = 1600;

// The samples of an 8-bit grey PNG without alpha, rows from the top.
std::vector<std::uint8_t> maskSamples(const std::filesystem::path& path, PixelSize expected)
{
    const std::vector<std::uint8_t> bytes = userFiles::bytes(path);
    const platform::PlatformImage image = platform::platformDecoder::decodeFrame0("public.png", bytes, {});
    // The samples are taken as one byte per pixel, so an RGB, 16-bit or alpha PNG is refused here
    // rather than misread.
    if (image.bitsPerPixel() != 8 || image.alphaInfo() != platform::AlphaInfo::none)
        throw std::runtime_error(path.string() + " is not an 8-bit grey PNG");
    // The caller passes the size after orientation. For a photo stored 4000x3000 and turned
    // upright to 3000x4000, the mask must be 3000x4000.
    if (image.width() != expected.width || image.height() != expected.height)
        throw std::runtime_error(path.string() + " is not " + expected.description());
    // Copying row by row packs the result to exactly width bytes per row, whatever spacing the
    // decoded image keeps between its rows.
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(image.width() * image.height()));
    for (std::int64_t y = 0; y < image.height(); ++y)
        std::memcpy(samples.data() + y * image.width(), image.row(y), static_cast<std::size_t>(image.width()));
    return samples;
}

// The cut-out as the PNG writer takes it: 16-bit samples most significant byte first.
std::vector<std::uint8_t> cutOutPNG(const platform::PlatformImage& image)
{
    // Bytes in a row without padding: 100 pixels of 64 bits give 100 * 64 / 8 = 800.
    const std::int64_t rowBytes = image.width() * image.bitsPerPixel() / 8;
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(rowBytes * image.height()));
    for (std::int64_t y = 0; y < image.height(); ++y)
        std::memcpy(samples.data() + y * rowBytes, image.row(y), static_cast<std::size_t>(rowBytes));
    // Swaps each pair in place, so the sample 0x1234, held as 34 12, becomes 12 34. 8-bit samples
    // have no byte order and are left as they are.
    if (image.bitsPerComponent() == 16)
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
            std::swap(samples[i], samples[i + 1]);
    platform::ImageDestination::Pixels pixels;
    pixels.width = image.width();
    pixels.height = image.height();
    // Colour components only; alpha is declared by hasAlpha and must not be counted here too.
    pixels.colourChannels = image.colourSpace()->componentCount();
    pixels.hasAlpha = true;
    pixels.bitDepth = static_cast<int>(image.bitsPerComponent());
    pixels.samples = samples;
    platform::ImageDestination::Options options;
    // The profile comes from the image's own colour space, so the file's numbers keep their
    // meaning.
    options.iccProfile = image.colourSpace()->iccData();
    return platform::ImageDestination::write("public.png", pixels, options).bytes;
}

// Resident memory from /proc/self/status ("VmRSS:" now, "VmHWM:" the peak
// since resetPeakResident).
std::int64_t residentBytes(const char* key)
{
    // A line such as "VmRSS:    1234 kB" is matched by its start; stoll skips the blanks and stops
    // at the unit, and 1234 * 1024 gives 1263616 bytes. With no matching line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(std::strlen(key))) * 1024;
    return 0;
}

// On Linux, writing 5 sets VmHWM back to the current resident size. The temporary stream closes at
// the end of the statement, so the reset has been written before the function returns.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Returns 2 for wrong arguments, 1 when an output already exists, and 0 once an assessment is
// printed, even one that offers no mask. Exceptions from decoding, the mask checks or writing pass
// to the caller.
int runIsolate(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    std::optional<std::filesystem::path> outPath, previewFolder;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--out" && hasValue)
            outPath = arguments[++i];
        else if (a == "--previews" && hasValue)
            previewFolder = arguments[++i];
        else if (a.rfind("--", 0) != 0)
            files.push_back(a);
        else
            files.clear(), files.resize(3);
    }
    // An unknown option, or a value option standing last, leaves three empty entries in the list.
    // Later names can only add to them, so the count never gets back to two, as it could after a
    // plain clear.
    if (files.size() != 2) {
        std::cerr << "usage: veltrane-bench isolate " << usageText << "\n";
        return 2;
    }
    // Same order as modes and modeNames below; one index serves all three lists.
    const std::vector<std::string> previewNames{"original.png", "maskOverlay.png", "transparent.png",
                                                "solid-white.png"};
    std::vector<std::filesystem::path> outputs;
    if (outPath)
        outputs.push_back(*outPath);
    if (previewFolder)
        for (const std::string& name : previewNames)
            outputs.push_back(*previewFolder / name);
    // Checked before any decoding, so a clash costs no work. symlink_status doesn't follow links,
    // so even a dangling link counts as existing.
    for (const auto& output : outputs)
        if (std::filesystem::exists(std::filesystem::symlink_status(output))) {
            std::cerr << "isolate: " << output.string() << " exists; nothing is replaced\n";
            return 1;
        }

    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    const DecodedImage decoded = decoder.decode(files[0], ResourceLimits::defaults(), OrientationPolicy::normalize);
    SubjectAnalysis analysis;
    analysis.imageSize = decoded.pixelSize;
    // One instance is stated here, not detected: the assessment is told so whatever shapes the
    // mask holds.
    analysis.isolation = SubjectAnalysis::Isolation::isolated(1);
    analysis.mask = maskSamples(files[1], decoded.pixelSize);

    Json seconds = Json::object();
    auto started = platform::MonotonicClock::now();
    // Each lap ends one step and starts the next. Where started is set again by hand, the
    // reporting work in between stays out of the next figure.
    const auto lap = [&](const char* name) {
        seconds[name] = platform::MonotonicClock::secondsSince(started);
        started = platform::MonotonicClock::now();
    };
    // Needs the mask set above, and falls within the "assess" time.
    analysis.maskStatistics =
        SubjectAnalysis::MaskStatistics(*analysis.mask, decoded.pixelSize.width, decoded.pixelSize.height);
    const IsolationAssessment assessment = subjectIsolation::assess(analysis, IsolationPolicy::standard);
    lap("assess");
    Json out{{"assessment", assessment.toJson()}};
    if (!assessment.mask) {
        out["seconds"] = seconds;
        std::cout << out.dump(2) << "\n";
        return 0;
    }
    const SubjectMask& mask = *assessment.mask;
    started = platform::MonotonicClock::now();
    const std::vector<std::uint8_t> png = mask.pngData();
    lap("png");
    const SubjectMask reloaded = SubjectMask::fromPNG(png, mask.size(), mask.sha256());
    lap("reload");
    // The comparison is only reported: a reloaded mask that differs shows as false and the run
    // goes on.
    out["mask"] = Json{{"sha256", mask.sha256()},
                       {"size", mask.size().toJson()},
                       {"pngBytes", png.size()},
                       {"reloaded", reloaded == mask}};

    // The order matters: reset the peak, read the baseline, apply, then read the peak before the
    // previews allocate anything. With 300 MB before and a peak of 420 MB, applying needed 120 MB
    // more.
    resetPeakResident();
    const std::int64_t beforeApply = residentBytes("VmRSS:");
    started = platform::MonotonicClock::now();
    const DecodedImage cutOut = subjectIsolation::applyMask(mask, decoded);
    lap("apply");
    out["memory"] = Json{{"decodedBytes", decoded.pixelBytes()},
                         {"rasterBytes", cutOut.pixelBytes()},
                         {"beforeApply", beforeApply},
                         {"applyPeak", residentBytes("VmHWM:")}};
    out["cutOut"] =
        Json{{"bitsPerComponent", cutOut.image.bitsPerComponent()}, {"bitsPerPixel", cutOut.image.bitsPerPixel()}};

    // Built once from the decoded image, not the cut-out, and shared by the four renderings below.
    const IsolationPreviewSource previews(decoded.image, mask, previewDimension);
    lap("previewSource");
    using Mode = IsolationPreviewSource::Mode;
    const std::vector<Mode> modes{Mode::original(), Mode::maskOverlay(), Mode::transparent(),
                                  Mode::solid(RGBColour::white())};
    const std::vector<std::string> modeNames{"original", "maskOverlay", "transparent", "solid"};
    // "render" is the slowest single preview; each mode's own is kept beside it.
    double slowest = 0;
    Json byMode = Json::object();
    std::vector<std::vector<std::uint8_t>> rendered;
    // Results stay in memory, so no file writing enters the times. Renderings of 0.02, 0.05, 0.03
    // and 0.04 s give a "render" of 0.05.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        started = platform::MonotonicClock::now();
        rendered.push_back(previews.renderPreview(modes[i]));
        const double took = platform::MonotonicClock::secondsSince(started);
        byMode[modeNames[i]] = took;
        slowest = std::max(slowest, took);
    }
    seconds["render"] = slowest;
    seconds["renderByMode"] = byMode;
    out["previewSize"] = previews.previewSize().toJson();

    // Files are written only after every step has succeeded, so an exception while rendering
    // leaves none behind.
    if (outPath)
        writeNewFile(*outPath, cutOutPNG(cutOut.image));
    if (previewFolder) {
        std::filesystem::create_directories(*previewFolder);
        Json written = Json::object();
        for (std::size_t i = 0; i < modes.size(); ++i) {
            writeNewFile(*previewFolder / previewNames[i], rendered[i]);
            written[modeNames[i]] = (*previewFolder / previewNames[i]).string();
        }
        out["previews"] = written;
    }
    out["seconds"] = seconds;
    std::cout << out.dump(2) << "\n";
    return 0;
}

const BenchCommandRegistration isolateRegistration{{"isolate", std::string(usageText), runIsolate}};

} // namespace
} // namespace veltrane::bench
