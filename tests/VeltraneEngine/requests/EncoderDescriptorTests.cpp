/*
 * Exercises two sides of an encoder descriptor: how validate judges encoding settings, and how the
 * descriptor is written to and read from JSON. The first test runs a table of descriptor and
 * settings pairs through validate and compares the whole error, not just its text. The second
 * fills in a descriptor, compares its JSON with a literal document, reads it back, then breaks one
 * field at a time and expects JsonDecodingError. The tests share no state, only the small builder
 * functions at the top.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"

using namespace veltrane;

namespace {

// The JSON literal further down relies on the values set here: the name, version "1", bit depths 8
// and 16 and the 65535 limit. Members not set keep the type's own defaults, which that literal
// checks as well, for example supportsGrayscale as false.
EncoderDescriptor descriptor(std::string id, ImageFormat format, bool lossless, bool lossy)
{
    EncoderDescriptor d;
    d.id = std::move(id);
    d.name = "Test encoder";
    d.implementation = EncoderDescriptor::Implementation::engine;
    d.version = "1";
    d.format = format;
    d.supportsLossless = lossless;
    d.supportsLossy = lossy;
    d.bitDepths = {8, 16};
    d.maxPixelDimension = 65535;
    return d;
}

// By position, the four empty values are the pinned encoder, the time budget, the metadata and the
// chroma.
EncodingSettings settings(ImageFormat format, Compression compression)
{
    return EncodingSettings{format, compression, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

} // namespace

// The order is format, then mode, then quality, and the first failure is the one thrown. Rows that
// break two rules at once pin this down: a lossless PNG encoder given lossy quality 7 must report
// the missing lossy mode, and a JPEG encoder given WebP with a NaN quality must report the format.
TEST(EncoderDescriptor, ValidateChecksInOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const EncoderDescriptor losslessOnly = descriptor("veltrane.png-lossless", ImageFormat::png, true, false);
    const EncoderDescriptor lossyOnly = descriptor("imageio.jpeg", ImageFormat::jpeg, false, true);
    const EncoderDescriptor both = descriptor("libwebp", ImageFormat::webp, true, true);

    const std::string format = "Encoder does not write the requested format.";
    const std::string noLossless = "This encoder has no lossless mode.";
    const std::string noLossy = "This encoder has no lossy mode.";
    const std::string range = "Lossy quality must be between 0 and 1.";
    struct Case {
        const char* name;
        // A reference, so the three descriptors above have to outlive the table.
        const EncoderDescriptor& encoder;
        EncodingSettings settings;
        std::optional<std::string> message; // absent: the settings pass
        // Part of the compared error, so a row lists the exact pairs. A format mismatch carries
        // the encoder and the requested format, a missing lossless mode adds an issue entry, and a
        // missing lossy mode or a bad quality names only the encoder.
        EngineError::Context context = {};
    };
    // The quality range includes both ends. Negative zero passes because it compares equal to 0,
    // while 1.0000001 is a distinct double above 1 and fails. Ordered comparisons with NaN are
    // false, so a check written as "below 0 or above 1" would let it through; the last row guards
    // against that.
    const std::vector<Case> cases = {
        {"lossless", losslessOnly, settings(ImageFormat::png, Compression::lossless()), std::nullopt},
        {"lossy at 0", lossyOnly, EncodingSettings::jpeg(0), std::nullopt},
        {"lossy at 1", lossyOnly, EncodingSettings::jpeg(1), std::nullopt},
        {"lossy at -0", lossyOnly, EncodingSettings::jpeg(-0.0), std::nullopt},
        {"both modes, lossless", both, settings(ImageFormat::webp, Compression::lossless()), std::nullopt},
        {"both modes, lossy", both, settings(ImageFormat::webp, Compression::lossy(0.5)), std::nullopt},
        {"format before mode",
         losslessOnly,
         EncodingSettings::jpeg(0.8),
         format,
         {{"encoder", "veltrane.png-lossless"}, {"format", "jpeg"}}},
        {"format before quality",
         lossyOnly,
         settings(ImageFormat::webp, Compression::lossy(nan)),
         format,
         {{"encoder", "imageio.jpeg"}, {"format", "webp"}}},
        {"lossless on a lossy encoder",
         lossyOnly,
         settings(ImageFormat::jpeg, Compression::lossless()),
         noLossless,
         {{"encoder", "imageio.jpeg"}, {"issue", "lossless"}}},
        {"lossy on a lossless encoder",
         losslessOnly,
         settings(ImageFormat::png, Compression::lossy(0.8)),
         noLossy,
         {{"encoder", "veltrane.png-lossless"}}},
        {"mode before quality",
         losslessOnly,
         settings(ImageFormat::png, Compression::lossy(7)),
         noLossy,
         {{"encoder", "veltrane.png-lossless"}}},
        {"quality above 1", lossyOnly, EncodingSettings::jpeg(1.0000001), range, {{"encoder", "imageio.jpeg"}}},
        {"quality below 0", lossyOnly, EncodingSettings::jpeg(-0.1), range, {{"encoder", "imageio.jpeg"}}},
        {"quality infinite", lossyOnly, EncodingSettings::jpeg(infinity), range, {{"encoder", "imageio.jpeg"}}},
        {"quality not a number",
         both,
         settings(ImageFormat::webp, Compression::lossy(nan)),
         range,
         {{"encoder", "libwebp"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.message) {
            EXPECT_NO_THROW(c.encoder.validate(c.settings));
            continue;
        }
        try {
            c.encoder.validate(c.settings);
            // Reached only when validate returns normally; without it, a row that should fail
            // would go unnoticed.
            ADD_FAILURE() << "passed";
        } catch (const EngineError& error) {
            EXPECT_EQ(error, EngineError(EngineError::Category::invalidRequest, *c.message, c.context)) << error.what();
        }
    }

    // The pin, time budget and metadata are not examined.
    EncodingSettings extras = EncodingSettings::jpeg(0.8);
    extras.encoderID = "some.other.encoder";
    extras.timeBudgetSeconds = -1;
    extras.metadata = OutputMetadata{};
    EXPECT_NO_THROW(lossyOnly.validate(extras));
}

TEST(EncoderDescriptor, JsonHasTheEighteenFields)
{
    EncoderDescriptor d = descriptor("imageio.png", ImageFormat::png, true, false);
    d.implementation = EncoderDescriptor::Implementation::operatingSystem;
    d.supportsAlpha = true;
    d.writesOrientationTag = true;
    d.uncontrolledParameters = {"row filters", "zlib strategy"};
    // These factors are exact binary fractions, so comparing them with parsed decimals involves no
    // rounding.
    d.internalMemoryFactorLossless = 1.5;
    d.internalMemoryFactorLossy = 0.25;
    d.internalMemoryFixedBytesLossless = 4194304;
    const Json written = d.toJson();
    // Comparing the whole document also shows that no extra key is written: the opaque-output
    // factor is unset here, so its key must be absent rather than null.
    EXPECT_EQ(written, Json::parse(R"({
        "id": "imageio.png", "name": "Test encoder", "implementation": "operatingSystem", "version": "1", "format": "png",
        "supportsLossless": true, "supportsLossy": false, "bitDepths": [8, 16], "supportsAlpha": true,
        "supportsGrayscale": false, "embedsICCProfile": false, "writesOrientationTag": true, "maxPixelDimension": 65535,
        "uncontrolledParameters": ["row filters", "zlib strategy"], "internalMemoryFactorLossless": 1.5,
        "internalMemoryFactorLossy": 0.25, "searchesLosslessCandidates": false, "internalMemoryFixedBytesLossless": 4194304
    })"));
    EXPECT_EQ(EncoderDescriptor::fromJson(Json::parse(written.dump())), d);
    // Every key written so far is required, flags that are false included. Erasing from a copy
    // leaves the object being iterated intact.
    for (const auto& [key, _] : written.items()) {
        Json missing = written;
        missing.erase(key);
        EXPECT_THROW(EncoderDescriptor::fromJson(missing), JsonDecodingError) << key;
    }
    struct Bad {
        const char* key;
        Json value;
    };
    // Most of these are near misses: "jpg" is a file extension where the raw value is "jpeg", 1
    // does not stand in for true, and fractions are refused rather than truncated, even inside an
    // array.
    for (const Bad& bad : std::vector<Bad>{{"bitDepths", Json::parse("[8, 16.5]")},
                                           {"maxPixelDimension", 65535.5},
                                           {"implementation", "system"},
                                           {"format", "jpg"},
                                           {"uncontrolledParameters", Json::parse("[1]")},
                                           {"supportsAlpha", 1}}) {
        Json changed = written;
        changed[bad.key] = bad.value;
        EXPECT_THROW(EncoderDescriptor::fromJson(changed), JsonDecodingError) << bad.key;
    }
    // An opaque-output factor, where the encoder has one, is written after them
    // and read back; without it the descriptor reads as it always did.
    d.internalMemoryFactorLossyOpaque = 0.125;
    const Json withOpaque = d.toJson();
    EXPECT_EQ(withOpaque.at("internalMemoryFactorLossyOpaque"), 0.125);
    EXPECT_EQ(EncoderDescriptor::fromJson(withOpaque), d);
    // Optional does not mean unchecked: once the key is present, its value has to be a number.
    Json notNumber = withOpaque;
    notNumber["internalMemoryFactorLossyOpaque"] = "low";
    EXPECT_THROW(EncoderDescriptor::fromJson(notNumber), JsonDecodingError);
}
