/*
 * Turns rows of 8-bit samples into floats and back, multiplies or divides colour by alpha, and
 * converts colour between two RGB profiles built from curves and a matrix. MatrixShaper::make
 * reads both profiles once through lcms2 and keeps the sampled curves and one combined matrix.
 * apply starts from a float row and apply8 straight from bytes; both linearise, multiply by the
 * matrix and hand the row to finish for clamping and the output curves. Row lengths and offsets
 * are not checked here, so the buffers passed in must fit the width.
 */
#include "Platform/pixels/PixelKernels.h"

#include "Platform/colour/ColourSpace.h"

#include <lcms2.h>

#include <algorithm>

namespace veltrane::platform::kernels {

void unpack8(const std::uint8_t* row, std::int64_t width, int bytesPerPixel, const int* offsets, int samples,
             bool hasAlpha, int stride, float* work)
{
    constexpr float scale = 1.0f / 255.0f;
    // Bytes already in work order need no offset lookup, so the row runs as one flat loop.
    // hasAlpha is not consulted: the fourth sample fills the slot that an added alpha would take.
    if (samples == 4 && stride == 4 && bytesPerPixel == 4 && offsets[0] == 0 && offsets[1] == 1 && offsets[2] == 2 &&
        offsets[3] == 3) {
        for (std::int64_t i = 0; i < width * 4; ++i)
            work[i] = static_cast<float>(row[i]) * scale;
        return;
    }
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* px = row + x * bytesPerPixel;
        float* out = work + x * stride;
        for (int i = 0; i < samples; ++i)
            out[i] = static_cast<float>(px[offsets[i]]) * scale;
        // The last slot of the stride is the alpha, so three samples with stride 4 get 1 in
        // out[3].
        if (!hasAlpha)
            out[stride - 1] = 1.0f;
    }
}

void pack8(const float* work, std::int64_t width, int stride, int samples, const int* offsets, int bytesPerPixel,
           int skipOffset, std::uint8_t* row)
{
    // skipOffset is not looked at on this path, because samples at offsets 0 to 3 already write
    // every byte of the pixel.
    if (samples == 4 && stride == 4 && bytesPerPixel == 4 && offsets[0] == 0 && offsets[1] == 1 && offsets[2] == 2 &&
        offsets[3] == 3) {
        for (std::int64_t i = 0; i < width * 4; ++i)
            row[i] = static_cast<std::uint8_t>(quantise(work[i], 255.0f));
        return;
    }
    for (std::int64_t x = 0; x < width; ++x) {
        std::uint8_t* px = row + x * bytesPerPixel;
        const float* in = work + x * stride;
        // quantise clamps before it scales, so the cast to a byte cannot wrap: 1.2 gives 255, -0.1
        // gives 0 and 0.5 gives 128.
        for (int i = 0; i < samples; ++i)
            px[offsets[i]] = static_cast<std::uint8_t>(quantise(in[i], 255.0f));
        // No sample covers this byte; without the write it would keep whatever the row held
        // before.
        if (skipOffset >= 0)
            px[skipOffset] = 0;
    }
}

void unpremultiply(float* work, std::int64_t width, int channels)
{
    const int stride = channels + 1;
    for (std::int64_t x = 0; x < width; ++x) {
        float* px = work + x * stride;
        const float a = px[channels];
        // Zero, negative and NaN alpha all fail the test and take 0, which avoids dividing by
        // zero. Alpha 0.5 gives 2, so a stored 0.25 becomes 0.5; results above 1 are not clamped.
        const float inverse = a > 0.0f ? 1.0f / a : 0.0f;
        for (int c = 0; c < channels; ++c)
            px[c] *= inverse;
    }
}

// Reverses unpremultiply up to rounding where alpha is above 0; elsewhere the colour was already
// lost to 0.
void premultiply(float* work, std::int64_t width, int channels)
{
    const int stride = channels + 1;
    for (std::int64_t x = 0; x < width; ++x) {
        float* px = work + x * stride;
        const float a = px[channels];
        for (int c = 0; c < channels; ++c)
            px[c] *= a;
    }
}

namespace {

struct CurveDeleter {
    void operator()(cmsToneCurve* c) const noexcept { cmsFreeToneCurve(c); }
};

// One channel's curve: exact through lcms2, and sampled for the common 0…1 range.
struct Channel {
    // Kept after sampling, because operator() still evaluates it for values outside the table.
    std::unique_ptr<cmsToneCurve, CurveDeleter> curve;
    std::vector<float> table; // size + 1 samples over 0…1
    // Counts intervals, not samples, and must be above 0 because the sampling divides by it.
    int size = 0;
    bool identity = false;

    Channel(std::unique_ptr<cmsToneCurve, CurveDeleter> c, int samples) : curve(std::move(c)), size(samples)
    {
        // An identity channel leaves the table empty, so interpolate must not be called on it;
        // operator() and finish test the flag first.
        identity = cmsIsToneCurveLinear(curve.get());
        if (identity)
            return;
        table.resize(static_cast<std::size_t>(size) + 1);
        for (int i = 0; i <= size; ++i)
            table[i] = cmsEvalToneCurveFloat(curve.get(), static_cast<cmsFloat32Number>(static_cast<double>(i) / size));
    }

    // x within 0…1.
    float interpolate(float x) const
    {
        const float t = x * static_cast<float>(size);
        // The cap keeps i + 1 inside the table at x = 1: with size 4096, t is 4096, i becomes 4095
        // and f is 1, which gives exactly table[4096].
        const int i = std::min(static_cast<int>(t), size - 1);
        const float f = t - static_cast<float>(i);
        return table[i] + f * (table[i + 1] - table[i]);
    }

    float operator()(float x) const
    {
        if (identity)
            return x;
        // NaN fails both comparisons and so goes to lcms2 rather than being cast to a table index.
        if (x >= 0.0f && x <= 1.0f)
            return interpolate(x);
        return cmsEvalToneCurveFloat(curve.get(), x);
    }
};

// Columns are the red, green and blue colorants (XYZ relative to D50).
bool colorants(cmsHPROFILE h, double m[9])
{
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, tags[c]));
        if (!xyz)
            return false;
        // The matrix is stored row by row, so green (c = 1) fills m[1], m[4] and m[7].
        m[0 + c] = xyz->X;
        m[3 + c] = xyz->Y;
        m[6 + c] = xyz->Z;
    }
    return true;
}

// lcms2 prefers LUT tags to the curves and colorants, so a profile that has one for the direction
// in use would convert differently here. Only that direction counts: a profile with just BToA tags
// still passes as input.
bool pureMatrixShaper(cmsHPROFILE h, bool asInput)
{
    if (cmsGetColorSpace(h) != cmsSigRgbData || !cmsIsMatrixShaper(h))
        return false;
    const cmsTagSignature inputLUTs[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag,
                                         cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag};
    const cmsTagSignature outputLUTs[] = {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag,
                                          cmsSigBToD0Tag, cmsSigBToD1Tag, cmsSigBToD2Tag};
    // Both lists must keep the same length, or the conditional no longer yields an array to loop
    // over.
    for (auto tag : asInput ? inputLUTs : outputLUTs)
        if (cmsIsTag(h, tag))
            return false;
    return true;
}

} // namespace

struct MatrixShaper::Curves {
    std::vector<std::shared_ptr<const Channel>> input;
    std::vector<std::shared_ptr<const Channel>> output;
    std::array<std::array<float, 256>, 3> codes8{}; // linear values of the 8-bit codes
    bool outputIdentity = false;
};

std::optional<MatrixShaper> MatrixShaper::make(void* input, void* output, int outputSamples)
{
    if (!pureMatrixShaper(input, true) || !pureMatrixShaper(output, false))
        return std::nullopt;
    // Both matrices lead from linear RGB to XYZ, so the destination has to be inverted to lead
    // back.
    double source[9], destination[9], inverse[9];
    if (!colorants(input, source) || !colorants(output, destination) || !invert3(destination, inverse))
        return std::nullopt;
    auto curves = std::make_shared<Curves>();
    const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    const cmsToneCurve* inputs[3]{};
    const cmsToneCurve* outputs[3]{};
    for (int c = 0; c < 3; ++c) {
        inputs[c] = static_cast<const cmsToneCurve*>(cmsReadTag(input, trc[c]));
        outputs[c] = static_cast<const cmsToneCurve*>(cmsReadTag(output, trc[c]));
        if (!inputs[c] || !outputs[c])
            return std::nullopt;
        // Channels usually share one curve (linked tags): sample it once.
        std::shared_ptr<const Channel> in, out;
        // Equal pointers from cmsReadTag mean the same curve object. Input and output are matched
        // separately, as their tables differ.
        for (int earlier = 0; earlier < c; ++earlier) {
            if (inputs[earlier] == inputs[c])
                in = curves->input[earlier];
            if (outputs[earlier] == outputs[c])
                out = curves->output[earlier];
        }
        // Owned from the moment lcms2 hands them over, so a failed allocation after it leaks nothing.
        if (!in) {
            // The profile owns the curve it returned; the copy lets the shaper outlive the profile
            // handle.
            std::unique_ptr<cmsToneCurve, CurveDeleter> copy(cmsDupToneCurve(inputs[c]));
            if (!copy)
                return std::nullopt;
            in = std::make_shared<const Channel>(std::move(copy), 4096);
        }
        if (!out) {
            // A TRC leads from encoded to linear values, and the output side needs the opposite
            // direction.
            std::unique_ptr<cmsToneCurve, CurveDeleter> reversed(cmsReverseToneCurve(outputs[c]));
            if (!reversed)
                return std::nullopt;
            out = std::make_shared<const Channel>(std::move(reversed), outputSamples);
        }
        // Pushed for every channel, shared or not, so that the index stays the channel number that
        // the search above and finish rely on.
        curves->input.push_back(in);
        curves->output.push_back(out);
        for (int v = 0; v < 256; ++v)
            curves->codes8[c][v] = (*in)(static_cast<float>(v / 255.0));
    }
    curves->outputIdentity = curves->output[0]->identity && curves->output[1]->identity && curves->output[2]->identity;
    MatrixShaper shaper;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            // The product inverse × source goes from source RGB through XYZ to destination RGB in
            // one step. It is summed in double and narrowed only at the end.
            for (int k = 0; k < 3; ++k)
                sum += inverse[r * 3 + k] * source[k * 3 + c];
            shaper.matrix_[r * 3 + c] = static_cast<float>(sum);
        }
    shaper.curves_ = std::move(curves);
    return shaper;
}

void MatrixShaper::finish(float* work, std::int64_t width, bool clamp) const
{
    const Curves& k = *curves_;
    if (clamp) {
        // Output curves rise monotonically from 0 to 1, so clamping first gives
        // the clamped result and keeps every sample on the sampled range.
        for (std::int64_t x = 0; x < width; ++x) {
            float* px = work + x * 4;
            px[0] = clamp01(px[0]);
            px[1] = clamp01(px[1]);
            px[2] = clamp01(px[2]);
        }
    }
    // Tested after the clamp, so linear destinations are still clamped when asked.
    if (k.outputIdentity)
        return;
    if (clamp) {
        const Channel &red = *k.output[0], &green = *k.output[1], &blue = *k.output[2];
        // One identity channel among the three has no table, so the whole row takes the checked
        // operator() instead of interpolate.
        if (red.identity || green.identity || blue.identity) {
            for (std::int64_t x = 0; x < width; ++x) {
                float* px = work + x * 4;
                px[0] = red(px[0]);
                px[1] = green(px[1]);
                px[2] = blue(px[2]);
            }
            return;
        }
        // interpolate has no range check; it relies on the clamp above, which also turned NaN into
        // 0.
        for (std::int64_t x = 0; x < width; ++x) {
            float* px = work + x * 4;
            px[0] = red.interpolate(px[0]);
            px[1] = green.interpolate(px[1]);
            px[2] = blue.interpolate(px[2]);
        }
        return;
    }
    for (std::int64_t x = 0; x < width; ++x) {
        float* px = work + x * 4;
        px[0] = (*k.output[0])(px[0]);
        px[1] = (*k.output[1])(px[1]);
        px[2] = (*k.output[2])(px[2]);
    }
}

void MatrixShaper::apply(float* work, std::int64_t width, bool clamp) const
{
    const Curves& k = *curves_;
    const auto& m = matrix_;
    for (std::int64_t x = 0; x < width; ++x) {
        float* px = work + x * 4;
        // All three inputs are read before px is overwritten, since each output needs all of them.
        // Alpha in px[3] is left alone, and colour is not divided by it.
        const float r = (*k.input[0])(px[0]), g = (*k.input[1])(px[1]), b = (*k.input[2])(px[2]);
        px[0] = m[0] * r + m[1] * g + m[2] * b;
        px[1] = m[3] * r + m[4] * g + m[5] * b;
        px[2] = m[6] * r + m[7] * g + m[8] * b;
    }
    finish(work, width, clamp);
}

void MatrixShaper::apply8(const std::uint8_t* row, std::int64_t width, int bytesPerPixel, const int* offsets,
                          bool hasAlpha, bool clamp, float* work) const
{
    const Curves& k = *curves_;
    const auto& m = matrix_;
    const float* lr = k.codes8[0].data();
    const float* lg = k.codes8[1].data();
    const float* lb = k.codes8[2].data();
    // offsets needs four readable entries even without alpha, because o3 is loaded here
    // regardless; the byte it points to is read only when hasAlpha is set.
    const int o0 = offsets[0], o1 = offsets[1], o2 = offsets[2], o3 = offsets[3];
    for (std::int64_t x = 0; x < width; ++x) {
        const std::uint8_t* px = row + x * bytesPerPixel;
        // The byte is the index: code 128 finds the curve's value at 128 / 255, so no
        // interpolation is needed per pixel.
        const float r = lr[px[o0]], g = lg[px[o1]], b = lb[px[o2]];
        float* out = work + x * 4;
        out[0] = m[0] * r + m[1] * g + m[2] * b;
        out[1] = m[3] * r + m[4] * g + m[5] * b;
        out[2] = m[6] * r + m[7] * g + m[8] * b;
        out[3] = hasAlpha ? static_cast<float>(px[o3]) * (1.0f / 255.0f) : 1.0f;
    }
    finish(work, width, clamp);
}

} // namespace veltrane::platform::kernels
