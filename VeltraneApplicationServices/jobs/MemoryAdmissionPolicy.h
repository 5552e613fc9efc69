#pragma once
// How much memory a conversion reserves before it decodes anything: its working
// estimate above what the process holds anyway, scaled for the overhead of
// conversions running side by side.

#include <cstdint>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/preparation/WorkingMemoryModel.h"

namespace veltrane {

struct MemoryAdmissionPolicy {
    // Share of the machine's physical memory the program may use.
    double physicalMemoryFraction = 0.4;
    // Share of the capacity that may be in use while the system reports warning pressure.
    double warningFraction = 0.5;
    // Multiplier on every estimate for conversions running side by side.
    double concurrencyOverheadFactor = 1.6;

    static constexpr MemoryAdmissionPolicy defaults() noexcept { return {}; }

    friend bool operator==(const MemoryAdmissionPolicy&, const MemoryAdmissionPolicy&) = default;

    // ceil(max(factor, 1) × max(0, peak − baseline)); a factor below 1 (or not a
    // number) counts as 1, and an amount beyond 64 bits becomes the largest one,
    // which no budget admits.
    [[nodiscard]] std::int64_t admissionBytes(std::int64_t peak, std::int64_t baseline) const noexcept;
    [[nodiscard]] std::int64_t admissionBytes(const WorkingMemoryEstimate& estimate) const noexcept;

    Json toJson() const;
    static MemoryAdmissionPolicy fromJson(const Json& value);
};

} // namespace veltrane
