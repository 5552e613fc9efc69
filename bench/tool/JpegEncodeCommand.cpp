// veltrane-bench jpeg-encode IN OUT [--quality Q]: the system JPEG encoder on
// the pixels of IN.

#include <iostream>

#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"

namespace veltrane::bench {
namespace {

int run(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        std::cerr << "usage: veltrane-bench jpeg-encode IN OUT [--quality Q]\n";
        return 2;
    }
    const PreparedReference reference = referenceFromFile(args[0]);
    const EncodingSettings settings = EncodingSettings::jpeg(std::stod(optionValue(args, "--quality", "0.85")));
    return encodeAndReport(*ImageIOEncoder::jpeg(), reference, settings, args[1]);
}

const BenchCommandRegistration registration{{"jpeg-encode", "IN OUT [--quality Q]", run}};

} // namespace
} // namespace veltrane::bench
