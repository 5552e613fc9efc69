#pragma once
// How a file's encoded image payload compares with another's: the proof that
// a metadata-only rewrite changed nothing but metadata.

#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

enum class PayloadComparison { identical, different, notComparable };

inline constexpr json::EnumNames<PayloadComparison, 3> payloadComparisonNames{{{
    {PayloadComparison::identical, "identical"},
    {PayloadComparison::different, "different"},
    {PayloadComparison::notComparable, "notComparable"},
}}};

inline std::string_view rawValue(PayloadComparison comparison) { return payloadComparisonNames.name(comparison); }

} // namespace veltrane
