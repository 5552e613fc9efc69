#pragma once
// Times the stage bodies of one conversion. Each body runs in a scope of its own,
// so whatever it allocated for the stage is released when the stage ends, not
// when the conversion does; a body that fails reports no time.

#include <chrono>
#include <type_traits>
#include <utility>

#include "Platform/system/MonotonicClock.h"

namespace veltrane {

struct StageClock {
    platform::MonotonicClock clock;

    template <typename Value> struct Measured {
        Value value;
        double seconds = 0;
    };

    // Whole seconds plus the rest of the duration, so a long stage keeps the
    // precision of its fraction.
    static double seconds(std::chrono::nanoseconds duration) noexcept
    {
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
        return static_cast<double>(whole.count()) + static_cast<double>((duration - whole).count()) * 1e-9;
    }

    // The body's value and the seconds it took, or only the seconds for a body
    // that returns nothing. A failure passes through unchanged.
    template <typename Body> auto measure(Body&& body) const
    {
        using Value = std::invoke_result_t<Body&>;
        const auto start = clock.now();
        if constexpr (std::is_void_v<Value>) {
            body();
            return seconds(clock.now() - start);
        } else {
            // The body's temporaries end with this statement, before the clock stops.
            Measured<Value> measured{body(), 0};
            measured.seconds = seconds(clock.now() - start);
            return measured;
        }
    }
};

} // namespace veltrane
