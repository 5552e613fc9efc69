// veltrane-bench jpeg-encode IN OUT [--quality Q]: the system JPEG encoder on
// the pixels of IN.

#include <iostream>

#include "BenchCommand.h"
#include "EncoderBenchSupport.h"
#include "Platform/MonotonicClock.h"
#include "VeltraneEngine/ImageIOEncoder.h"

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
    const auto start = platform::MonotonicClock::now();
    const EncodedImage encoded = ImageIOEncoder::jpeg()->encode(reference, settings);
    const double seconds = platform::MonotonicClock::secondsSince(start);
    writeNewFile(args[1], encoded.data);
    Json report = Json::object();
    report["applied"] = encoded.applied.toJson();
    report["bytes"] = encoded.data.size();
    report["seconds"] = seconds;
    std::cout << report.dump(2) << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"jpeg-encode", "IN OUT [--quality Q]", run}};

} // namespace
} // namespace veltrane::bench
