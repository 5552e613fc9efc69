/*
 * Repeats a test body under each Highway target in turn, narrowing dispatch to one target per
 * pass.
 */
#include "tests/support/VectorTargets.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>

namespace veltrane::testing {

void forEveryVectorTarget(const std::function<void(const char* targetName)>& body)
{
    // Being a destructor, the reset also runs when the assertion returns early or body throws.
    struct Restore {
        ~Restore() { hwy::SetSupportedTargetsForTest(0); }
    } restore;
    const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    for (const std::int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        body(hwy::TargetName(target));
    }
}

} // namespace veltrane::testing
