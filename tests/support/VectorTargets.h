#pragma once
// Vector code is held against its plain form on every instruction set it was
// compiled for, not only on the best one this processor runs.

#include <functional>

namespace veltrane::testing {

// Calls body once for each vector target this build has kernels for and this
// processor runs, with Highway's dispatch held to that target (its name is
// passed, e.g. "AVX2"); the processor's own choice is restored afterwards.
void forEveryVectorTarget(const std::function<void(const char* targetName)>& body);

} // namespace veltrane::testing
