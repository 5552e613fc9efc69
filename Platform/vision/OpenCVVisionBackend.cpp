/*
 * Finds a picture's main subject and yields instance masks and saliency boxes for it. A reduced
 * working copy is turned into GrabCut seeds taken from its alpha, its plain backdrop or its
 * saliency, then faces are added, and the cut is split into connected components kept in an
 * Analysis. The request handler gets that Analysis from the backend, writes observations into the
 * request, and later takes it back from an observation to build a full-size mask, so perform comes
 * before generateScaledMask. The backend remembers the last Analysis under a lock for saliency
 * requests on the same image. Poll callbacks throw to cancel, and the handler turns that into an
 * error code.
 */
#include "Platform/vision/OpenCVVisionBackend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <queue>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/saliency.hpp>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/AreaScaler.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/PlatformError.h"
#include "Platform/vision/OpenCVVisionModule.h"
#include "Platform/vision/SlicoSuperpixels.h"

namespace veltrane::platform {

namespace {

constexpr std::string_view faceCascadePath = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
constexpr int grabCutIterations = 5;
// A share of the working copy's area; components below it are not kept as instances.
constexpr double smallestInstanceShare = 0.01;
// Written into OpenCV's random generator before each analysis. GrabCut's clustering draws from
// that generator, so a fixed start lets the same picture give the same cut.
constexpr std::uint64_t generatorSeed = 0x5EED5EEDULL;
// Full-size rows handled between two cancellation checks; it also bounds the conversion buffer.
constexpr std::int64_t bandRows = 256;
// A working-copy sample whose mean alpha is below this is transparent throughout.
constexpr float fullyTransparentBelow = 0.5f;
// The share of its bounding box a shown region must fill to be taken as a
// framed picture rather than a cut-out subject.
constexpr double framedPictureFill = 0.9;

// Thrown inside the backend when a request is cancelled; it becomes code 1.
struct RequestCancelled { };

PixelFormat rgb8Format()
{
    PixelFormat format;
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 24;
    format.colourSpace = ColourSpace::sRGB();
    return format;
}

PixelFormat rgba8Format(AlphaInfo alpha)
{
    PixelFormat format;
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 32;
    format.colourSpace = ColourSpace::sRGB();
    format.bitmapInfo.alphaInfo = alpha;
    return format;
}

// Scales the longer side down to workingLength and never enlarges: an image twice that long and
// half as high as it is long is halved in both directions. The floor of 1 keeps a very thin strip
// from rounding to an empty side.
cv::Size workingSize(std::int64_t width, std::int64_t height)
{
    const double longest = static_cast<double>(std::max(width, height));
    const double factor = longest > OpenCVVisionBackend::workingLength
                              ? longest / static_cast<double>(OpenCVVisionBackend::workingLength)
                              : 1.0;
    return {std::max(1, static_cast<int>(std::lround(static_cast<double>(width) / factor))),
            std::max(1, static_cast<int>(std::lround(static_cast<double>(height) / factor)))};
}

// The working copy and the seeds GrabCut starts from.
struct Working {
    cv::Mat rgb;   // CV_8UC3
    cv::Mat lab;   // CV_32FC3
    cv::Mat grey;  // CV_32F, 0…1
    // One GrabCut class per pixel. GC_BGD and GC_FGD are fixed for GrabCut, while the two probable
    // classes are what it may change.
    cv::Mat seeds; // CV_8U, GC_BGD … GC_PR_FGD
    std::vector<cv::Rect> faces;
    // When false, analyse stops before GrabCut and reports no instances.
    bool hasSubjectSeeds = false;
    // The source's own alpha (CV_32F, 0…255) when some of it is fully
    // transparent: what is certainly background. Empty otherwise.
    cv::Mat alpha;
    // The alpha outlines the subject already (a cut-out): it is the mask.
    bool cutOut = false;
};

// Least squares of a quadratic surface a + bx + cy + dx² + exy + fy² per Lab
// channel over the border band, refitted with the samples that lie near the
// previous fit, so a subject reaching into the band does not bend the backdrop.
struct BackdropFit {
    // Indexed by Lab channel, then by term in the order 1, x, y, x², xy, y². The vector t in at
    // and the one in fitBackdrop have to keep that same order. Positions are in the −1…1 range
    // that unit gives.
    std::array<std::array<double, 6>, 3> coefficients{};
    double spread = 0; // robust standard deviation of the inliers' residuals
    double inlierShare = 0;

    cv::Vec3d at(double x, double y) const noexcept
    {
        const std::array<double, 6> t{1, x, y, x * x, x * y, y * y};
        cv::Vec3d out;
        for (std::size_t c = 0; c < 3; ++c) {
            double sum = 0;
            for (std::size_t k = 0; k < 6; ++k)
                sum += coefficients[c][k] * t[k];
            out[static_cast<int>(c)] = sum;
        }
        return out;
    }
};

// Takes the values by copy because nth_element reorders them. For an even count it returns the
// upper of the two middle values, so 1, 2, 3, 4 gives 3; an empty list gives 0.
double median(std::vector<float> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Image coordinates mapped to −1…1, so the quadratic terms stay well conditioned.
double unit(int position, int length) { return 2.0 * position / std::max(1, length - 1) - 1; }

// Models the backdrop's colour from a frame of the given width along the picture's edges. It
// begins with a constant colour, then alternates between choosing the samples near the model and
// refitting the surface to them. The returned spread and inlierShare tell seedSubject whether the
// backdrop is plain enough to rely on.
BackdropFit fitBackdrop(const cv::Mat& lab, int band)
{
    const int width = lab.cols, height = lab.rows;
    struct Sample {
        double x, y;
        cv::Vec3f colour;
    };
    std::vector<Sample> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Leaves out the interior; only pixels within band of some edge become samples.
            if (x >= band && x < width - band && y >= band && y < height - band)
                continue;
            samples.push_back(Sample{unit(x, width), unit(y, height), lab.at<cv::Vec3f>(y, x)});
        }
    std::vector<float> residual(samples.size(), 0);
    std::vector<std::uint8_t> inlier(samples.size(), 0);
    BackdropFit fit;
    // Start from the band's median colour, then fit the surface to the samples
    // near the previous model. The spread is read from the lower quantiles of
    // the residuals, so a subject or a table may fill most of the band.
    for (std::size_t c = 0; c < 3; ++c) {
        std::vector<float> channel(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            channel[i] = samples[i].colour[static_cast<int>(c)];
        // Only the constant term is set, so the first measure compares every sample with one flat
        // colour.
        fit.coefficients[c][0] = median(std::move(channel));
    }
    // Recomputes the residuals, the spread and the inlier flags for the current coefficients. Each
    // refit depends on the flags from the call before it.
    const auto measure = [&] {
        for (std::size_t i = 0; i < samples.size(); ++i)
            residual[i] =
                static_cast<float>(cv::norm(cv::Vec3d(samples[i].colour) - fit.at(samples[i].x, samples[i].y)));
        std::vector<float> sorted = residual;
        const auto quarter = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 4);
        std::nth_element(sorted.begin(), quarter, sorted.end());
        // A quarter of a backdrop's residuals lie below about 0.45 of its spread.
        fit.spread = std::max(0.5, (sorted.empty() ? 0.0 : *quarter) / 0.45);
        // With a quarter of the residuals below 0.9 the spread is 0.9 / 0.45 = 2 and samples up to
        // 5 count as inliers. A perfectly even backdrop gets the minimum spread of 0.5 and the
        // minimum threshold of 3, so slight noise does not empty the inlier set.
        const double threshold = std::max(3.0, 2.5 * fit.spread);
        for (std::size_t i = 0; i < samples.size(); ++i)
            inlier[i] = residual[i] <= threshold ? 1 : 0;
    };
    measure();
    for (int round = 0; round < 4; ++round) {
        // Normal equations of the least squares fit. The 6×6 matrix depends only on positions, so
        // the three channels share it and differ only in the right-hand side.
        cv::Matx<double, 6, 6> normal = cv::Matx<double, 6, 6>::zeros();
        std::array<cv::Vec<double, 6>, 3> right{};
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (!inlier[i])
                continue;
            const Sample& s = samples[i];
            const cv::Vec<double, 6> t{1, s.x, s.y, s.x * s.x, s.x * s.y, s.y * s.y};
            normal += t * t.t();
            for (int c = 0; c < 3; ++c)
                right[static_cast<std::size_t>(c)] += t * static_cast<double>(s.colour[c]);
        }
        for (std::size_t c = 0; c < 3; ++c) {
            cv::Vec<double, 6> solution;
            // SVD still gives a solution when the matrix is singular, as when the inliers are too
            // few or lie on one line.
            cv::solve(normal, right[c], solution, cv::DECOMP_SVD);
            for (std::size_t k = 0; k < 6; ++k)
                fit.coefficients[c][k] = solution[static_cast<int>(k)];
        }
        // Refreshes the flags for the next round; after the last round it makes spread and
        // inlierShare describe the final coefficients.
        measure();
    }
    fit.inlierShare = samples.empty() ? 0
                                      : static_cast<double>(std::count(inlier.begin(), inlier.end(), 1)) /
                                            static_cast<double>(samples.size());
    return fit;
}

// Boundary-connectivity saliency on SLIC superpixels: a superpixel that reaches
// the border easily (along similar colours) is background; saliency is contrast
// to the background-weighted rest.
cv::Mat boundarySaliency(const cv::Mat& rgb, const cv::Mat& lab)
{
    cv::Mat lab8;
    cv::cvtColor(rgb, lab8, cv::COLOR_RGB2Lab);
    // Aims at about 300 superpixels. A 1024×768 copy has 786432 pixels, and the root of 786432 /
    // 300 gives a side of 51. Small pictures stop at a side of 10 and so get fewer.
    const int regionSize = std::max(10, static_cast<int>(std::sqrt(rgb.total() / 300.0)));
    SlicoSuperpixels superpixels =
        SlicoSuperpixels::segment(std::span<const std::uint8_t>(lab8.ptr<std::uint8_t>(), lab8.total() * 3), lab8.cols,
                                  lab8.rows, regionSize, 10);
    lab8.release();
    // Wraps the label vector without copying it, so superpixels has to stay alive as long as
    // labels is read.
    const cv::Mat labels(rgb.size(), CV_32S, superpixels.labels.data());
    const int count = superpixels.count;
    std::vector<cv::Vec3d> colour(static_cast<std::size_t>(count));
    std::vector<cv::Vec2d> centre(static_cast<std::size_t>(count));
    std::vector<double> area(static_cast<std::size_t>(count), 0);
    std::vector<std::uint8_t> onBorder(static_cast<std::size_t>(count), 0);
    // A full count × count table, so a border shared by many pixels is recorded once. Pixels
    // beside others of their own superpixel also mark the diagonal, which the edge list below
    // leaves out.
    std::vector<std::vector<std::uint8_t>> adjacent(static_cast<std::size_t>(count),
                                                    std::vector<std::uint8_t>(static_cast<std::size_t>(count), 0));
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x) {
            const auto l = static_cast<std::size_t>(labels.at<int>(y, x));
            const cv::Vec3f v = lab.at<cv::Vec3f>(y, x);
            colour[l] += cv::Vec3d(v[0], v[1], v[2]);
            // Centres are shares of the width and height, so the spatial falloff further down does
            // not depend on the picture's size.
            centre[l] += cv::Vec2d(static_cast<double>(x) / labels.cols, static_cast<double>(y) / labels.rows);
            area[l] += 1;
            if (x == 0 || y == 0 || x == labels.cols - 1 || y == labels.rows - 1)
                onBorder[l] = 1;
            if (x + 1 < labels.cols) {
                const auto r = static_cast<std::size_t>(labels.at<int>(y, x + 1));
                adjacent[l][r] = adjacent[r][l] = 1;
            }
            if (y + 1 < labels.rows) {
                const auto d = static_cast<std::size_t>(labels.at<int>(y + 1, x));
                adjacent[l][d] = adjacent[d][l] = 1;
            }
        }
    // Turns sums into means. A label without pixels keeps area 0 and is skipped here and in the
    // later loops, which avoids a division by zero.
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
        if (area[i] > 0) {
            colour[i] /= area[i];
            centre[i] /= area[i];
        }
    const auto appearance = [&](std::size_t a, std::size_t b) { return cv::norm(colour[a] - colour[b]); };
    // Neighbours with the colour distance to each.
    std::vector<std::vector<std::pair<std::size_t, double>>> edges(static_cast<std::size_t>(count));
    for (std::size_t a = 0; a < static_cast<std::size_t>(count); ++a)
        for (std::size_t b = 0; b < static_cast<std::size_t>(count); ++b)
            if (a != b && adjacent[a][b])
                edges[a].emplace_back(b, appearance(a, b));
    constexpr double colourSigma = 10;
    std::vector<double> backgroundWeight(static_cast<std::size_t>(count), 0);
    std::vector<double> distance(static_cast<std::size_t>(count));
    // Shortest paths from each superpixel over the neighbour graph, where a step costs the colour
    // difference. Small steps through a gradual gradient stay cheap, while any route across a
    // strong edge is dear.
    for (std::size_t source = 0; source < static_cast<std::size_t>(count); ++source) {
        if (area[source] == 0)
            continue;
        std::fill(distance.begin(), distance.end(), std::numeric_limits<double>::infinity());
        distance[source] = 0;
        using Entry = std::pair<double, std::size_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> frontier;
        frontier.emplace(0, source);
        while (!frontier.empty()) {
            const auto [d, node] = frontier.top();
            frontier.pop();
            // A shorter path to this node was found after the entry was queued, so the entry is
            // stale.
            if (d > distance[node])
                continue;
            for (const auto& [next, step] : edges[node]) {
                const double through = d + step;
                if (through < distance[next]) {
                    distance[next] = through;
                    frontier.emplace(through, next);
                }
            }
        }
        double spanArea = 0, borderLength = 0;
        for (std::size_t q = 0; q < static_cast<std::size_t>(count); ++q) {
            if (area[q] == 0 || !std::isfinite(distance[q]))
                continue;
            // A path cost of 10 counts as 0.61 and one of 30 as 0.01, so the sums below measure
            // how much of the picture, and how much of its border, is reached along similar
            // colours.
            const double similarity = std::exp(-distance[q] * distance[q] / (2 * colourSigma * colourSigma));
            spanArea += similarity;
            if (onBorder[q])
                borderLength += similarity;
        }
        // Dividing by the root of the area compares a border length with the size of the region.
        // Sixteen alike superpixels with eight on the border give 8 / 4 = 2 and a background
        // weight of 0.86; with one on the border they give 0.25 and a weight of 0.03.
        const double connectivity = borderLength / std::sqrt(std::max(spanArea, 1e-9));
        backgroundWeight[source] = 1 - std::exp(-connectivity * connectivity / 2);
    }
    constexpr double spatialSigma = 0.25;
    std::vector<double> saliency(static_cast<std::size_t>(count), 0);
    double highest = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(count); ++p) {
        if (area[p] == 0)
            continue;
        double sum = 0;
        for (std::size_t q = 0; q < static_cast<std::size_t>(count); ++q) {
            if (area[q] == 0 || q == p)
                continue;
            // Contrast to nearby superpixels counts more: at a distance of 0.25 the factor is
            // 0.61. Multiplying by the other's background weight makes contrast to likely
            // background count, rather than contrast between parts of the subject.
            const double spatial = cv::norm(centre[p] - centre[q]);
            sum += appearance(p, q) * std::exp(-spatial * spatial / (2 * spatialSigma * spatialSigma)) *
                   backgroundWeight[q];
        }
        saliency[p] = sum * (1 - backgroundWeight[p]);
        highest = std::max(highest, saliency[p]);
    }
    // Spreads each superpixel's value over its pixels, divided by the highest so that the map
    // reaches 1. An entirely flat picture has a highest of 0 and gives a zero map instead of a
    // division by zero.
    cv::Mat out(labels.size(), CV_32F);
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x)
            out.at<float>(y, x) =
                highest > 0 ? static_cast<float>(saliency[static_cast<std::size_t>(labels.at<int>(y, x))] / highest)
                            : 0.0f;
    return out;
}

// A second opinion for seedFromSaliency. If OpenCV yields no map, the zero map returned here adds
// nothing to the blend and the boundary saliency decides alone.
cv::Mat spectralResidual(const cv::Mat& rgb)
{
    auto detector = cv::saliency::StaticSaliencySpectralResidual::create();
    cv::Mat map;
    if (!detector->computeSaliency(rgb, map) || map.empty())
        return cv::Mat::zeros(rgb.size(), CV_32F);
    map.convertTo(map, CV_32F);
    cv::normalize(map, map, 0, 1, cv::NORM_MINMAX);
    return map;
}

// Pixels of mask connected to the image border.
cv::Mat reachingBorder(const cv::Mat& mask)
{
    cv::Mat labels;
    // With 4-connectivity a region does not leak through a diagonal line one pixel wide. The count
    // includes label 0, which stands for the pixels outside the mask.
    const int count = cv::connectedComponents(mask, labels, 4, CV_32S);
    std::vector<std::uint8_t> touches(static_cast<std::size_t>(count), 0);
    for (int x = 0; x < labels.cols; ++x) {
        touches[static_cast<std::size_t>(labels.at<int>(0, x))] = 1;
        touches[static_cast<std::size_t>(labels.at<int>(labels.rows - 1, x))] = 1;
    }
    for (int y = 0; y < labels.rows; ++y) {
        touches[static_cast<std::size_t>(labels.at<int>(y, 0))] = 1;
        touches[static_cast<std::size_t>(labels.at<int>(y, labels.cols - 1))] = 1;
    }
    cv::Mat out = cv::Mat::zeros(mask.size(), CV_8U);
    for (int y = 0; y < labels.rows; ++y)
        for (int x = 0; x < labels.cols; ++x) {
            // Label 0 may well be marked as touching the border, so it is excluded here.
            const int l = labels.at<int>(y, x);
            out.at<std::uint8_t>(y, x) = (l != 0 && touches[static_cast<std::size_t>(l)]) ? 255 : 0;
        }
    return out;
}

// Sorts pixels by their distance from the fitted backdrop colour and translates the classes into
// seeds. Pixels in the band between half the threshold and the threshold get no class and keep the
// starting value, probable background.
void seedFromBackdrop(Working& working, const cv::Mat& lab, const BackdropFit& fit)
{
    const int width = lab.cols, height = lab.rows;
    // A spread of 2 gives a threshold of 10: residuals above 20 are sure subject, above 10
    // probable subject, and up to 5 quiet backdrop.
    const double threshold = std::max(10.0, 2.5 * fit.spread);
    cv::Mat sure(lab.size(), CV_8U, cv::Scalar(0)), probable(lab.size(), CV_8U, cv::Scalar(0)),
        quiet(lab.size(), CV_8U, cv::Scalar(0)), shadow(lab.size(), CV_8U, cv::Scalar(0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const cv::Vec3d difference = cv::Vec3d(lab.at<cv::Vec3f>(y, x)) - fit.at(unit(x, width), unit(y, height));
            const double residual = std::sqrt(difference[0] * difference[0] + difference[1] * difference[1] +
                                              difference[2] * difference[2]);
            // Difference of the two colour channels without lightness. A pixel off by (−20, 3, 2)
            // has a chroma of 3.6, below the limit of 6, and counts as shadow; its residual of
            // 20.3 would otherwise have made it sure subject.
            const double chroma = std::hypot(difference[1], difference[2]);
            // A shadow darkens the backdrop without changing its hue much.
            const bool isShadow =
                difference[0] < 0 && difference[0] > -35 && chroma < std::max(6.0, 0.3 * -difference[0]);
            if (isShadow && residual > threshold / 2)
                shadow.at<std::uint8_t>(y, x) = 255;
            else if (residual > 2 * threshold)
                sure.at<std::uint8_t>(y, x) = 255;
            else if (residual > threshold)
                probable.at<std::uint8_t>(y, x) = 255;
            else if (residual <= threshold / 2)
                quiet.at<std::uint8_t>(y, x) = 255;
        }
    // Removes isolated pixels and the outer rim of the sure areas, because GrabCut cannot revise a
    // sure seed.
    cv::erode(sure, sure, cv::Mat());
    // Quiet pixels enclosed by the subject do not reach the border. They stay probable background,
    // so GrabCut may still give them to the subject.
    const cv::Mat outside = reachingBorder(quiet);
    cv::Mat& seeds = working.seeds;
    // Each setTo overwrites the ones before it, so the order ranks the classes. The widened sure
    // area goes in as probable first and its core as sure after it. Shadow comes last, so the
    // widening cannot turn a shadow beside the subject into subject.
    seeds = cv::Mat(lab.size(), CV_8U, cv::Scalar(cv::GC_PR_BGD));
    seeds.setTo(cv::GC_BGD, outside);
    seeds.setTo(cv::GC_PR_FGD, probable);
    cv::Mat anySure;
    cv::dilate(sure, anySure, cv::Mat());
    seeds.setTo(cv::GC_PR_FGD, anySure);
    seeds.setTo(cv::GC_FGD, sure);
    seeds.setTo(cv::GC_PR_BGD, shadow);
}

// Blends the two saliency maps and cuts the result at rising thresholds, each overwriting the
// last. A value of 0.5 passes 0.2 and 0.45 and ends as probable subject; values up to 0.2 are sure
// background.
void seedFromSaliency(Working& working)
{
    cv::Mat saliency = boundarySaliency(working.rgb, working.lab) * 0.75 + spectralResidual(working.rgb) * 0.25;
    // The blend need not reach 1, and the fixed thresholds below assume the full 0…1 range.
    cv::normalize(saliency, saliency, 0, 1, cv::NORM_MINMAX);
    cv::Mat& seeds = working.seeds;
    seeds = cv::Mat(saliency.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    seeds.setTo(cv::GC_PR_BGD, saliency > 0.2);
    seeds.setTo(cv::GC_PR_FGD, saliency > 0.45);
    seeds.setTo(cv::GC_FGD, saliency > 0.8);
}

// The face cascade's file is parsed once; every analysis builds its own
// detector from it and drops it when done, since a detector keeps scratch
// buffers for the largest picture it has seen (about 10 MB at the working size).
const cv::FileStorage& faceCascadeFile()
{
    static const cv::FileStorage file(std::string{faceCascadePath}, cv::FileStorage::READ);
    return file;
}

// Gives an empty classifier when the cascade file is missing or unreadable. markFaces then does
// nothing, while passesSelfTest fails.
cv::CascadeClassifier faceCascade()
{
    cv::CascadeClassifier cascade;
    if (const cv::FileStorage& file = faceCascadeFile(); file.isOpened())
        (void)cascade.read(file.getFirstTopLevelNode());
    return cascade;
}

// Adds faces to seeds that already exist, so it has to run after the seeding functions, which
// replace the whole seed matrix.
void markFaces(Working& working)
{
    cv::CascadeClassifier cascade = faceCascade();
    if (cascade.empty())
        return;
    cv::Mat grey8;
    working.grey.convertTo(grey8, CV_8U, 255);
    cv::equalizeHist(grey8, grey8);
    cascade.detectMultiScale(grey8, working.faces, 1.1, 5, 0, cv::Size(24, 24));
    const cv::Rect image(0, 0, working.seeds.cols, working.seeds.rows);
    // The body is guessed as three face widths across, from the chin to the bottom edge. A 40×40
    // face at (100, 50) gives a region from x = 60 to 180, starting at y = 90, clipped to the
    // picture.
    for (const cv::Rect& face : working.faces) {
        const cv::Rect body = cv::Rect(face.x - face.width, face.y + face.height, face.width * 3,
                                       working.seeds.rows - face.y - face.height) &
                              image;
        if (body.area() > 0) {
            cv::Mat region = working.seeds(body);
            // Raises the region to probable subject but leaves sure subject pixels alone,
            // including the inner area of a face handled earlier in the loop.
            region.setTo(cv::GC_PR_FGD, region != cv::GC_FGD);
        }
        // Only the middle two thirds of the detected box is sure subject, since its corners often
        // show hair or backdrop. A 40×40 box gives a 26×26 area that starts 6 pixels in.
        const cv::Rect inner =
            cv::Rect(face.x + face.width / 6, face.y + face.height / 6, face.width * 2 / 3, face.height * 2 / 3) &
            image;
        working.seeds(inner).setTo(cv::GC_FGD);
    }
}

// Seeds for the picture's subject from its backdrop when that is plain, else from saliency.
void seedSubject(Working& working)
{
    // One twentieth of the shorter side and at least 2 pixels: a side of 600 gives a band of 30.
    const int band = std::max(2, std::min(working.lab.cols, working.lab.rows) / 20);
    // Fine texture and noise of a backdrop say nothing about the subject.
    cv::Mat smoothLab;
    cv::GaussianBlur(working.lab, smoothLab, cv::Size(0, 0), 2.0);
    // The fit and seedFromBackdrop use the same smoothed copy, so the residuals there are
    // comparable with this spread.
    const BackdropFit fit = fitBackdrop(smoothLab, band);
    // Both conditions are needed. A low spread alone could come from a small even patch of the
    // band, so at least 30% of the samples must also follow the surface.
    const bool plain = fit.spread < 12 && fit.inlierShare >= 0.3;
    if (plain)
        seedFromBackdrop(working, smoothLab, fit);
    else
        seedFromSaliency(working);
}

// The working copy's samples: RGB, and the alpha when the source has fully
// transparent pixels. Such a source is averaged premultiplied, so that the
// colour hidden under its transparent pixels does not bleed into its edges.
// Any other source is read as RGB alone, as it always was.
std::vector<float> workingSamples(const PlatformImage& image, cv::Size size, cv::Mat& alpha,
                                  const std::function<void()>& poll)
{
    if (image.bitmapInfo().hasAlpha()) {
        std::vector<float> rgba = areaScaler::scale(image, rgba8Format(AlphaInfo::premultipliedLast), 4, size.width,
                                                    size.height, poll);
        const std::size_t pixels = rgba.size() / 4;
        bool transparent = false;
        // Stops at the first fully transparent sample. If there is none, alpha stays empty, which
        // is how prepare tells the two kinds of source apart.
        for (std::size_t i = 0; i < pixels && !transparent; ++i)
            transparent = rgba[i * 4 + 3] < fullyTransparentBelow;
        if (transparent) {
            alpha = cv::Mat(size, CV_32F);
            float* alphaSamples = alpha.ptr<float>();
            std::vector<float> rgb(pixels * 3);
            for (std::size_t i = 0; i < pixels; ++i) {
                const float a = rgba[i * 4 + 3];
                alphaSamples[i] = a;
                // Undoes the premultiplication: with an alpha of 128, a stored 64 becomes 64 × 255
                // / 128 = 127.5. Samples that are as good as transparent become black, which
                // avoids dividing by a value near zero, and the minimum below catches results just
                // above 255.
                const float unpremultiply = a >= fullyTransparentBelow ? 255.0f / a : 0.0f;
                for (std::size_t c = 0; c < 3; ++c)
                    rgb[i * 3 + c] = std::min(255.0f, rgba[i * 4 + c] * unpremultiply);
            }
            return rgb;
        }
    }
    return areaScaler::scale(image, rgb8Format(), 3, size.width, size.height, poll);
}

// Seeds for a source whose alpha is fully transparent somewhere: that is
// background for certain. An irregular outline is a cut-out, whose shown
// pixels are the subject as the source has it; a framed picture (its shown
// part nearly fills its bounding box, as a photograph with transparent padding
// or rounded corners does) is analysed as a photograph inside that frame.
void seedFromAlpha(Working& working)
{
    const cv::Mat transparent = working.alpha < fullyTransparentBelow;
    const cv::Mat shown = working.alpha >= 128.0f;
    const cv::Rect frame = cv::boundingRect(shown);
    // How much of the bounding box is shown. A disc fills about 0.79 of its box and is taken as a
    // cut-out; a 200×100 picture with corners rounded by 10 fills more than 0.99 and is taken as
    // framed.
    const double fill = frame.area() > 0 ? static_cast<double>(cv::countNonZero(shown)) / frame.area() : 0.0;
    working.seeds = cv::Mat(working.alpha.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    // Nothing is at least half opaque, so every seed stays background and no subject is reported.
    if (frame.area() == 0)
        return;
    if (fill < framedPictureFill) {
        working.cutOut = true;
        working.seeds.setTo(cv::GC_FGD, shown);
        return;
    }
    // Runs the normal seeding on the framed part alone. The border band and the border
    // connectivity then refer to the photograph's own edges and not to the transparent padding.
    Working inside;
    inside.rgb = working.rgb(frame).clone();
    inside.lab = working.lab(frame).clone();
    inside.grey = working.grey(frame).clone();
    seedSubject(inside);
    inside.seeds.copyTo(working.seeds(frame));
    // seedSubject knew nothing of the alpha, so transparent pixels inside the frame, such as
    // rounded corners, are put back to sure background.
    working.seeds.setTo(cv::GC_BGD, transparent);
}

// Builds the working copy in RGB, Lab and grey, seeds it, then marks faces. The poll calls between
// the slow steps may throw to abandon the work.
Working prepare(const PlatformImage& image, const std::function<void()>& poll)
{
    Working working;
    const cv::Size size = workingSize(image.width(), image.height());
    std::vector<float> samples = workingSamples(image, size, working.alpha, poll);
    // Borrows the samples vector; the conversions write into matrices of their own, so nothing in
    // the result refers to samples after the return.
    const cv::Mat scaled(size, CV_32FC3, samples.data());
    scaled.convertTo(working.rgb, CV_8UC3);
    cv::Mat unit;
    // OpenCV's float Lab conversion expects 0…1 input and gives lightness from 0 to 100. The Lab
    // thresholds used for seeding are in those units.
    scaled.convertTo(unit, CV_32FC3, 1.0 / 255);
    cv::cvtColor(unit, working.lab, cv::COLOR_RGB2Lab);
    cv::cvtColor(unit, working.grey, cv::COLOR_RGB2GRAY);
    poll();

    if (working.alpha.empty())
        seedSubject(working);
    else
        seedFromAlpha(working);
    poll();
    if (working.cutOut) {
        // Faces still point the crop at them; the seeds are the alpha's alone.
        const cv::Mat seeds = working.seeds.clone();
        markFaces(working);
        working.seeds = seeds;
        working.hasSubjectSeeds = cv::countNonZero(working.seeds == cv::GC_FGD) > 0;
        return working;
    }
    markFaces(working);
    working.hasSubjectSeeds =
        cv::countNonZero(working.seeds == cv::GC_FGD) > 0 || cv::countNonZero(working.seeds == cv::GC_PR_FGD) > 0;
    // GrabCut needs background samples: the outermost pixels are background then.
    if (cv::countNonZero(working.seeds == cv::GC_BGD) + cv::countNonZero(working.seeds == cv::GC_PR_BGD) == 0)
        cv::rectangle(working.seeds, cv::Rect(0, 0, size.width, size.height), cv::Scalar(cv::GC_BGD), 1);
    return working;
}

// Converts to shares of the picture with the origin at the bottom left, so y is measured from the
// box's lower edge. In a 200×100 copy, a box at (20, 10) of 40×30 becomes x 0.1, y 0.6, width 0.2,
// height 0.3.
NormalisedRect normalised(const cv::Rect& box, const cv::Size& size)
{
    const double w = size.width, h = size.height;
    return NormalisedRect{box.x / w, 1 - (box.y + box.height) / h, box.width / w, box.height / h};
}

} // namespace

// What the analysis found. The analysed image's pixels are not kept (the
// backend remembers the last analysis, which must not hold a decoded
// full-size picture alive); the mask step reads them from its handler.
struct OpenCVVisionBackend::Analysis {
    // The full-size dimensions, which generateScaledMask compares with its own image before using
    // this analysis.
    std::int64_t imageWidth = 0;
    std::int64_t imageHeight = 0;
    cv::Size size;
    cv::Mat grey;                // the guide, CV_32F
    cv::Mat components;          // CV_32S labels of the working copy
    std::vector<int> instances;  // kept component labels, largest first
    std::vector<cv::Rect> boxes; // their boxes, same order
    std::vector<cv::Rect> faces;
    std::optional<cv::Rect> seedBox; // of the subject seeds
    // The source has fully transparent pixels: the mask keeps within its alpha.
    bool transparent = false;
    // The source's alpha is the subject's outline: the mask is that alpha.
    bool cutOut = false;
    // Of the sure subject seeds, the share no kept instance covers.
    std::optional<double> sureSubjectLeftOut;
};

namespace {

// Goes from the image to labelled subject components. All boxes and labels are in working-copy
// pixels. A picture without subject seeds returns early with no instances.
std::shared_ptr<const OpenCVVisionBackend::Analysis> analyse(const PlatformImage& image,
                                                             const std::function<void()>& poll)
{
    cv::theRNG().state = generatorSeed;
    Working working = prepare(image, poll);
    auto analysis = std::make_shared<OpenCVVisionBackend::Analysis>(
        OpenCVVisionBackend::Analysis{image.width(), image.height(), {}, {}, {}, {}, {}, {}, {}, false, false, {}});
    analysis->size = working.rgb.size();
    analysis->grey = working.grey;
    analysis->faces = working.faces;
    analysis->transparent = !working.alpha.empty();
    analysis->cutOut = working.cutOut;
    if (!working.hasSubjectSeeds)
        return analysis;
    // Taken before the cut, so the attention request has a box even when no component is large
    // enough to be kept.
    cv::Mat subjectSeeds = (working.seeds == cv::GC_FGD) | (working.seeds == cv::GC_PR_FGD);
    analysis->seedBox = cv::boundingRect(subjectSeeds);

    // GrabCut overwrites its mask; the untouched seeds are still needed below to measure what was
    // left out.
    cv::Mat mask = working.seeds.clone();
    // A cut-out's subject is what its alpha shows; nothing is left to cut.
    if (!working.cutOut) {
        cv::Mat background, foreground;
        // Runs a single iteration per call so that cancellation can be polled in between. The two
        // model matrices carry the state, and GC_EVAL continues from them instead of starting over
        // from the seeds.
        cv::grabCut(working.rgb, mask, cv::Rect(), background, foreground, 1, cv::GC_INIT_WITH_MASK);
        for (int iteration = 1; iteration < grabCutIterations; ++iteration) {
            poll();
            cv::grabCut(working.rgb, mask, cv::Rect(), background, foreground, 1, cv::GC_EVAL);
        }
        poll();
    }
    const cv::Mat subject = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
    cv::Mat labels, statistics, centroids;
    // With 8-connectivity, parts of a subject joined only at a corner stay one instance. Label 0
    // is everything outside the subject, so the loop below starts at 1.
    const int count = cv::connectedComponentsWithStats(subject, labels, statistics, centroids, 8, CV_32S);
    // A 500×400 working copy has 200000 pixels, so a component needs at least 2000 to be kept.
    const double smallest = smallestInstanceShare * static_cast<double>(labels.total());
    std::vector<int> kept;
    for (int l = 1; l < count; ++l)
        if (statistics.at<int>(l, cv::CC_STAT_AREA) >= smallest)
            kept.push_back(l);
    // A position in this list is the instance number callers use. The stable sort keeps components
    // of equal area in label order, so the numbering is repeatable.
    std::stable_sort(kept.begin(), kept.end(), [&](int a, int b) {
        return statistics.at<int>(a, cv::CC_STAT_AREA) > statistics.at<int>(b, cv::CC_STAT_AREA);
    });
    analysis->components = labels;
    analysis->instances = kept;
    // What the seeds were sure of and the small pieces dropped above took away
    // (a cut-out keeps its small pieces: its mask is its alpha).
    if (!working.cutOut) {
        const cv::Mat sure = working.seeds == cv::GC_FGD;
        const int sureCount = cv::countNonZero(sure);
        // With 1000 sure pixels of which 150 lie in dropped components the share is 0.15; if
        // nothing was kept it is 1. Without sure seeds the value stays unset, which also avoids
        // dividing by zero.
        if (sureCount > 0) {
            cv::Mat covered = cv::Mat::zeros(labels.size(), CV_8U);
            for (int l : kept)
                covered.setTo(255, labels == l);
            analysis->sureSubjectLeftOut =
                static_cast<double>(cv::countNonZero(sure & ~covered)) / static_cast<double>(sureCount);
        }
    }
    for (int l : kept)
        analysis->boxes.emplace_back(statistics.at<int>(l, cv::CC_STAT_LEFT), statistics.at<int>(l, cv::CC_STAT_TOP),
                                     statistics.at<int>(l, cv::CC_STAT_WIDTH),
                                     statistics.at<int>(l, cv::CC_STAT_HEIGHT));
    return analysis;
}

// The coverage of the chosen components at full size: a guided filter whose
// coefficients are computed on the working copy and applied, interpolated, to
// the full-size grey in one pass over the image.
MaskBuffer fullSizeMask(const OpenCVVisionBackend::Analysis& analysis, const PlatformImage& image,
                        std::span<const std::int64_t> instances, const std::function<void()>& poll)
{
    // Starts as an empty 0/1 mask and gains one component per valid instance number. Numbers
    // outside the list are ignored.
    cv::Mat chosen = cv::Mat::zeros(analysis.size, CV_32F);
    for (const std::int64_t instance : instances) {
        if (instance < 0 || static_cast<std::size_t>(instance) >= analysis.instances.size())
            continue;
        chosen.setTo(1.0f, analysis.components == analysis.instances[static_cast<std::size_t>(instance)]);
    }
    const cv::Mat& guide = analysis.grey;
    // Guided filter over 5×5 windows: in each, coverage is modelled as slope × grey + offset. At
    // an edge split evenly between greys 0.3 and 0.7, the variance is 0.04 and the covariance 0.1,
    // so slope is 2.44 and offset −0.72, which maps 0.7 to 0.99 and 0.3 to 0.01. Where grey is
    // flat, epsilon keeps the slope near 0 and the result is the blurred mask.
    const int radius = 2;
    const double epsilon = 1e-3;
    const auto box = [&](const cv::Mat& m) {
        cv::Mat out;
        cv::boxFilter(m, out, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1));
        return out;
    };
    const cv::Mat meanGuide = box(guide), meanChosen = box(chosen);
    const cv::Mat variance = box(guide.mul(guide)) - meanGuide.mul(meanGuide);
    const cv::Mat covariance = box(guide.mul(chosen)) - meanGuide.mul(meanChosen);
    const cv::Mat slope = covariance / (variance + epsilon);
    const cv::Mat offset = meanChosen - slope.mul(meanGuide);
    const cv::Mat meanSlope = box(slope), meanOffset = box(offset);

    const std::int64_t width = image.width(), height = image.height();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height));
    // Where each full-size column and row falls between working-copy samples.
    struct Tap {
        int low, high;
        float fraction;
    };
    // Aligns pixel centres, not corners. From 8 pixels to 4 samples, pixel 3 falls at 3.5 × 0.5 −
    // 0.5 = 1.25, so it mixes samples 1 and 2 with a fraction of 0.25. Positions past either end
    // are clamped to the first or last sample.
    const auto taps = [](std::int64_t full, int small) {
        std::vector<Tap> out(static_cast<std::size_t>(full));
        const double step = static_cast<double>(small) / static_cast<double>(full);
        for (std::int64_t i = 0; i < full; ++i) {
            const double at = std::clamp((static_cast<double>(i) + 0.5) * step - 0.5, 0.0, small - 1.0);
            const int low = static_cast<int>(std::floor(at));
            out[static_cast<std::size_t>(i)] = Tap{low, std::min(low + 1, small - 1), static_cast<float>(at - low)};
        }
        return out;
    };
    const std::vector<Tap> across = taps(width, analysis.size.width), down = taps(height, analysis.size.height);
    const auto sourceFormat = PixelFormat::of(image);
    if (!sourceFormat)
        throw PlatformError(PlatformError::Kind::unsupported, "an image the converter cannot read");
    // A source with transparency is read with its straight alpha, which bounds the mask.
    const PixelFormat rowFormat = analysis.transparent ? rgba8Format(AlphaInfo::last) : rgb8Format();
    const std::int64_t pixelBytes = analysis.transparent ? 4 : 3;
    // When the image already has the wanted layout its rows are read directly, and neither a
    // converter nor a band buffer is made.
    const bool asStored = *sourceFormat == rowFormat && image.bitsPerPixel() == pixelBytes * 8;
    const auto converter = asStored ? nullptr : PixelConverter::make(*sourceFormat, rowFormat);
    std::vector<std::uint8_t> band(
        asStored ? 0 : static_cast<std::size_t>(width * pixelBytes * std::min(bandRows, height)));
    // A cut-out's instances left out are cut by the working copy's nearest
    // sample, widened by one so that their soft edges stay whole.
    const bool everyInstance = static_cast<std::size_t>(std::count_if(instances.begin(), instances.end(), [&](std::int64_t i) {
                                   return i >= 0 && static_cast<std::size_t>(i) < analysis.instances.size();
                               })) >= analysis.instances.size();
    cv::Mat chosenNear;
    // chosenNear stays empty when every instance is wanted, and the row loop then copies the alpha
    // without a test.
    if (analysis.cutOut && !everyInstance) {
        cv::Mat chosen8;
        chosen.convertTo(chosen8, CV_8U, 255);
        cv::dilate(chosen8, chosenNear, cv::Mat());
    }
    std::vector<float> slopeRow(static_cast<std::size_t>(analysis.size.width)),
        offsetRow(static_cast<std::size_t>(analysis.size.width));
    for (std::int64_t top = 0; top < height; top += bandRows) {
        poll();
        const std::int64_t rows = std::min(bandRows, height - top);
        if (converter)
            converter->convert(ConstPixels{image.row(top), width, rows, image.bytesPerRow()},
                               MutablePixels{band.data(), width, rows, width * pixelBytes});
        // A cut-out has transparent set as well, since both come from a non-empty alpha, so its
        // pixels are four bytes wide and the alpha is the fourth. The source's own alpha is
        // copied, which preserves its soft edges; the filter is not used.
        if (analysis.cutOut) {
            for (std::int64_t r = 0; r < rows; ++r) {
                const std::uint8_t* rgba = converter ? band.data() + r * width * 4 : image.row(top + r);
                std::uint8_t* out = bytes.data() + (top + r) * width;
                // The nearest working-copy row: full-size row 999 of 1000 maps to 999 × 250 / 1000
                // = 249 in a copy 250 rows high.
                const std::uint8_t* near =
                    chosenNear.empty() ? nullptr
                                       : chosenNear.ptr<std::uint8_t>(
                                             std::min(analysis.size.height - 1,
                                                      static_cast<int>((top + r) * analysis.size.height / height)));
                for (std::int64_t c = 0; c < width; ++c) {
                    const bool kept =
                        !near || near[std::min<std::int64_t>(analysis.size.width - 1, c * analysis.size.width / width)];
                    out[c] = kept ? rgba[c * 4 + 3] : 0;
                }
            }
            continue;
        }
        // Interpolates slope and offset vertically once per row, at working-copy width, so each
        // pixel needs only the horizontal step.
        for (std::int64_t r = 0; r < rows; ++r) {
            const Tap& vertical = down[static_cast<std::size_t>(top + r)];
            const float* slopeLow = meanSlope.ptr<float>(vertical.low);
            const float* slopeHigh = meanSlope.ptr<float>(vertical.high);
            const float* offsetLow = meanOffset.ptr<float>(vertical.low);
            const float* offsetHigh = meanOffset.ptr<float>(vertical.high);
            for (int x = 0; x < analysis.size.width; ++x) {
                slopeRow[static_cast<std::size_t>(x)] = slopeLow[x] + (slopeHigh[x] - slopeLow[x]) * vertical.fraction;
                offsetRow[static_cast<std::size_t>(x)] =
                    offsetLow[x] + (offsetHigh[x] - offsetLow[x]) * vertical.fraction;
            }
            const std::uint8_t* rgb = converter ? band.data() + r * width * pixelBytes : image.row(top + r);
            std::uint8_t* out = bytes.data() + (top + r) * width;
            for (std::int64_t c = 0; c < width; ++c) {
                const Tap& horizontal = across[static_cast<std::size_t>(c)];
                const auto low = static_cast<std::size_t>(horizontal.low),
                           high = static_cast<std::size_t>(horizontal.high);
                const float a = slopeRow[low] + (slopeRow[high] - slopeRow[low]) * horizontal.fraction;
                const float b = offsetRow[low] + (offsetRow[high] - offsetRow[low]) * horizontal.fraction;
                const std::uint8_t* pixel = rgb + c * pixelBytes;
                // The weights and the 0…1 range have to match the grey that prepare made with
                // COLOR_RGB2GRAY, because slope and offset were fitted to that grey.
                const float grey = (0.299f * pixel[0] + 0.587f * pixel[1] + 0.114f * pixel[2]) * (1.0f / 255.0f);
                // The linear model can overshoot on greys outside the range its window saw.
                const float coverage = std::clamp(a * grey + b, 0.0f, 1.0f);
                // What the source's alpha hides stays background.
                const float scale = analysis.transparent ? static_cast<float>(pixel[3]) : 255.0f;
                // Adding 0.5 rounds to nearest: a coverage of 0.5 gives 128 for an opaque pixel,
                // and full coverage under an alpha of 200 gives 200.
                out[c] = static_cast<std::uint8_t>(coverage * scale + 0.5f);
            }
        }
    }
    return MaskBuffer(width, height, width, MaskBuffer::oneComponent8, std::move(bytes));
}

// Runs the body and turns the exceptions named here into a VisionError; no value means success.
// OpenCV's own error code is passed on, and PlatformError is reduced to out of memory or
// unsupported format. Exceptions of other types pass through to the caller.
template <typename Body> std::optional<VisionError> reportingErrors(Body&& body)
{
    const std::string domain{OpenCVVisionBackend::domain};
    try {
        body();
        return std::nullopt;
    } catch (const RequestCancelled&) {
        return VisionError{domain, OpenCVVisionBackend::cancelledCode};
    } catch (const cv::Exception& error) {
        return VisionError{domain, error.code};
    } catch (const PlatformError& error) {
        return VisionError{domain, error.kind() == PlatformError::Kind::outOfMemory ? cv::Error::StsNoMem
                                                                                    : cv::Error::StsUnsupportedFormat};
    } catch (const std::bad_alloc&) {
        return VisionError{domain, cv::Error::StsNoMem};
    }
}

} // namespace

// Holds its own PlatformImage but only a reference to the backend, which therefore has to outlive
// the handler.
class OpenCVRequestHandler : public VisionRequestHandler {
public:
    OpenCVRequestHandler(OpenCVVisionBackend& backend, PlatformImage image)
        : backend_(backend), image_(std::move(image))
    {
    }

    // Handles the requests in order and stops at the first error. Earlier requests keep their
    // results, the failing one has its own cleared, and later ones are not touched.
    std::optional<VisionError> perform(std::span<const std::shared_ptr<VisionRequest>> requests) override
    {
        for (const auto& request : requests) {
            request->instanceMaskResults.reset();
            request->saliencyResults.reset();
            const std::optional<VisionError> error = reportingErrors([&] {
                const auto analysis = backend_.analysisOf(image_, *request);
                // A reused analysis returns without polling, so cancellation is checked once more
                // before results are written.
                if (request->isCancelled())
                    throw RequestCancelled{};
                switch (request->kind()) {
                case VisionRequest::Kind::foregroundInstanceMask: {
                    std::vector<InstanceMaskObservation> results;
                    if (!analysis->instances.empty()) {
                        InstanceMaskObservation observation;
                        // Instance numbers are positions in the analysis's list, largest component
                        // first, and fullSizeMask looks them up the same way.
                        for (std::size_t i = 0; i < analysis->instances.size(); ++i)
                            observation.allInstances.push_back(static_cast<std::int64_t>(i));
                        // Shares ownership of the analysis, so masks can still be made after the
                        // backend has moved on to another picture.
                        observation.backendState = analysis;
                        observation.sureSubjectLeftOut = analysis->sureSubjectLeftOut;
                        results.push_back(std::move(observation));
                    }
                    // An empty list means the analysis ran and found no subject; an unset value
                    // means it did not succeed.
                    request->instanceMaskResults = std::move(results);
                    // Kept so that cancelling this request also stops a later generateScaledMask.
                    foreground_ = request;
                    break;
                }
                case VisionRequest::Kind::attentionSaliency: {
                    std::vector<NormalisedRect> boxes;
                    for (const cv::Rect& face : analysis->faces)
                        boxes.push_back(normalised(face, analysis->size));
                    // The seed box stands in only when no face was found.
                    if (boxes.empty() && analysis->seedBox)
                        boxes.push_back(normalised(*analysis->seedBox, analysis->size));
                    request->saliencyResults = std::vector<SaliencyObservation>{SaliencyObservation{boxes}};
                    break;
                }
                case VisionRequest::Kind::objectnessSaliency: {
                    std::vector<NormalisedRect> boxes;
                    // Boxes are in instance order, so these are the three largest at most.
                    for (std::size_t i = 0; i < std::min<std::size_t>(3, analysis->boxes.size()); ++i)
                        boxes.push_back(normalised(analysis->boxes[i], analysis->size));
                    request->saliencyResults = std::vector<SaliencyObservation>{SaliencyObservation{boxes}};
                    break;
                }
                }
            });
            if (error) {
                request->instanceMaskResults.reset();
                request->saliencyResults.reset();
                return error;
            }
        }
        return std::nullopt;
    }

    MaskResult generateScaledMask(const InstanceMaskObservation& observation,
                                  std::span<const std::int64_t> instances) override
    {
        // The cast is unchecked: backendState has to be null or an Analysis made by this backend.
        const auto analysis = std::static_pointer_cast<const OpenCVVisionBackend::Analysis>(observation.backendState);
        if (!analysis)
            return MaskResult{std::nullopt,
                              VisionError{std::string(OpenCVVisionBackend::domain), cv::Error::StsNullPtr}};
        if (analysis->imageWidth != image_.width() || analysis->imageHeight != image_.height())
            return MaskResult{std::nullopt,
                              VisionError{std::string(OpenCVVisionBackend::domain), cv::Error::StsUnmatchedSizes}};
        std::optional<MaskBuffer> buffer;
        // A local copy keeps the request alive for the callback during the whole mask computation.
        const auto request = foreground_;
        const std::optional<VisionError> error = reportingErrors([&] {
            buffer = fullSizeMask(*analysis, image_, instances, [&] {
                if (request && request->isCancelled())
                    throw RequestCancelled{};
            });
        });
        // If fullSizeMask threw, buffer was never assigned, so the result carries an error and no
        // mask.
        return MaskResult{std::move(buffer), error};
    }

private:
    OpenCVVisionBackend& backend_;
    PlatformImage image_;
    std::shared_ptr<VisionRequest> foreground_;
};

OpenCVVisionBackend::OpenCVVisionBackend() = default;
OpenCVVisionBackend::~OpenCVVisionBackend() = default;

VisionBackend::Identity OpenCVVisionBackend::identity() const { return Identity{"OpenCV", CV_VERSION}; }

std::unique_ptr<VisionRequestHandler> OpenCVVisionBackend::makeHandler(const PlatformImage& image)
{
    return std::make_unique<OpenCVRequestHandler>(*this, image);
}

std::shared_ptr<const OpenCVVisionBackend::Analysis> OpenCVVisionBackend::analysisOf(const PlatformImage& image,
                                                                                     const VisionRequest& request)
{
    // Held for the whole analysis, so concurrent requests on one backend run one after another.
    const std::lock_guard guard(lock_);
    // A foreground request starts an analysis afresh; saliency requests on the
    // same image reuse its work.
    const bool sameImage =
        last_ && lastBuffer_.lock() == image.buffer() && lastBase_ == image.row(0) && lastLayout_ == image.layout();
    if (sameImage && request.kind() != VisionRequest::Kind::foregroundInstanceMask)
        return last_;
    // Forgets the old result first. If analyse throws, nothing stale remains, and the old matrices
    // can be freed before new ones are made.
    last_.reset();
    auto analysis = analyse(image, [&] {
        if (request.isCancelled())
            throw RequestCancelled{};
    });
    last_ = analysis;
    // Recorded only after success. The buffer is remembered weakly: once it is gone lock gives
    // null, so a new buffer at the same address is not mistaken for the old one.
    lastBuffer_ = image.buffer();
    lastBase_ = image.row(0);
    lastLayout_ = image.layout();
    return analysis;
}

// Runs the real request and mask path on a drawn picture and checks the outcome, so an OpenCV that
// loads but gives wrong results is turned down.
bool OpenCVVisionBackend::passesSelfTest()
{
    if (faceCascade().empty())
        return false;
    constexpr std::int64_t width = 96, height = 64;
    auto buffer = std::make_shared<PixelBuffer>(static_cast<std::size_t>(width * height * 3));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // A red disc of radius 18 in the middle of a light grey 96×64 picture: one plain
            // subject on a plain backdrop.
            const bool disc = (x - 48) * (x - 48) + (y - 32) * (y - 32) <= 18 * 18;
            std::uint8_t* pixel = buffer->data() + (y * width + x) * 3;
            pixel[0] = disc ? 180 : 225;
            pixel[1] = disc ? 30 : 225;
            pixel[2] = disc ? 40 : 225;
        }
    PlatformImage::Layout layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerPixel = 24;
    layout.bytesPerRow = width * 3;
    const PlatformImage image(layout, ColourSpace::sRGB(), buffer);
    const auto request = std::make_shared<VisionRequest>(VisionRequest::Kind::foregroundInstanceMask);
    OpenCVRequestHandler handler(*this, image);
    const std::array<std::shared_ptr<VisionRequest>, 1> requests{request};
    // perform returns an error or nothing, so a value in the first operand means failure.
    if (handler.perform(requests) || !request->instanceMaskResults || request->instanceMaskResults->size() != 1)
        return false;
    const InstanceMaskObservation& observation = request->instanceMaskResults->front();
    if (observation.allInstances.size() != 1)
        return false;
    const MaskResult mask = handler.generateScaledMask(observation, observation.allInstances);
    if (!mask.buffer)
        return false;
    const std::uint8_t* bytes = mask.buffer->baseAddress();
    // The disc's centre has to be mostly covered, and the first and last pixels, at opposite
    // corners, mostly not. The mask has one byte per pixel and rows of width bytes.
    return bytes[32 * width + 48] >= 128 && bytes[0] < 128 && bytes[63 * width + 95] < 128;
}

// The choice is made once per process, on first use, so later changes to the environment variable
// have no effect. Only the exact value "off" switches the analysis off.
std::shared_ptr<VisionBackend> OpenCVVisionBackend::processBackend()
{
    static const std::shared_ptr<VisionBackend> backend = []() -> std::shared_ptr<VisionBackend> {
        const char* setting = std::getenv("VELTRANE_SUBJECT_ANALYSIS");
        if (setting && std::string_view(setting) == "off")
            return openCVVisionModule::cannotRunBackend({"OpenCV (off)", CV_VERSION});
        // A failed self-test and any exception lead to the same substitute backend, so the caller
        // gets a backend and not an exception from OpenCV.
        try {
            auto opencv = std::make_shared<OpenCVVisionBackend>();
            if (opencv->passesSelfTest())
                return opencv;
        } catch (...) {
        }
        return openCVVisionModule::cannotRunBackend({"OpenCV (off)", CV_VERSION});
    }();
    return backend;
}

// Measures GrabCut in seconds, without the preparation. It uses the same seed as analyse but runs
// all iterations in one call and cannot be cancelled. No value is returned when the picture has no
// subject seeds.
std::optional<double> OpenCVVisionBackend::timeGrabCutAlone(const PlatformImage& image)
{
    cv::theRNG().state = generatorSeed;
    Working working = prepare(image, [] {});
    if (!working.hasSubjectSeeds)
        return std::nullopt;
    cv::Mat mask = working.seeds.clone(), background, foreground;
    const auto start = std::chrono::steady_clock::now();
    cv::grabCut(working.rgb, mask, cv::Rect(), background, foreground, grabCutIterations, cv::GC_INIT_WITH_MASK);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace veltrane::platform
