/*
 * Checks that stored JSON documents survive being read into engine and application records and
 * written out again. storedDocuments builds a table that pairs each text with a type-erased round
 * trip, and the larger texts are assembled from smaller shared ones, so an edit to a shared text
 * reaches several entries. The first test compares the parsed input with the rewritten value. The
 * second sends faulty documents through the same round trip and requires JsonDecodingError.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/jobs/MemoryAdmissionPolicy.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneApplicationServices/jobs/MemoryFacts.h"
#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneApplicationServices/reports/EnvironmentReport.h"
#include "VeltraneEngine/colour/ICCProfileSummary.h"
#include "VeltraneEngine/encoding/CandidateSearchReport.h"
#include "VeltraneEngine/encoding/EncodedImage.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/metadata/MetadataInspection.h"
#include "VeltraneEngine/metadata/MetadataVerification.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"
#include "VeltraneEngine/optimisation/PerceptualOptimisation.h"
#include "VeltraneEngine/optimisation/PerceptualSearchReport.h"
#include "VeltraneEngine/pixels/PixelComparison.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/preparation/WorkingMemoryModel.h"
#include "VeltraneEngine/quality/ProfileVerification.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/EncodingSettings.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/requests/SubjectMaskReference.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/SourceInspection.h"
#include "VeltraneEngine/subject/IsolationPolicy.h"
#include "VeltraneEngine/verification/OutputVerification.h"

using namespace veltrane;

namespace {

// A document read by a record's reader and written again by its writer.
using Rewrite = std::function<Json(const Json&)>;
// Wrapping the pair in a std::function lets records with no common base share one table. A Record
// needs a static fromJson that takes Json and a toJson that can be called on the temporary it
// returns; a type lacking either fails to compile here.
template <typename Record> Rewrite rewrite()
{
    // Nothing is caught here: when fromJson throws, toJson is not reached and the exception goes
    // to the caller, which is what the refusal test relies on.
    return [](const Json& document) { return Record::fromJson(document).toJson(); };
}

// The entry owns none of its texts. Whatever the pointers refer to must outlive the table, so
// storedDocuments keeps its assembled strings in static storage instead of handing out c_str() of
// a local.
struct StoredDocument {
    // Only a label for failure messages. It may name a variant, such as "PackageLimit empty", and
    // has no part in choosing the reader.
    const char* record;
    Rewrite again;
    const char* text;
    // The form it is written in again; empty when that is the document itself.
    const char* written = "";
};

// The json delimiter is needed because the text contains a closing bracket followed by a quote,
// after "WebP lossy", which would end a plain raw string early. The text is also pasted into the
// applied encoding and the environment report, and it is the base of two refusal cases, so it has
// to stay a complete object by itself.
const char* const encoderDescriptor = R"json({"id": "libwebp", "name": "libwebp", "implementation": "bundled",
    "version": "1.2.4", "format": "webp", "supportsLossless": true, "supportsLossy": true,
    "bitDepths": [8], "supportsAlpha": true, "supportsGrayscale": false, "embedsICCProfile": true,
    "writesOrientationTag": false, "maxPixelDimension": 16383,
    "uncontrolledParameters": ["lossy chroma subsampling (always 4:2:0 in WebP lossy)"],
    "internalMemoryFactorLossless": 8.0, "internalMemoryFactorLossy": 5.0, "searchesLosslessCandidates": false,
    "internalMemoryFixedBytesLossless": 50331648})json";

// The limits have to come back as exactly the same doubles, as the comparison has no tolerance:
// 0.9711 passed through a float would return as about 0.97109997 and fail. The assessment, both
// optimisation documents and one refusal case build on this text.
const char* const qualityPolicy = R"({"name": "provisional-high", "status": "provisional", "minimumSSIM": 0.9711,
    "minimumChromaSSIM": 0.6776, "minimumWorstTileSSIM": 0.4227, "minimumWorstEdgeTileSSIM": 0.791,
    "maximumDeltaE2000P99": 22.2, "maximumDeltaE2000WorstTile": 7.92, "maximumColourCast": 1.341,
    "maximumAlphaError": 0.0, "maximumBlocking": 0.675, "maximumRinging": 1.458, "maximumBanding": 0.606,
    "minimumWorstTileDetailRetention": 0.7149})";

// Several values are zero, such as alphaMaxError. A zero is a measurement and must be written,
// unlike an absent optional, which is left out; a writer that skipped zeros would fail here. The
// text is tested alone, inside the assessment, and once more with psnr removed.
const char* const measurements = R"({"ssim": 0.981, "chromaSSIM": 0.97, "worstTileSSIM": 0.91,
    "worstEdgeTileSSIM": 0.93, "psnr": 41.5, "deltaE2000Mean": 0.8, "deltaE2000P99": 3.1, "deltaE2000WorstTile": 2.2,
    "colourCast": 0.1, "alphaMaxError": 0.0, "alphaMeanError": 0.0, "alphaChangedFraction": 0.0, "blocking": 0.2,
    "ringing": 0.3, "banding": 0.1, "detailRetention": 0.97, "worstTileDetailRetention": 0.9, "width": 1200,
    "height": 800, "seconds": 0.25})";

// Sets one member of a JSON object and returns the new text. The value is itself JSON, so a text
// value needs its own quotes: "8" stores the number 8, while R"("calibrated")" stores a string.
// The caller owns the result; if a table entry points into it, it must be kept alive.
std::string with(const char* document, const char* key, const char* value)
{
    Json object = Json::parse(document);
    // An existing key is replaced, as when a refusal case overwrites "status" or "bitDepths"; a
    // new one is added, as "policy" and "encoder" are. The value arrives as a parsed tree, so a
    // whole object can be nested without matching braces by hand.
    object[key] = Json::parse(value);
    return object.dump();
}

// Documents as today's tests and exports store them: every one is read and written
// again unchanged, optional fields present and absent.
std::vector<StoredDocument> storedDocuments()
{
    // The leading std::string makes each + a string append, since two character pointers can't be
    // added. Each check carries its own value, limit and direction: 0.981 is at least 0.9711, and
    // 3.1 is at most 22.2. The text holds no pass flag, so a writer that added one would change
    // the document and fail.
    static const std::string assessment =
        std::string(R"({"measurements": )") + measurements +
        R"(, "content": {"kind": "photographic", "flatFraction": 0.1, "gradientFraction": 0.2,
        "texturedFraction": 0.6, "edgeDenseFraction": 0.1, "distinctColours": 48211, "hasTransparency": false},
        "policy": )" +
        qualityPolicy +
        R"(, "checks": [{"name": "ssim", "value": 0.981, "limit": 0.9711, "direction": "atLeast"},
        {"name": "deltaE2000P99", "value": 3.1, "limit": 22.2, "direction": "atMost"}]})";
    // Compression is an object whose single key names the case and whose value holds its details:
    // {"lossy": {"quality": 0.8}} here, {"lossless": {}} where there are none. Parameter values
    // are texts even when they look like numbers, so "4" must not come back as 4; the refusal test
    // covers a bare number in the same place.
    static const std::string applied =
        std::string(R"({"encoder": )") + encoderDescriptor +
        R"(, "compression": {"lossy": {"quality": 0.8}}, "parameters": {"method": "4", "exact": "1"},
        "orientationTagWritten": 1, "iccProfileEmbedded": true})";
    // Built in a lambda called on the spot so that the string can be const although the object is
    // edited first. Erasing the key differs from setting it to null: the document has no psnr at
    // all, and the writer must not bring one back.
    static const std::string measurementsWithoutPSNR = [] {
        Json object = Json::parse(measurements);
        object.erase("psnr");
        return object.dump();
    }();
    // Shows the forms a choice can take. One without details is a plain text, such as "fill". One
    // with named details holds them directly, as preset does with id and version. One with a
    // single unnamed detail keeps it under "_0", as custom, colour, fixed and fixedQuality do;
    // dropping that level would change the stored format. The padding sides are 1, 2, 3 and 4, all
    // different, so a side written under another's key shows up.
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
    // Leaves out focalPoint, metadata, flattenBackground, byteLimit, packageLimit, sourceScope and
    // backgroundRemoval. The writer must keep them out and not fill in defaults, while the zero
    // padding and the empty destinations list are real values and have to be written. Choices
    // without details, such as transparent and sameAsSource, still carry an empty object.
    static const std::string bareConfiguration = R"({"destinations": [], "fit": "fit", "upscaling": "prohibited",
        "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0}, "background": {"transparent": {}},
        "format": {"sameAsSource": {}}, "colour": "preserve", "optimisation": {"lossless": {}}, "metadataOnly": true,
        "naming": "{name}", "folders": "single", "collisions": "skip"})";
    // The policy goes in through with(), so it becomes a nested object and not a quoted text.
    static const std::string optimisation =
        with(R"({"mode": "targetSize", "targetBytes": 250000, "maximumCandidates": 8, "timeBudgetSeconds": 4.0})",
             "policy", qualityPolicy);
    // Has no targetBytes, the one key besides the changed values that sets it apart from the
    // document above; the writer must not add a zero or a null for it.
    static const std::string untargeted =
        with(R"({"mode": "intelligent", "maximumCandidates": 6, "timeBudgetSeconds": 2.5})", "policy", qualityPolicy);
    // The numbers agree with each other: the 4000 by 3000 region scaled by 0.3 gives 1200 by 900,
    // and the origin's y of 75 centres 900 rows in a canvas of 1050, as (1050 - 900) / 2. The
    // preparation plan and both reference descriptions embed this text, so it must stay an object
    // that can be pasted after a key.
    static const char* const geometry = R"({"sourceSize": {"width": 4032, "height": 3024}, "region": {"x": 16,
        "y": 8, "width": 4000, "height": 3000}, "contentSize": {"width": 1200, "height": 900},
        "contentOrigin": {"x": 0, "y": 75}, "canvasSize": {"width": 1200, "height": 1050}, "scaleX": 0.3,
        "scaleY": 0.3, "resamples": true, "upscales": false, "anisotropy": 0.0})";
    // totalBytes is the sum of the phase's components and peakBytes the largest phase total, 1000
    // in both places, with the process baseline given separately. Keep these in step when editing:
    // the figures then match whether a record stores them or works them out.
    static const std::string preparation = std::string(R"({"geometry": )") + geometry +
                                           R"(, "outputColourModel": "RGB", "outputBitsPerComponent": 8,
        "outputHasAlpha": true, "expectsFloatingPointPath": false, "memory": {"phases": [{"name": "decode",
        "components": [{"name": "decoded", "bytes": 1000}], "totalBytes": 1000}], "peakBytes": 1000,
        "processBaselineBytes": 67108864}})";
    // Fields that may not be readable are wrapped in an object with a status. All four forms occur
    // here: known carries a value, malformed carries a detail, and notPresent and undetermined
    // carry neither. The writer must keep the last two apart, because an absent profile name is
    // not the same as an unanswered question. Orientation 6 turns the picture by a quarter, hence
    // 4032 by 3024 encoded and 3024 by 4032 displayed.
    static const std::string inspection = R"({"fileName": "IMG_0001.HEIC", "fileSizeBytes": 2400000,
        "typeIdentifier": "public.heic", "format": "heic", "frameCount": 1,
        "encodedPixelSize": {"width": 4032, "height": 3024}, "displayPixelSize": {"width": 3024, "height": 4032},
        "orientation": {"status": "known", "value": 6}, "bitsPerComponent": {"status": "known", "value": 10},
        "colourModel": {"status": "known", "value": "RGB"}, "isIndexed": false,
        "hasAlpha": {"status": "known", "value": false},
        "colourSpaceName": {"status": "malformed", "detail": "a profile without a description"},
        "embeddedProfileName": {"status": "notPresent"}, "embeddedICCProfile": {"byteCount": 548, "sha256": "ff00"},
        "isFloatingPoint": false, "isHDR": true, "usesExtendedRange": false, "hasGainMap": true,
        "isWideGamut": {"status": "undetermined"}, "hasAncillaryMetadata": true, "descriptiveMetadata": ["Title"],
        "estimatedDecodedBytes": 97542144, "capabilities": {"isV1InputFormat": true, "canDecodeNatively": true,
        "canEncodeSameFormatNatively": false, "isDecodableByEngine": true},
        "warnings": [{"code": "hdrContent", "message": "HDR"}]})";
    // Leaves out format, embeddedICCProfile and estimatedDecodedBytes, but keeps the wrapped
    // fields, which say notPresent or undetermined instead of disappearing. Zero sizes and empty
    // lists are written too. The conversion result embeds this text as its source and the output
    // verification as its output.
    static const std::string bareInspection = R"({"fileName": "a", "fileSizeBytes": 0, "typeIdentifier": "",
        "frameCount": 1, "encodedPixelSize": {"width": 0, "height": 0},
        "displayPixelSize": {"width": 0, "height": 0}, "orientation": {"status": "notPresent"},
        "bitsPerComponent": {"status": "undetermined"}, "colourModel": {"status": "undetermined"},
        "isIndexed": false, "hasAlpha": {"status": "undetermined"}, "colourSpaceName": {"status": "undetermined"},
        "embeddedProfileName": {"status": "notPresent"}, "isFloatingPoint": false, "isHDR": false,
        "usesExtendedRange": false, "hasGainMap": false, "isWideGamut": {"status": "undetermined"},
        "hasAncillaryMetadata": false, "descriptiveMetadata": [], "capabilities": {"isV1InputFormat": false,
        "canDecodeNatively": false, "canEncodeSameFormatNatively": false, "isDecodableByEngine": false},
        "warnings": []})";
    // Tested alone and pasted into the environment report below. Decodable and encodable types are
    // separate lists of different lengths, so writing one in place of the other is noticed.
    static const char* const codecs = R"({"codecs": [{"format": "jpeg", "provider": "ImageIO",
        "canDecode": true, "canEncode": true, "traits": {"supportsAlpha": false, "supportsLosslessEncoding": false,
        "supportsLossyEncoding": true}}], "decodableTypeIdentifiers": ["public.jpeg", "public.png"],
        "encodableTypeIdentifiers": ["public.jpeg"]})";
    // A memory size past 2^63 survives.
    static const std::string environment =
        std::string(R"({"engineVersion": "1.0", "applicationServicesVersion": "1.0",
        "operatingSystemVersion": "Debian 12", "architecture": "x86_64", "activeProcessorCount": 8,
        "physicalMemoryBytes": 18446744073709551615, "codecs": )") +
        codecs + R"(, "encoders": [)" + encoderDescriptor + "]}";
    // The last segment needs the json delimiter because the publication method ends in a bracket
    // followed by a quote. An error and a publication stand side by side so that one document
    // covers both; the reader has to accept the pair as stored. The total of 0.6 is more than the
    // 0.54 the listed steps add up to, so it must be kept and not recomputed, and the step that
    // took 0.0 must still be written.
    static const std::string result = std::string(R"({"state": "failed", "stateHistory": ["planned", "ready",
        "processing", "verified", "failed"], "source": )") +
        bareInspection + R"(, "sourceSHA256": "s1", "sourceUnchanged": false, "plan": )" + preparation +
        R"json(, "decodedBufferBytes": 4096, "encodedByteCount": 2048, "metadata": {"policy": "privacy",
        "route": "metadataOnly", "kept": [{"name": "Orientation", "category": "technical", "source": "EXIF"}],
        "removed": [{"name": "GPS", "category": "location", "source": "EXIF"}], "notCarried": [],
        "provenance": [{"kind": "c2pa", "container": "JPEG APP11 JUMBF", "bytes": 900, "statement": "s"}],
        "payload": "identical", "pixelsIdentical": true}, "isolation": {"maskSHA256": "m1",
        "maskSize": {"width": 64, "height": 48}, "sourceSHA256": "s1", "background": "Transparency kept.",
        "statement": "An approved subject mask was applied."}, "publication": {"path": "/exports/a.jpg",
        "byteCount": 2048, "sha256": "o1", "method": "renameat2(RENAME_NOREPLACE)"},
        "warnings": [{"code": "metadataNotCarried", "message": "m"}], "error": {"category": "sourceChanged",
        "message": "The source file changed during processing; nothing was published.", "context": {}},
        "timings": {"hashSource": 0.01, "inspect": 0.02, "validate": 0.0, "encode": 0.5, "publish": 0.01,
        "total": 0.6}})json";
    // The figures follow from the 1200 by 1050 canvas in geometry: 1260000 pixels in all, and
    // 5040000 buffer bytes at four bytes a pixel. The source object is a short form with its own
    // keys, not the full inspection, and its 16 bits a component are apart from the 8 of the
    // prepared picture.
    static const std::string description = std::string(R"({"source": {"fileName": "a.png",
        "typeIdentifier": "public.png", "encodedPixelSize": {"width": 4032, "height": 3024},
        "displayPixelSize": {"width": 4032, "height": 3024}, "colourModel": "RGB", "bitsPerComponent": 16,
        "embeddedICCProfile": {"byteCount": 548, "sha256": "ff00"}, "sha256": "s1"},
        "pixelSize": {"width": 1200, "height": 1050}, "orientationTag": 1, "colourModel": "RGB",
        "colourSpaceName": "sRGB IEC61966-2.1", "iccProfile": {"byteCount": 3144, "sha256": "ab12"},
        "bitsPerComponent": 8, "alpha": "straight", "hiddenColourValues": "zeroed", "path": "floatingPoint",
        "workingPrecision": "float32", "workingSpace": "linear sRGB", "resampling": "lanczos3-linear",
        "geometry": )") + geometry + R"(, "transformations": [{"kind": "cropped", "detail": "Region."},
        {"kind": "resampled", "detail": "Scaled."}], "renderingAssumptions": ["sRGB display"],
        "gamut": {"outOfGamutPixels": 12, "totalPixels": 1260000, "maxExcursion": 0.02,
        "measuredIn": "linear sRGB"}, "warnings": [{"code": "bitDepthReduced", "message": "16 to 8"}],
        "bufferBytes": 5040000})";
    // Leaves out colourSpaceName, iccProfile, workingPrecision, workingSpace, resampling and
    // gamut, and within source the colour model, bit depth, profile and hash. The geometry is
    // still the 1200 by 1050 plan although pixelSize is 1 by 1: the round trip expects the parts
    // to be taken as they stand, without being checked against each other.
    static const std::string bareDescription =
        std::string(R"({"source": {"fileName": "a",
        "typeIdentifier": "public.jpeg", "encodedPixelSize": {"width": 1, "height": 1},
        "displayPixelSize": {"width": 1, "height": 1}}, "pixelSize": {"width": 1, "height": 1},
        "orientationTag": 1, "colourModel": "Gray", "bitsPerComponent": 8, "alpha": "none",
        "hiddenColourValues": "notApplicable", "path": "exact", "geometry": )") +
        geometry + R"(, "transformations": [], "renderingAssumptions": [], "warnings": [], "bufferBytes": 1})";
    // The perceptual outcome is "failed" even though both checks in the embedded assessment are
    // within their limits, so it has to come back as stored and not be derived again. The two
    // structural checks show the optional parts of a check: one has expected and actual, the other
    // only a detail.
    static const std::string verification =
        std::string(R"({"structural": {"passed": false, "checks": [
        {"check": "format", "outcome": "passed", "expected": "jpeg", "actual": "jpeg"},
        {"check": "singleFrame", "outcome": "failed", "detail": "2 frames"}]}, "exactPixels": {
        "requirement": "required", "outcome": "different", "reason": "r", "comparison": {"outcome": "different",
        "differingPixels": 12, "hiddenColourDifferences": 3, "maxChannelDifference": 9}},
        "profile": {"outcome": "notAvailable"}, "perceptual": "failed", "quality": )") +
        assessment +
        R"(, "metadata": {"policy": "clean", "unexpected": [], "missing": [], "thumbnailPresent": true},
        "output": )" +
        bareInspection + "}";
    // Entries marked bare, empty or without something leave optional fields out, so a writer that
    // emits null or a default for them fails. Optional fields inside lists are covered as well:
    // the candidate that ran out of time has no bytes, and the second perceptual candidate has no
    // chroma. The assembled strings are function statics, built on the first call and unchanged
    // afterwards, which keeps every c_str() here valid. Only the last three entries give a fourth
    // value, the differing form expected back.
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
        {"CandidateSearchReport", rewrite<CandidateSearchReport>(),
         R"({"budgetSeconds": 2.0, "candidates": [{"name": "zlib level 9", "outcome": "encoded", "bytes": 1200,
         "seconds": 0.25}, {"name": "zopfli", "outcome": "outOfTime", "seconds": 2.0}], "stopReason": "timeBudget",
         "selected": "zlib level 9", "note": "One candidate ran out of time."})"},
        {"CandidateSearchReport bare", rewrite<CandidateSearchReport>(),
         R"({"budgetSeconds": 0.0, "candidates": [], "stopReason": "writerNotApplicable", "selected": ""})"},
        {"PerceptualOptimisation", rewrite<PerceptualOptimisation>(), optimisation.c_str()},
        {"PerceptualOptimisation without a target", rewrite<PerceptualOptimisation>(), untargeted.c_str()},
        {"PerceptualSearchReport", rewrite<PerceptualSearchReport>(),
         R"({"mode": "targetSize", "policyName": "provisional-high", "policyStatus": "provisional",
         "encoder": "libwebp", "candidates": [{"encoderQuality": 0.8, "bytes": 240000, "passed": true,
         "failedChecks": [], "seconds": 0.5, "chroma": "yuv444"}, {"encoderQuality": 0.6, "bytes": 150000,
         "passed": false, "failedChecks": ["ssim", "banding"], "seconds": 0.4}], "outcome": "selected",
         "stopReason": "converged", "bestPassingBytes": 240000, "targetBytes": 250000, "message": "Selected."})"},
        {"PerceptualSearchReport bare", rewrite<PerceptualSearchReport>(),
         R"({"mode": "maximumQuality", "policyName": "p", "policyStatus": "visuallyCalibrated", "encoder": "e",
         "candidates": [], "outcome": "qualityConflict", "stopReason": "candidateBudget", "message": ""})"},
        {"GeometryPlan", rewrite<GeometryPlan>(), geometry},
        {"PreparationPlan", rewrite<PreparationPlan>(), preparation.c_str()},
        {"SourceInspection", rewrite<SourceInspection>(), inspection.c_str()},
        {"SourceInspection bare", rewrite<SourceInspection>(), bareInspection.c_str()},
        {"CodecCapabilityReport", rewrite<CodecCapabilityReport>(), codecs},
        {"EnvironmentReport", rewrite<EnvironmentReport>(), environment.c_str()},
        {"EncodingSettings", rewrite<EncodingSettings>(),
         R"({"format": "webp", "compression": {"lossy": {"quality": 0.82}}, "encoderID": "libwebp",
         "timeBudgetSeconds": 3.0, "chroma": "yuv420"})"},
        {"EncodingSettings bare", rewrite<EncodingSettings>(), R"({"format": "png", "compression": {"lossless": {}}})"},
        {"ConversionResult", rewrite<ConversionResult>(), result.c_str()},
        {"ConversionResult bare", rewrite<ConversionResult>(),
         R"({"state": "planned", "stateHistory": ["planned"], "warnings": [], "timings": {"total": 0.0}})"},
        {"PreflightReport", rewrite<PreflightReport>(),
         R"({"counts": {"total": 3, "exportable": 2, "ready": 2, "review": 0, "blocked": 1, "skipped": 0,
         "excludedSources": 1}, "exceptions": [], "groups": [{"code": "upscale", "blocking": true, "outputs": 1},
         {"code": "alpha", "blocking": false, "outputs": 2}], "conflicts": [],
         "excluded": [{"sourceID": "s2", "reason": "Unsupported"}], "canRun": true,
         "headline": "2 outputs are ready."})"},
        {"MetadataInspection", rewrite<MetadataInspection>(),
         R"({"items": [{"name": "GPS", "category": "location", "source": "EXIF"}], "provenance": [{"kind": "c2pa",
         "container": "PNG caBX chunk", "bytes": 900, "statement": "s"}], "hasThumbnail": true,
         "warnings": ["The metadata could not be read."]})"},
        {"OutputMetadata", rewrite<OutputMetadata>(),
         R"({"policy": "preserve", "xmp": "PHg6eG1wbWV0YS8+", "kept": [{"name": "Title", "category": "descriptive",
         "source": "XMP"}], "removed": [], "notCarried": [{"name": "tIME", "category": "dateTime",
         "source": "PNG"}]})"},
        {"OutputMetadata without XMP", rewrite<OutputMetadata>(),
         R"({"policy": "clean", "kept": [], "removed": [], "notCarried": []})"},
        {"MetadataVerification", rewrite<MetadataVerification>(),
         R"({"policy": "privacy", "unexpected": [{"name": "GPS", "category": "location", "source": "EXIF"}],
         "missing": [], "thumbnailPresent": false})"},
        {"PreparedReferenceDescription", rewrite<PreparedReferenceDescription>(), description.c_str()},
        {"PreparedReferenceDescription bare", rewrite<PreparedReferenceDescription>(), bareDescription.c_str()},
        {"OutputVerification", rewrite<OutputVerification>(), verification.c_str()},
        {"OutputVerification bare", rewrite<OutputVerification>(),
         R"({"structural": {"passed": true, "checks": []}, "exactPixels": {"requirement": "notRequired",
         "outcome": "notApplicable"}, "profile": {"outcome": "notAvailable"}, "perceptual": "notAssessed"})"},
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

// A mismatch is recorded and the loop goes on to the next document, but a reader that throws ends
// the test at that entry, leaving later ones unchecked.
TEST(StoredDocuments, ReadAndWrittenAgainUnchanged)
{
    // The returned vector lives until the loop ends, so the references into it stay valid.
    for (const StoredDocument& document : storedDocuments()) {
        SCOPED_TRACE(document.record);
        const Json stored = Json::parse(document.text);
        // Looks at the first character only: the default is an empty text, never a null pointer,
        // and means that the input itself is expected. For the "null optional" entry the text is
        // {"maxTotalBytes": 5}, so that is what the rewrite must equal, without maxFiles.
        const Json expected = *document.written ? Json::parse(document.written) : stored;
        // Parsed values are compared, not texts, so spacing and line breaks in the literals don't
        // matter, while a key lost, added or changed does.
        EXPECT_EQ(document.again(stored), expected);
    }
}

// What the readers refuse: fractions and texts where integers belong, a missing or
// null required field, a name outside an enumeration, a value of the wrong kind.
TEST(StoredDocuments, RefusedAsBefore)
{
    // The text is an owning std::string here, unlike in StoredDocument, because with() returns
    // temporaries that would be gone before the loop runs. A new case should have one thing wrong
    // and be valid otherwise; if another field were refused first, the case would pass without
    // testing what its label says. The cases for "stretch" and "yuv422" show that a bad value in
    // an optional field is an error and isn't treated as absent.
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
        {"unknown name in a list", rewrite<ConversionResult>(),
         R"({"state": "planned", "stateHistory": ["planned", "stalled"], "warnings": [], "timings": {"total": 0}})"},
        {"unknown optional name", rewrite<EncodingSettings>(),
         R"({"format": "png", "compression": {"lossless": {}}, "chroma": "yuv422"})"},
        {"bytes that are no Base64", rewrite<OutputMetadata>(),
         R"({"policy": "clean", "xmp": "#not base64#", "kept": [], "removed": [], "notCarried": []})"},
        {"negative memory size", rewrite<EnvironmentReport>(),
         R"({"engineVersion": "1", "applicationServicesVersion": "1", "operatingSystemVersion": "",
         "architecture": "", "activeProcessorCount": 1, "physicalMemoryBytes": -1, "codecs": {"codecs": [],
         "decodableTypeIdentifiers": [], "encodableTypeIdentifiers": []}, "encoders": []})"},
        {"parameters as texts", rewrite<AppliedEncoding>(),
         with(R"({"compression": {"lossless": {}}, "parameters": {"level": 9}, "iccProfileEmbedded": false})",
              "encoder", encoderDescriptor)},
    };
    // Only JsonDecodingError, or a type derived from it, counts; any other exception, or none,
    // fails the case under its label and the loop continues. Parsing happens inside the checked
    // statement, so a text must be well-formed JSON for the record's reader to be the one that
    // refuses it.
    for (const auto& c : cases)
        EXPECT_THROW(c.again(Json::parse(c.text)), JsonDecodingError) << c.what;
}
