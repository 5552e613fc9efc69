#pragma once
// What a conversion needs of the export run's memory budget: how much its
// working estimate reserves under the budget's admission policy, a reservation
// that waits until the memory is free, and the return of that reservation when
// the conversion ends.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "VeltraneEngine/preparation/WorkingMemoryModel.h"

namespace veltrane {

class MemoryBudgeting {
public:
    // One admitted reservation.
    struct Lease {
        std::uint64_t id = 0;
        std::int64_t bytes = 0;

        friend bool operator==(const Lease&, const Lease&) = default;
    };

    virtual ~MemoryBudgeting() = default;

    // The bytes to reserve for a conversion with this working estimate.
    virtual std::int64_t admissionBytes(const WorkingMemoryEstimate& estimate) const = 0;
    // Blocks until the bytes are admitted. Throws EngineError: resourceLimitExceeded
    // when they could never fit, cancelled when the calling task is cancelled
    // before they are admitted.
    virtual Lease acquire(std::int64_t bytes) = 0;
    // Never fails.
    virtual void release(const Lease& lease) noexcept = 0;
};

} // namespace veltrane

template <> struct std::hash<veltrane::MemoryBudgeting::Lease> {
    std::size_t operator()(const veltrane::MemoryBudgeting::Lease& lease) const noexcept
    {
        const std::size_t h = std::hash<std::uint64_t>{}(lease.id);
        return h ^ (std::hash<std::int64_t>{}(lease.bytes) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
