/*
 * Turns images into extended linear sRGB floats, those into CIELAB colours, and pairs of CIELAB
 * colours into CIEDE2000 differences. labColours chains the first two steps for a whole image.
 * maximumDeltaE2000 builds a one-row image of the same sample values in each of two colour spaces,
 * sends both through labColours and keeps the largest difference between colours at the same
 * position. The functions that allocate or convert turn standard exceptions into an absent result,
 * which their callers pass on.
 */
#include "VeltraneEngine/colour/ColourScience.h"

#include <cmath>
#include <exception>

#include "Platform/pixels/PixelConverter.h"

namespace veltrane {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double epsilon = 216.0 / 24389.0; // 0.008856451679035631
constexpr double kappa = 903.2962962962963; // 24389 / 27
constexpr double twentyFiveToTheSeventh = 6103515625.0;

// The cube root and the straight line meet at epsilon, where both give 24 / 116, about 0.207.
// Negative values, possible because colours are not clamped, take the straight line.
double f(double t) { return t > epsilon ? std::cbrt(t) : (t * kappa + 16) / 116; }

double radians(double degrees) { return degrees * pi / 180; }
double degrees(double radians) { return radians * 180 / pi; }

// Hue in degrees, moved from atan2's range of -180 to 180 into 0 to 360: b = -1 with aPrime = 0
// gives -90, returned as 270. A neutral colour has no hue and gets 0, which deltaE2000 relies on.
double hueAngle(double b, double aPrime)
{
    if (b == 0 && aPrime == 0)
        return 0;
    const double h = degrees(std::atan2(b, aPrime));
    return h < 0 ? h + 360 : h;
}

} // namespace

std::optional<std::vector<float>> colourScience::linearSRGBPixels(const platform::PlatformImage& image)
{
    using namespace platform;
    try {
        const auto source = PixelFormat::of(image);
        if (!source)
            return std::nullopt;
        const auto space = ColourSpace::named(colourSpaceNames::extendedLinearSRGB);
        if (!space)
            return std::nullopt;
        const auto destinationInfo = BitmapInfo::fromRawValue(0x2103);
        // 32 bits per component and 128 per pixel match the four floats, 16 bytes, that the buffer
        // and its row stride below are sized for.
        const PixelFormat destination{32, 128, space, *destinationInfo, RenderingIntent::defaultIntent};
        const auto converter = PixelConverter::make(*source, destination);
        const std::int64_t width = image.width(), height = image.height();
        // The vector must have its full size before the conversion, which writes straight into its
        // storage. A 10 by 5 image needs 200 floats in rows of 160 bytes.
        std::vector<float> pixels(static_cast<std::size_t>(width * height * 4), 0.0f);
        converter->convert({image.row(0), width, height, image.bytesPerRow()},
                           {reinterpret_cast<std::uint8_t*>(pixels.data()), width, height, width * 16});
        return pixels;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A matrix takes linear sRGB to XYZ, and x and z are divided by the white point, whose y is 1.
// White (1, 1, 1) therefore gives x, y and z of about 1, hence l near 100 with a and b near 0;
// black gives l = 0.
colourScience::Lab colourScience::lab(double red, double green, double blue)
{
    const double x = (0.4124564 * red + 0.3575761 * green + 0.1804375 * blue) / 0.95047;
    const double y = 0.2126729 * red + 0.7151522 * green + 0.072175 * blue;
    const double z = (0.0193339 * red + 0.119192 * green + 0.9503041 * blue) / 1.08883;
    const double fx = f(x), fy = f(y), fz = f(z);
    return Lab{116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

std::optional<std::vector<colourScience::Lab>> colourScience::labColours(const platform::PlatformImage* image)
{
    if (!image)
        return std::nullopt;
    const auto pixels = linearSRGBPixels(*image);
    if (!pixels)
        return std::nullopt;
    try {
        std::vector<Lab> colours;
        colours.reserve(pixels->size() / 4);
        // Steps by whole pixels of four floats; the fourth, alpha, is skipped.
        for (std::size_t i = 0; i + 3 < pixels->size(); i += 4)
            colours.push_back(lab((*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]));
        return colours;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double colourScience::deltaE2000(const Lab& first, const Lab& second)
{
    const double l1 = first.l, a1 = first.a, b1 = first.b;
    const double l2 = second.l, a2 = second.a, b2 = second.b;
    const double c1 = std::sqrt(a1 * a1 + b1 * b1), c2 = std::sqrt(a2 * a2 + b2 * b2);
    const double cBar = (c1 + c2) / 2;
    const double cBar7 = std::pow(cBar, 7);
    // g stretches a most near neutral: it is 0.5 at a mean chroma of 0, about 0.146 at 25, and
    // tends to 0 for strong colours. The chroma and hue below must use the stretched a1p and a2p,
    // not a1 and a2.
    const double g = 0.5 * (1 - std::sqrt(cBar7 / (cBar7 + twentyFiveToTheSeventh)));
    const double a1p = a1 * (1 + g), a2p = a2 * (1 + g);
    const double c1p = std::sqrt(a1p * a1p + b1 * b1), c2p = std::sqrt(a2p * a2p + b2 * b2);
    const double h1p = hueAngle(b1, a1p), h2p = hueAngle(b2, a2p);
    const double deltaLp = l2 - l1, deltaCp = c2p - c1p;
    double deltahp = 0, hBarp = 0;
    // If either colour is neutral there is no hue difference, and its own hue is 0, so the sum is
    // simply the other colour's hue. Halving it would turn 0 and 200 into 100.
    if (c1p * c2p == 0) {
        deltahp = 0;
        hBarp = h1p + h2p;
    } else {
        deltahp = h2p - h1p;
        // Takes the short way round the circle: from 350 to 20 the raw difference of -330 becomes
        // 30. The mean below must follow the same arc: 350 and 20 average to 5, not 185, and 200
        // and 10 to 285, not 105.
        if (deltahp > 180)
            deltahp -= 360;
        else if (deltahp < -180)
            deltahp += 360;
        if (std::abs(h1p - h2p) <= 180)
            hBarp = (h1p + h2p) / 2;
        else if (h1p + h2p < 360)
            hBarp = (h1p + h2p + 360) / 2;
        else
            hBarp = (h1p + h2p - 360) / 2;
    }
    // Turns the hue angle into a distance comparable with the chroma difference: two chromas of 10
    // set 60 degrees apart give 2 * 10 * sin(30°) = 10.
    const double deltaHp = 2 * std::sqrt(c1p * c2p) * std::sin(radians(deltahp / 2));
    const double lBarp = (l1 + l2) / 2, cBarp = (c1p + c2p) / 2;
    const double t = 1 - 0.17 * std::cos(radians(hBarp - 30)) + 0.24 * std::cos(radians(2 * hBarp)) +
                     0.32 * std::cos(radians(3 * hBarp + 6)) - 0.20 * std::cos(radians(4 * hBarp - 63));
    // Peaks at 30 degrees for a mean hue of 275 and fades on both sides, to about 11 at 250 or
    // 300. It drives the rotation term rt, which is therefore negligible far from that hue.
    const double deltaTheta = 30 * std::exp(-std::pow((hBarp - 275) / 25, 2));
    const double cBarp7 = std::pow(cBarp, 7);
    const double rc = 2 * std::sqrt(cBarp7 / (cBarp7 + twentyFiveToTheSeventh));
    const double lMinus50Squared = (lBarp - 50) * (lBarp - 50);
    // The lightness weight is 1 at a mean lightness of 50 and grows towards both ends, to about
    // 1.75 at 100, so the same step counts for less there.
    const double sl = 1 + 0.015 * lMinus50Squared / std::sqrt(20 + lMinus50Squared);
    const double sc = 1 + 0.045 * cBarp;
    const double sh = 1 + 0.015 * cBarp * t;
    const double rt = -std::sin(radians(2 * deltaTheta)) * rc;
    const double dl = deltaLp / sl, dc = deltaCp / sc, dh = deltaHp / sh;
    return std::sqrt(dl * dl + dc * dc + dh * dh + rt * dc * dh);
}

std::optional<colourScience::LargestDifference> colourScience::maximumDeltaE2000(
    const std::shared_ptr<const platform::ColourSpace>& first,
    const std::shared_ptr<const platform::ColourSpace>& second)
{
    using namespace platform;
    if (!first || !second)
        return std::nullopt;
    const auto usable = [](ColourModel model) { return model == ColourModel::rgb || model == ColourModel::monochrome; };
    if (!usable(first->model()) || !usable(second->model()))
        return std::nullopt;
    try {
        // One row of samples in a space: 729 RGB colours, or the 256 greys, as
        // grey samples or as the neutrals (v, v, v) of an RGB space. A grey space
        // set against an RGB one is compared on the neutrals, the only colours
        // both can hold.
        const bool bothRGB = first->model() == ColourModel::rgb && second->model() == ColourModel::rgb;
        const std::int64_t count = bothRGB ? 729 : 256;
        // Both calls generate the samples in the same order, so position i holds the same device
        // values in each space and the results can be compared by index.
        const auto samplesIn = [&](const std::shared_ptr<const ColourSpace>& space) {
            const bool rgb = space->model() == ColourModel::rgb;
            std::vector<std::uint8_t> samples;
            if (bothRGB) {
                // Nine levels per channel give 9 * 9 * 9 = 729 colours, which must agree with
                // count. The last step is 31 instead of 32 so that full intensity is included.
                const int levels[] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
                for (int r : levels)
                    for (int g : levels)
                        for (int b : levels)
                            samples.insert(samples.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255});
            } else {
                for (int v = 0; v < 256; ++v) {
                    const auto grey = static_cast<std::uint8_t>(v);
                    // The fourth byte only fills the pixel to 32 bits; the layout below marks it
                    // as skipped.
                    if (rgb)
                        samples.insert(samples.end(), {grey, grey, grey, 255});
                    else
                        samples.push_back(grey);
                }
            }
            auto buffer = std::make_shared<PixelBuffer>(samples.size());
            std::copy(samples.begin(), samples.end(), buffer->data());
            PlatformImage::Layout layout;
            layout.width = count;
            layout.height = 1;
            layout.bitsPerComponent = 8;
            layout.bitsPerPixel = rgb ? 32 : 8;
            // There is a single row, so its stride is the whole buffer: 2916 bytes for 729 RGB
            // samples, 1024 for neutrals and 256 for grey samples.
            layout.bytesPerRow = static_cast<std::int64_t>(samples.size());
            layout.bitmapInfo.alphaInfo = rgb ? AlphaInfo::noneSkipLast : AlphaInfo::none;
            return labColours(PlatformImage(layout, space, std::move(buffer)));
        };
        const auto firstColours = samplesIn(first);
        const auto secondColours = samplesIn(second);
        if (!firstColours || !secondColours || firstColours->size() != secondColours->size())
            return std::nullopt;
        double largest = 0;
        for (std::size_t i = 0; i < firstColours->size(); ++i) {
            const double difference = deltaE2000((*firstColours)[i], (*secondColours)[i]);
            // A difference that is not a number fails this test and leaves the maximum unchanged.
            if (difference > largest)
                largest = difference;
        }
        return LargestDifference{largest, count};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace veltrane
