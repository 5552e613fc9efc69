/*
 * Derives a lossless report from a route and its byte counts, words its one sentence, and carries
 * it to and from JSON. The constructor works out the saving and the message once, and the field
 * table then moves them as stored values. The smallest encoding's size and the missing-encoder
 * flag shape the message but are not kept, so the sentence cannot be made again from a finished
 * report.
 */
#include "VeltraneEngine/optimisation/LosslessReport.h"

#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

std::string messageFor(LosslessReport::Route route, const PassthroughAssessment& passthrough, std::int64_t sourceBytes,
                       std::int64_t outputBytes, std::int64_t smallestLosslessBytes, bool noLosslessEncoder)
{
    using numberText::integer;
    if (route != LosslessReport::Route::encoded) {
        const std::string detail =
            noLosslessEncoder ? std::string("no lossless encoder exists for this format")
                              : "the smallest lossless encoding found was " + integer(smallestLosslessBytes) + " bytes";
        // The metadata-only route does not use this clause when an encoding did beat the source,
        // since it would then be untrue. With a source of 1000 bytes, a smallest encoding of 990
        // and a rewrite of 980, the sentence compares 980 with 990 instead.
        const std::string found = detail + ", not smaller than the " + integer(sourceBytes) + "-byte source.";
        if (route == LosslessReport::Route::passthrough)
            return "No savings available: " + found + " The source bytes are published unchanged.";
        // A rewrite that only removes may undercut an encoding that is smaller than the source.
        if (!noLosslessEncoder && smallestLosslessBytes < sourceBytes)
            return "Lossless: the source's image data is published with only its metadata rewritten, " +
                   integer(outputBytes) + " bytes, no larger than the smallest lossless encoding found, " +
                   integer(smallestLosslessBytes) + " bytes.";
        return "No smaller encoding: " + found + " The source's image data is published with only its metadata " +
               "rewritten, " + integer(outputBytes) + " bytes.";
    }
    // Equal sizes count as no saving, in step with noSavingsAvailable; 1000 bytes down to 900
    // reads as 100 bytes smaller.
    if (outputBytes < sourceBytes)
        return "Lossless: " + integer(sourceBytes - outputBytes) + " bytes smaller than the source.";
    // Equality has its own wording, which avoids "0 bytes larger than".
    const std::string comparison = outputBytes == sourceBytes
                                       ? std::string("the same size as")
                                       : integer(outputBytes - sourceBytes) + " bytes larger than";
    std::string message = "No savings available: the lossless output is " + comparison + " the source.";
    // The reasons are appended as they stand, parted by spaces, so they need to read as text on
    // their own.
    if (!passthrough.eligible) {
        message += " The source could not be passed through:";
        for (const std::string& reason : passthrough.reasons)
            message += " " + reason;
    }
    return message;
}

} // namespace

std::string_view rawValue(LosslessReport::Route route) { return LosslessReport::routeNames.name(route); }

LosslessReport::LosslessReport(Route route, PassthroughAssessment passthrough, std::int64_t sourceBytes,
                               std::int64_t outputBytes, std::int64_t smallestLosslessBytes, bool noLosslessEncoder)
    : route(route), passthrough(std::move(passthrough)), sourceBytes(sourceBytes), outputBytes(outputBytes),
      savedBytes(sourceBytes - outputBytes), noSavingsAvailable(outputBytes >= sourceBytes)
{
    // The parameter was moved from in the initialiser list, so the message must read the member;
    // the bare name here would mean the emptied parameter.
    message = messageFor(route, this->passthrough, sourceBytes, outputBytes, smallestLosslessBytes, noLosslessEncoder);
}

namespace {

// One table serves both writing and reading, so the two stay in step. Renaming a key stops reports
// written earlier from being read, as the fields are required.
constexpr auto reportFields = json::fields(json::required("route", &LosslessReport::route, LosslessReport::routeNames),
                                           json::required("passthrough", &LosslessReport::passthrough),
                                           json::required("sourceBytes", &LosslessReport::sourceBytes),
                                           json::required("outputBytes", &LosslessReport::outputBytes),
                                           json::required("savedBytes", &LosslessReport::savedBytes),
                                           json::required("noSavingsAvailable", &LosslessReport::noSavingsAvailable),
                                           json::required("message", &LosslessReport::message));

} // namespace

Json LosslessReport::toJson() const { return reportFields.write(*this); }

LosslessReport LosslessReport::fromJson(const Json& value) { return reportFields.read(value, "LosslessReport"); }

} // namespace veltrane
