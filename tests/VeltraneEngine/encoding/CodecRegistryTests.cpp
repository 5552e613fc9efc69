/*
 * Checks how a registry picks an encoder for given settings, in general and for lossless output,
 * and how it refuses. The choice rests on the order of the encoders, their formats and modes, and
 * an identifier the settings may pin. Helpers build encoders from an edited descriptor and
 * settings for a format, and turn a choice or its error into text, so that one table column can
 * hold both successes and refusals.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/EncoderFixtures.h"

namespace veltrane {
namespace {

// Starts from the real PNG descriptor and overwrites the fields that the tests vary; the others,
// such as name and version, stay those of the PNG encoder. The descriptor is copied by value, so
// the shared one is untouched.
std::shared_ptr<const ImageEncoding> described(std::string id, ImageFormat format, bool lossless, bool lossy,
                                               bool searches)
{
    EncoderDescriptor descriptor = ImageIOEncoder::png()->descriptor();
    descriptor.id = std::move(id);
    descriptor.format = format;
    descriptor.supportsLossless = lossless;
    descriptor.supportsLossy = lossy;
    descriptor.searchesLosslessCandidates = searches;
    return veltrane::testing::describedEncoder(descriptor);
}

EncodingSettings settingsFor(ImageFormat format, std::optional<std::string> encoderID = std::nullopt,
                             bool lossless = false)
{
    // The settings start lossy at quality 0.8 whatever the format, so a PNG case is lossy too
    // unless the flag swaps in the lossless compression.
    EncodingSettings settings = EncodingSettings::jpeg(0.8);
    settings.format = format;
    if (lossless)
        settings.compression = EncodingSettings::losslessPNG().compression;
    settings.encoderID = std::move(encoderID);
    return settings;
}

// The chosen identifier, or the error's message and context.
std::string choice(const std::function<const CodecRegistry::Encoder&()>& choose)
{
    try {
        return choose()->descriptor().id;
    } catch (const EngineError& error) {
        // Checked here, so a refusal in a table row must carry this category as well as the
        // expected text. Exceptions of other types pass through and fail the test.
        EXPECT_EQ(error.category(), EngineError::Category::unsupportedFormat);
        return error.description();
    }
}

TEST(CodecRegistry, TheStandardSetInOrder)
{
    std::vector<std::string> ids;
    for (const EncoderDescriptor& descriptor : CodecRegistry::standard().descriptors())
        ids.push_back(descriptor.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"imageio.jpeg", "imageio.png", "veltrane.png-lossless"}));
    // Compares addresses: repeated calls must return the same registry object.
    EXPECT_EQ(&CodecRegistry::standard(), &CodecRegistry::standard());
}

TEST(CodecRegistry, ChoicesOfTheWorkspaceRegistry)
{
    std::vector<CodecRegistry::Encoder> encoders = CodecRegistry::standard().encoders();
    encoders.push_back(described("libwebp", ImageFormat::webp, true, true, false));
    const CodecRegistry registry(encoders);
    const std::string noEncoder = "unsupportedFormat: No encoder is available for this output format.";
    const std::string noLossless = "unsupportedFormat: No lossless encoder is available for this output format.";
    struct Case {
        EncodingSettings settings;
        std::string encoder;
        std::string lossless;
    };
    // For PNG without a pinned identifier the general choice is the first match, imageio.png,
    // while the lossless choice passes it over for veltrane.png-lossless. The libwebp entry does
    // not search candidates and is still chosen for lossless WebP, having no rival. A pinned
    // identifier must match exactly, including case, and belong to the format.
    const Case cases[] = {
        {settingsFor(ImageFormat::jpeg), "imageio.jpeg", noLossless + " [format=jpeg, issue=losslessUnavailable]"},
        {settingsFor(ImageFormat::png), "imageio.png", "veltrane.png-lossless"},
        {settingsFor(ImageFormat::png, std::nullopt, true), "imageio.png", "veltrane.png-lossless"},
        {settingsFor(ImageFormat::webp), "libwebp", "libwebp"},
        {settingsFor(ImageFormat::heic), noEncoder + " [format=heic]",
         noLossless + " [format=heic, issue=losslessUnavailable]"},
        {settingsFor(ImageFormat::tiff), noEncoder + " [format=tiff]",
         noLossless + " [format=tiff, issue=losslessUnavailable]"},
        {settingsFor(ImageFormat::png, "imageio.png"), "imageio.png", "imageio.png"},
        {settingsFor(ImageFormat::png, "libwebp"),
         "unsupportedFormat: The requested encoder is not available for this format. [encoder=libwebp, format=png]",
         "unsupportedFormat: The requested encoder is not available for this format. [encoder=libwebp, format=png]"},
        {settingsFor(ImageFormat::png, "ImageIO.png"),
         "unsupportedFormat: The requested encoder is not available for this format. [encoder=ImageIO.png, format=png]",
         "unsupportedFormat: The requested encoder is not available for this format. [encoder=ImageIO.png, "
         "format=png]"},
        // A pinned encoder is returned whatever its modes; its own encode refuses later.
        {settingsFor(ImageFormat::jpeg, "imageio.jpeg", true), "imageio.jpeg", "imageio.jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.settings.format)) + " " + c.settings.encoderID.value_or("-"));
        // Without the stated return type the lambda would return a copy, and the reference that
        // std::function hands on would refer to a destroyed temporary.
        EXPECT_EQ(choice([&]() -> const CodecRegistry::Encoder& { return registry.encoder(c.settings); }), c.encoder);
        EXPECT_EQ(choice([&]() -> const CodecRegistry::Encoder& { return registry.losslessEncoder(c.settings); }),
                  c.lossless);
    }
    EXPECT_EQ(choice([&]() -> const CodecRegistry::Encoder& {
                  return CodecRegistry::standard().encoder(settingsFor(ImageFormat::webp));
              }),
              noEncoder + " [format=webp]");
}

TEST(CodecRegistry, LosslessChoiceFallsBackToTheFirstLosslessEncoderInOrder)
{
    // None of the three searches candidates, so order decides: a.lossy is skipped for lacking a
    // lossless mode, and b.plain wins over c.plain by standing first.
    const CodecRegistry registry({described("a.lossy", ImageFormat::png, false, true, false),
                                  described("b.plain", ImageFormat::png, true, false, false),
                                  described("c.plain", ImageFormat::png, true, false, false)});
    EXPECT_EQ(registry.losslessEncoder(settingsFor(ImageFormat::png))->descriptor().id, "b.plain");
    // The general rule ignores the modes: the first encoder of the format.
    EXPECT_EQ(registry.encoder(settingsFor(ImageFormat::png))->descriptor().id, "a.lossy");
}

TEST(CodecRegistry, AnEmptyRegistryRefusesEveryChoice)
{
    const CodecRegistry registry({});
    EXPECT_TRUE(registry.descriptors().empty());
    // Both rules throw when nothing is registered, instead of returning a null encoder.
    for (ImageFormat format : allImageFormats()) {
        EXPECT_THROW(registry.encoder(settingsFor(format)), EngineError);
        EXPECT_THROW(registry.losslessEncoder(settingsFor(format)), EngineError);
    }
}

} // namespace
} // namespace veltrane
