// veltrane-bench inspect FILE…: the inspection of each file as JSON, or the
// error that refused it, one document per file.

#include <iostream>
#include <memory>

#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

int inspect(const std::vector<std::string>& files)
{
    if (files.empty()) {
        std::cerr << "usage: veltrane-bench inspect FILE…\n";
        return 2;
    }
    const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
    int status = 0;
    for (const std::string& file : files) {
        try {
            std::cout << inspector.inspect(std::filesystem::path(file)).toJson().dump(2) << "\n";
        } catch (const EngineError& error) {
            std::cout << error.toJson().dump(2) << "\n";
            status = 1;
        }
    }
    return status;
}

const BenchCommandRegistration registration{{"inspect", "FILE…", inspect}};

} // namespace
} // namespace veltrane::bench
