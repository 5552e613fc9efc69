// veltrane-bench png-search IN OUT [--budget SECONDS]: the lossless PNG search
// on the pixels of IN, with its candidate report and wall-clock times.

#include <iostream>

#include "VeltraneEngine/encoding/LosslessPNGEncoder.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"

namespace veltrane::bench {
namespace {

int run(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        std::cerr << "usage: veltrane-bench png-search IN OUT [--budget SECONDS]\n";
        return 2;
    }
    const PreparedReference reference = referenceFromFile(args[0]);
    EncodingSettings settings = EncodingSettings::losslessPNG();
    settings.timeBudgetSeconds = std::stod(optionValue(args, "--budget", "2"));
    return encodeAndReport(LosslessPNGEncoder(), reference, settings, args[1]);
}

const BenchCommandRegistration registration{{"png-search", "IN OUT [--budget SECONDS]", run}};

} // namespace
} // namespace veltrane::bench
