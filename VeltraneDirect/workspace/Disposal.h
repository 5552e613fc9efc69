#pragma once
// Large values let go away from the main thread. A plan of a million outputs, a
// report of as many entries or the names of a large folder take from tens of
// milliseconds to seconds to free; held through adopt() or shared() they are
// freed on a thread of their own, whichever thread lets them go last. Once that
// thread has nothing left to free after a large value, the allocator gives the
// freed pages back to the system (glibc keeps them otherwise).

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace veltrane::direct::disposal {

// Runs free later on the disposal thread (at once, here, while the process
// ends). weight: about how many allocations it frees.
void later(std::function<void()> free, std::size_t weight);

// Waits until everything handed over so far is freed and the pages are given back.
void settle();

// Owns value; its last owner lets it go to the disposal thread.
template <typename Value> std::shared_ptr<Value> adopt(Value* value, std::size_t weight)
{
    return std::shared_ptr<Value>(value, [weight](Value* held) { later([held] { delete held; }, weight); });
}

template <typename Value> std::shared_ptr<const Value> shared(Value value, std::size_t weight)
{
    return adopt<const Value>(new Value(std::move(value)), weight);
}

} // namespace veltrane::direct::disposal
