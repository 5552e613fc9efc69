// veltrane-bench jpeg-encode IN OUT [--quality Q]: the system JPEG encoder on
// the pixels of IN.

#include <iostream>

#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

// Frame 0 of a JPEG or PNG file as it is stored (no orientation turned).
PreparedReference referenceFromFile(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = userFiles::bytes(path);
    const bool png = bytes.size() > 8 && bytes[0] == 0x89 && bytes[1] == 'P';
    return referenceOf(platform::platformDecoder::decodeFrame0(png ? "public.png" : "public.jpeg", bytes, {}));
}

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
