// veltrane-bench preview REQUEST.json [--source-bytes N] [--reference OUT.png] [--output OUT]:
// one preview of the request in the system's temporary directory, printed as one
// document {"generation", "result", "referencePNGBytes", "outputDataBytes",
// "summary"} (counts and summary fields left out when absent). --reference and
// --output write the reference PNG and the verified bytes to new files, never
// replacing one. Exit 0 when the preview ends verified or exported, 1 otherwise,
// 2 when the request cannot be read or a file cannot be written.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/conversion/ConversionPreview.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

// O_EXCL: an existing file is never replaced.
bool writeNew(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        std::cerr << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            std::cerr << path << ": " << std::strerror(errno) << "\n";
            ::close(descriptor);
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return ::close(descriptor) == 0;
}

Json summaryDocument(const QualitySummary& summary)
{
    Json document{{"state", rawValue(summary.state)},
                  {"title", summary.title},
                  {"explanation", summary.explanation},
                  {"tone", rawValue(summary.tone)}};
    if (summary.sourceBytes)
        document["sourceBytes"] = *summary.sourceBytes;
    if (summary.outputBytes)
        document["outputBytes"] = *summary.outputBytes;
    if (summary.bestPassingBytes)
        document["bestPassingBytes"] = *summary.bestPassingBytes;
    return document;
}

int runPreview(const std::vector<std::string>& arguments)
{
    std::optional<std::string> requestPath;
    std::optional<std::int64_t> sourceBytes;
    std::optional<std::string> referencePath;
    std::optional<std::string> outputPath;
    try {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const bool hasValue = i + 1 < arguments.size();
            if (arguments[i] == "--source-bytes" && hasValue)
                sourceBytes = std::stoll(arguments[++i]);
            else if (arguments[i] == "--reference" && hasValue)
                referencePath = arguments[++i];
            else if (arguments[i] == "--output" && hasValue)
                outputPath = arguments[++i];
            else if (!requestPath)
                requestPath = arguments[i];
            else
                throw std::runtime_error("unexpected argument " + arguments[i]);
        }
        if (!requestPath)
            throw std::runtime_error("a request file is needed");
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 2;
    }

    std::optional<ConversionRequest> request;
    try {
        request = ConversionRequest::fromJson(json::parse(userFiles::text(*requestPath)));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 2;
    }

    // The encoders a window registers, WebP included.
    const ConversionService service(applicationCodecs::registry(), std::make_shared<ImageIOCodecCapabilityProvider>());
    const ConversionPreview preview = conversionPreview::make(
        service, *request, 0, sourceBytes, FileURL::fromPath(std::filesystem::temp_directory_path()));
    Json document{{"generation", preview.generation}, {"result", preview.result.document().toJson()}};
    if (preview.referencePNG)
        document["referencePNGBytes"] = preview.referencePNG->size();
    if (preview.outputData)
        document["outputDataBytes"] = preview.outputData->size();
    document["summary"] = summaryDocument(preview.summary);
    std::cout << document.dump() << std::endl;

    if (referencePath && preview.referencePNG && !writeNew(*referencePath, *preview.referencePNG))
        return 2;
    if (outputPath && preview.outputData && !writeNew(*outputPath, *preview.outputData))
        return 2;
    return outputState::isVerified(preview.result.state) ? 0 : 1;
}

const BenchCommandRegistration registration{
    {"preview", "REQUEST.json [--source-bytes N] [--reference OUT.png] [--output OUT]", runPreview}};

} // namespace
} // namespace veltrane::bench
