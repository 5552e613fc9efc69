// veltrane-bench conversion REQUEST.json [--mask MASK.png] [--stop-after-verification]:
// one conversion of the request, printing each progress report as one line
// {"stage": …, "state": …} and then the result's document. Exit 0 when it ends
// exported (verified with --stop-after-verification) or already optimised with
// nothing written, 1 otherwise, 2 when the
// request or the mask cannot be read (nothing is written then). --mask keeps an
// 8-bit grey PNG of the upright size as the approved mask of the source's digest
// and names it in the request. SIGINT cancels the conversion.

#include <iostream>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

SubjectMask maskFromPNG(const std::string& path)
{
    const ImageDecoder decoder{ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>())};
    const DecodedImage decoded = decoder.decode(path, ResourceLimits::defaults(), OrientationPolicy::normalize);
    const platform::PlatformImage& image = decoded.image;
    if (image.bitsPerPixel() != 8)
        throw std::runtime_error("the mask is not an 8-bit grey PNG: " + path);
    std::vector<std::uint8_t> bytes;
    for (std::int64_t y = 0; y < image.height(); ++y)
        bytes.insert(bytes.end(), image.row(y), image.row(y) + image.width());
    return SubjectMask(decoded.pixelSize, std::move(bytes));
}

int runConversion(const std::vector<std::string>& arguments)
{
    std::optional<std::string> requestPath;
    std::optional<std::string> maskPath;
    bool stopAfterVerification = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--mask" && i + 1 < arguments.size())
            maskPath = arguments[++i];
        else if (arguments[i] == "--stop-after-verification")
            stopAfterVerification = true;
        else if (!requestPath)
            requestPath = arguments[i];
        else {
            std::cerr << "unexpected argument " << arguments[i] << "\n";
            return 2;
        }
    }
    if (!requestPath) {
        std::cerr << "a request file is needed\n";
        return 2;
    }

    auto store = std::make_shared<SubjectMaskStore>();
    std::optional<ConversionRequest> request;
    try {
        request = ConversionRequest::fromJson(json::parse(userFiles::text(*requestPath)));
        if (maskPath)
            request->transform.subjectMask =
                store->store(maskFromPNG(*maskPath), fileDigest::sha256(request->source.path()));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 2;
    }

    // SIGINT asks the conversion to stop.
    const std::stop_token stop = stopOnInterrupt();

    // The encoders a window registers, WebP included.
    ConversionService service(applicationCodecs::registry(), std::make_shared<ImageIOCodecCapabilityProvider>(), store);
    service.hooks.stopAfterVerification = stopAfterVerification;
    const Cancellation::Scope scope(stop);
    const ConversionResult result = service.convert(*request, nullptr, [](const ConversionProgress& progress) {
        std::cout << Json{{"stage", rawValue(progress.stage)}, {"state", rawValue(progress.state)}}.dump() << "\n";
    });
    std::cout << result.document().toJson().dump() << std::endl;
    const OutputState success = stopAfterVerification ? OutputState::verified : OutputState::exported;
    return result.state == success || result.state == OutputState::alreadyOptimised ? 0 : 1;
}

const BenchCommandRegistration registration{
    {"conversion", "conversion REQUEST.json [--mask MASK.png] [--stop-after-verification]", runConversion}};

} // namespace
} // namespace veltrane::bench
