#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/jobs/MemoryAdmissionPolicy.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneApplicationServices/jobs/MemoryFacts.h"
#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneEngine/colour/ICCProfileSummary.h"
#include "VeltraneEngine/encoding/EncodedImage.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/pixels/PixelComparison.h"
#include "VeltraneEngine/preparation/WorkingMemoryModel.h"
#include "VeltraneEngine/quality/ProfileVerification.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/requests/SubjectMaskReference.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/subject/IsolationPolicy.h"

using namespace veltrane;

namespace {

// A document read by a record's reader and written again by its writer.
using Rewrite = std::function<Json(const Json&)>;
template <typename Record> Rewrite rewrite()
{
    return [](const Json& document) { return Record::fromJson(document).toJson(); };
}

struct StoredDocument {
    const char* record;
    Rewrite again;
    const char* text;
    // The form it is written in again; empty when that is the document itself.
    const char* written = "";
};

const char* const encoderDescriptor = R"json({"id": "libwebp", "name": "libwebp", "implementation": "bundled",
    "version": "1.2.4", "format": "webp", "supportsLossless": true, "supportsLossy": true,
    "bitDepths": [8], "supportsAlpha": true, "supportsGrayscale": false, "embedsICCProfile": true,
    "writesOrientationTag": false, "maxPixelDimension": 16383,
    "uncontrolledParameters": ["lossy chroma subsampling (always 4:2:0 in WebP lossy)"],
    "internalMemoryFactorLossless": 8.0, "internalMemoryFactorLossy": 5.0, "searchesLosslessCandidates": false,
    "internalMemoryFixedBytesLossless": 50331648})json";

const char* const qualityPolicy = R"({"name": "provisional-high", "status": "provisional", "minimumSSIM": 0.9711,
    "minimumChromaSSIM": 0.6776, "minimumWorstTileSSIM": 0.4227, "minimumWorstEdgeTileSSIM": 0.791,
    "maximumDeltaE2000P99": 22.2, "maximumDeltaE2000WorstTile": 7.92, "maximumColourCast": 1.341,
    "maximumAlphaError": 0.0, "maximumBlocking": 0.675, "maximumRinging": 1.458, "maximumBanding": 0.606,
    "minimumWorstTileDetailRetention": 0.7149})";

const char* const measurements = R"({"ssim": 0.981, "chromaSSIM": 0.97, "worstTileSSIM": 0.91,
    "worstEdgeTileSSIM": 0.93, "psnr": 41.5, "deltaE2000Mean": 0.8, "deltaE2000P99": 3.1, "deltaE2000WorstTile": 2.2,
    "colourCast": 0.1, "alphaMaxError": 0.0, "alphaMeanError": 0.0, "alphaChangedFraction": 0.0, "blocking": 0.2,
    "ringing": 0.3, "banding": 0.1, "detailRetention": 0.97, "worstTileDetailRetention": 0.9, "width": 1200,
    "height": 800, "seconds": 0.25})";

std::string with(const char* document, const char* key, const char* value)
{
    Json object = Json::parse(document);
    object[key] = Json::parse(value);
    return object.dump();
}

// Documents as today's tests and exports store them: every one is read and written
// again unchanged, optional fields present and absent.
std::vector<StoredDocument> storedDocuments()
{
    static const std::string assessment =
        std::string(R"({"measurements": )") + measurements +
        R"(, "content": {"kind": "photographic", "flatFraction": 0.1, "gradientFraction": 0.2,
        "texturedFraction": 0.6, "edgeDenseFraction": 0.1, "distinctColours": 48211, "hasTransparency": false},
        "policy": )" +
        qualityPolicy +
        R"(, "checks": [{"name": "ssim", "value": 0.981, "limit": 0.9711, "direction": "atLeast"},
        {"name": "deltaE2000P99", "value": 3.1, "limit": 22.2, "direction": "atMost"}]})";
    static const std::string applied =
        std::string(R"({"encoder": )") + encoderDescriptor +
        R"(, "compression": {"lossy": {"quality": 0.8}}, "parameters": {"method": "4", "exact": "1"},
        "orientationTagWritten": 1, "iccProfileEmbedded": true})";
    static const std::string measurementsWithoutPSNR = [] {
        Json object = Json::parse(measurements);
        object.erase("psnr");
        return object.dump();
    }();
    static const std::string configuration = R"({"destinations": [{"preset": {"id": "instagram.portrait",
        "version": 2}}, {"custom": {"_0": {"id": "c1", "name": "Custom c1", "size": {"exact": {"width": 1200,
        "height": 1200}}, "format": "png", "maxBytes": 500000}}}], "fit": "fill",
        "focalPoint": {"x": 0.5, "y": 0.25}, "upscaling": "permitted", "padding": {"top": 1, "left": 2, "bottom": 3,
        "right": 4}, "background": {"colour": {"_0": {"red": 1.0, "green": 1.0, "blue": 1.0}}},
        "format": {"fixed": {"_0": "jpeg"}}, "colour": "convertToSRGB", "optimisation": {"fixedQuality":
        {"_0": 0.82}}, "metadata": "privacy", "metadataOnly": false, "flattenBackground": {"red": 0.0, "green": 0.0,
        "blue": 0.0}, "naming": "{name}-{destination}", "folders": "perDestination", "collisions": "unique",
        "byteLimit": 2000000, "packageLimit": {"maxFiles": 10}, "sourceScope": "everyImage",
        "backgroundRemoval": true})";
    static const std::string bareConfiguration = R"({"destinations": [], "fit": "fit", "upscaling": "prohibited",
        "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0}, "background": {"transparent": {}},
        "format": {"sameAsSource": {}}, "colour": "preserve", "optimisation": {"lossless": {}}, "metadataOnly": true,
        "naming": "{name}", "folders": "single", "collisions": "skip"})";
    return {
        {"PixelSize", rewrite<PixelSize>(), R"({"width": 4032, "height": 3024})"},
        {"ResourceLimits", rewrite<ResourceLimits>(),
         R"({"maxPixelDimension": 30000, "maxDecodedBytes": 2147483648, "maxWorkingBytes": 4294967296})"},
        {"EncoderDescriptor", rewrite<EncoderDescriptor>(), encoderDescriptor},
        {"FormatTraits", rewrite<FormatTraits>(),
         R"({"supportsAlpha": true, "supportsLosslessEncoding": false, "supportsLossyEncoding": true})"},
        {"AppliedEncoding", rewrite<AppliedEncoding>(), applied.c_str()},
        {"QualityPolicy", rewrite<QualityPolicy>(), qualityPolicy},
        {"QualityMeasurements", rewrite<QualityMeasurements>(), measurements},
        {"QualityMeasurements without PSNR", rewrite<QualityMeasurements>(), measurementsWithoutPSNR.c_str()},
        {"QualityAssessment", rewrite<QualityAssessment>(), assessment.c_str()},
        {"ProfileVerification", rewrite<ProfileVerification>(),
         R"({"expected": {"byteCount": 3144, "sha256": "ab12", "systemName": "sRGB IEC61966-2.1"},
         "actual": {"byteCount": 3144, "sha256": "ab12"}, "outcome": "equivalent", "maxDeltaE2000": 0.4,
         "samples": 4096, "intentionalConversion": "Display P3 to sRGB"})"},
        {"ProfileVerification bare", rewrite<ProfileVerification>(), R"({"outcome": "notAvailable"})"},
        {"ICCProfileSummary", rewrite<ICCProfileSummary>(), R"({"byteCount": 548, "sha256": "ff00"})"},
        {"IsolationPolicy", rewrite<IsolationPolicy>(),
         R"({"maxCoverage": 0.92, "edgeMarginFraction": 0.01, "edgeMarginMinimum": 2, "softEdgeWarning": 0.35})"},
        {"SubjectMaskReference", rewrite<SubjectMaskReference>(),
         R"({"maskSHA256": "m1", "size": {"width": 640, "height": 480}, "sourceSHA256": "s1"})"},
        {"WorkingMemoryEstimate", rewrite<WorkingMemoryEstimate>(),
         R"({"phases": [{"name": "decode", "components": [{"name": "decoded", "bytes": 1000}], "totalBytes": 1000},
         {"name": "verify", "components": [], "totalBytes": 0}], "peakBytes": 1000,
         "processBaselineBytes": 67108864})"},
        {"CropRectangle", rewrite<CropRectangle>(), R"({"x": 0.1, "y": 0.2, "width": 0.5, "height": 0.25})"},
        {"EdgeInsets", rewrite<EdgeInsets>(), R"({"top": 8, "left": 0, "bottom": 8, "right": 0})"},
        {"PackageLimit", rewrite<PackageLimit>(), R"({"maxFiles": 20, "maxTotalBytes": 10000000})"},
        {"PackageLimit empty", rewrite<PackageLimit>(), R"({})"},
        {"OutputOverride", rewrite<OutputOverride>(),
         R"({"skip": false, "crop": {"x": 0.0, "y": 0.0, "width": 1.0, "height": 0.5}, "focalPoint": {"x": 0.5,
         "y": 0.5}, "upscaling": "nativeSizeOnCanvas", "format": "webp", "fit": "fill"})"},
        {"OutputOverride bare", rewrite<OutputOverride>(), R"({"skip": true})"},
        {"OverridePatch", rewrite<OverridePatch>(), R"({"upscaling": "permitted", "fit": "fit"})"},
        {"OverridePatch empty", rewrite<OverridePatch>(), R"({})"},
        {"ExportConfiguration", rewrite<ExportConfiguration>(), configuration.c_str()},
        {"ExportConfiguration bare", rewrite<ExportConfiguration>(), bareConfiguration.c_str()},
        {"DestinationFacts", rewrite<DestinationFacts>(),
         R"({"folderPath": "/exports", "existingRelativePaths": ["a.jpg", "b/c.png"], "caseSensitive": true,
         "maxNameBytes": 255})"},
        {"PostEncodingFacts", rewrite<PostEncodingFacts>(),
         R"({"qualityPassed": true, "outputBytes": 120000, "sourceBytes": 3400000})"},
        {"ExportPlan", rewrite<ExportPlan>(),
         R"({"outputs": [], "excluded": [{"sourceID": "s2", "reason": "Unsupported"}], "counts": {"total": 0,
         "exportable": 0, "ready": 0, "review": 0, "blocked": 0, "skipped": 0, "excludedSources": 1},
         "formats": [{"format": "jpeg", "outputs": 0}], "blockedByCode": [], "conflicts": [],
         "measuredTotalBytes": 0})"},
        {"MemoryAdmissionPolicy", rewrite<MemoryAdmissionPolicy>(),
         R"({"physicalMemoryFraction": 0.6, "warningFraction": 0.8, "concurrencyOverheadFactor": 1.25})"},
        {"MemoryFacts", rewrite<MemoryFacts>(),
         R"({"physicalMemoryBytes": 25769803776, "processFootprintBytes": 104857600})"},
        {"MemoryFacts in a container", rewrite<MemoryFacts>(),
         R"({"physicalMemoryBytes": 4294967296, "processFootprintBytes": 104857600,
         "containerShareBytes": 3221225472})"},
        {"MemoryBudget.Statistics", rewrite<MemoryBudget::Statistics>(),
         R"({"capacityBytes": 8000000000, "peakAdmittedBytes": 900000000, "admitted": 12, "peakRunning": 3,
         "waited": 2, "refused": 0, "highestPressure": "warning"})"},
        {"PixelComparison", rewrite<PixelComparison>(),
         R"({"outcome": "notComparable", "differingPixels": 0, "hiddenColourDifferences": 0,
         "maxChannelDifference": 0, "reason": "The sizes differ."})"},
        {"PixelComparison bare", rewrite<PixelComparison>(),
         R"({"outcome": "different", "differingPixels": 12, "hiddenColourDifferences": 3, "maxChannelDifference": 9})"},
        // A null optional reads as absent and is left out when written.
        {"null optional", rewrite<PackageLimit>(), R"({"maxFiles": null, "maxTotalBytes": 5})",
         R"({"maxTotalBytes": 5})"},
        // Unknown keys are ignored.
        {"unknown key", rewrite<PixelSize>(), R"({"width": 1, "height": 2, "depth": 3})",
         R"({"width": 1, "height": 2})"},
        // An integer written as a whole float is an integer.
        {"whole float", rewrite<PixelSize>(), R"({"width": 1.0, "height": 2})", R"({"width": 1, "height": 2})"},
    };
}

} // namespace

TEST(StoredDocuments, ReadAndWrittenAgainUnchanged)
{
    for (const StoredDocument& document : storedDocuments()) {
        SCOPED_TRACE(document.record);
        const Json stored = Json::parse(document.text);
        const Json expected = *document.written ? Json::parse(document.written) : stored;
        EXPECT_EQ(document.again(stored), expected);
    }
}

// What the readers refuse: fractions and texts where integers belong, a missing or
// null required field, a name outside an enumeration, a value of the wrong kind.
TEST(StoredDocuments, RefusedAsBefore)
{
    const struct {
        const char* what;
        Rewrite again;
        std::string text;
    } cases[] = {
        {"fraction", rewrite<PixelSize>(), R"({"width": 1.5, "height": 2})"},
        {"integer as text", rewrite<EdgeInsets>(), R"({"top": "1", "left": 0, "bottom": 0, "right": 0})"},
        {"missing", rewrite<PixelSize>(), R"({"width": 1})"},
        {"null required", rewrite<PostEncodingFacts>(),
         R"({"qualityPassed": null, "outputBytes": 1, "sourceBytes": 2})"},
        {"unknown case name", rewrite<QualityPolicy>(), with(qualityPolicy, "status", R"("calibrated")")},
        {"unknown optional case name", rewrite<OutputOverride>(), R"({"skip": false, "fit": "stretch"})"},
        {"array expected", rewrite<EncoderDescriptor>(), with(encoderDescriptor, "bitDepths", "8")},
        {"texts expected", rewrite<DestinationFacts>(),
         R"({"folderPath": "/", "existingRelativePaths": [1], "caseSensitive": true, "maxNameBytes": 255})"},
        {"object expected", rewrite<ResourceLimits>(), R"([1, 2, 3])"},
        {"parameters as texts", rewrite<AppliedEncoding>(),
         with(R"({"compression": {"lossless": {}}, "parameters": {"level": 9}, "iccProfileEmbedded": false})",
              "encoder", encoderDescriptor)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(c.again(Json::parse(c.text)), JsonDecodingError) << c.what;
}
