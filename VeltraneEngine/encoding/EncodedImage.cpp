/*
 * One table of names and members drives both directions of the JSON form, so what toJson writes
 * and fromJson reads stay in step; a member added to AppliedEncoding travels only once it is
 * listed here.
 */
#include "VeltraneEngine/encoding/EncodedImage.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

constexpr auto appliedFields = json::fields(
    json::required("encoder", &AppliedEncoding::encoder), json::required("compression", &AppliedEncoding::compression),
    json::required("parameters", &AppliedEncoding::parameters),
    json::optional("orientationTagWritten", &AppliedEncoding::orientationTagWritten),
    json::required("iccProfileEmbedded", &AppliedEncoding::iccProfileEmbedded),
    json::optional("search", &AppliedEncoding::search));

} // namespace

Json AppliedEncoding::toJson() const { return appliedFields.write(*this); }

AppliedEncoding AppliedEncoding::fromJson(const Json& value) { return appliedFields.read(value, "AppliedEncoding"); }

} // namespace veltrane
