/*
 * Works out a conversion's memory reservation with arithmetic that saturates instead of
 * overflowing, and carries the policy to and from JSON through one field table shared by both
 * directions.
 */
#include "VeltraneApplicationServices/jobs/MemoryAdmissionPolicy.h"

#include <cmath>
#include <limits>

#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

// With a factor of 1.5, a peak of 10 and a baseline of 3 leave 7, scaled to 10.5 and rounded up to
// 11.
std::int64_t MemoryAdmissionPolicy::admissionBytes(std::int64_t peak, std::int64_t baseline) const noexcept
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const auto above = checked::subtract(peak, baseline);
    // The difference itself can overflow when the baseline is negative or the peak is; the
    // comparison then tells which end was passed.
    if (!above)
        return peak > baseline ? largest : 0;
    if (*above <= 0)
        return 0;
    const double factor = concurrencyOverheadFactor > 1 ? concurrencyOverheadFactor : 1.0;
    const double scaled = std::ceil(factor * static_cast<double>(*above));
    // 2^63 is the first double beyond the 64-bit range; infinity lands here too.
    if (!(scaled < 9223372036854775808.0))
        return largest;
    // The checks above keep the value positive and below 2^63, since casting a double outside the
    // integer's range is undefined.
    return static_cast<std::int64_t>(scaled);
}

std::int64_t MemoryAdmissionPolicy::admissionBytes(const WorkingMemoryEstimate& estimate) const noexcept
{
    return admissionBytes(estimate.peakBytes, estimate.processBaselineBytes);
}

namespace {

constexpr auto policyFields =
    json::fields(json::required("physicalMemoryFraction", &MemoryAdmissionPolicy::physicalMemoryFraction),
                 json::required("warningFraction", &MemoryAdmissionPolicy::warningFraction),
                 json::required("concurrencyOverheadFactor", &MemoryAdmissionPolicy::concurrencyOverheadFactor));

} // namespace

Json MemoryAdmissionPolicy::toJson() const { return policyFields.write(*this); }

MemoryAdmissionPolicy MemoryAdmissionPolicy::fromJson(const Json& value)
{
    return policyFields.read(value, "MemoryAdmissionPolicy");
}

} // namespace veltrane
