/*
 * Maps an issue code to a fixed English title through a single switch. Every title is a string
 * literal, so the returned view has no owner to keep alive.
 */
#include "VeltraneDirect/presentation/IssueShortTitle.h"

namespace veltrane::direct {

std::string_view issueShortTitle(ExportIssueCode code)
{
    // Without a default label, a compiler that warns about unhandled enumerators can point here
    // when a code is added without a title.
    switch (code) {
    case ExportIssueCode::upscale:
        return "Upscaling not permitted";
    case ExportIssueCode::geometry:
        return "Crop or size not possible";
    case ExportIssueCode::alpha:
        return "Transparency needs a background";
    case ExportIssueCode::lossless:
        return "No lossless mode";
    case ExportIssueCode::quality:
        return "Quality check failed";
    case ExportIssueCode::target:
        return "Target size not met";
    case ExportIssueCode::duplicate:
        return "Name already used";
    case ExportIssueCode::crop:
        return "Check framing";
    case ExportIssueCode::provenance:
        return "Content Credentials will not survive";
    case ExportIssueCode::provenanceUnverified:
        return "Content Credentials not verified";
    case ExportIssueCode::larger:
        return "Larger than original";
    case ExportIssueCode::capability:
        return "Format unavailable";
    case ExportIssueCode::constraint:
        return "Destination requirement not met";
    case ExportIssueCode::recommendation:
        return "Destination recommendation not met";
    case ExportIssueCode::isolation:
        return "Background Removal not reviewed";
    }
    // Reached only by a value that matches no case, such as an integer cast to the enum; the
    // caller gets an empty view, not an error.
    return "";
}

} // namespace veltrane::direct
