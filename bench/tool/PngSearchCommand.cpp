// veltrane-bench png-search IN OUT [--budget SECONDS]: the lossless PNG search
// on the pixels of IN, with its candidate report and wall-clock times.

#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"

namespace veltrane::bench {
namespace {

const BenchCommandRegistration registration{{"png-search", "IN OUT [--budget SECONDS]", pngSearch}};

} // namespace
} // namespace veltrane::bench
