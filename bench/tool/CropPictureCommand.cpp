// veltrane-bench crop-picture: the crop editor's picture of one source, made as
// the sheet makes it on its worker (decode upright within the default limits,
// area-scale into twice the canvas's device pixels), printed as JSON with the
// picture's size and the time it took.

#include <iostream>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneDirect/workspace/CropPicture.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

constexpr const char* usage = "FILE [--bounds WIDTHxHEIGHT] (default 1344x760: a 672 × 380 canvas at scale 1, doubled)";

int cropPicture(const std::vector<std::string>& arguments)
{
    std::string file;
    PixelSize bounds{1344, 760};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--bounds" && i + 1 < arguments.size()) {
            const std::string& text = arguments[++i];
            const auto cross = text.find('x');
            if (cross == std::string::npos) {
                std::cerr << "usage: veltrane-bench crop-picture " << usage << "\n";
                return 2;
            }
            bounds = PixelSize{std::stoll(text.substr(0, cross)), std::stoll(text.substr(cross + 1))};
        } else if (file.empty()) {
            file = arguments[i];
        } else {
            std::cerr << "usage: veltrane-bench crop-picture " << usage << "\n";
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << "usage: veltrane-bench crop-picture " << usage << "\n";
        return 2;
    }
    const auto started = platform::MonotonicClock::now();
    const direct::CropPicture picture = direct::CropPicture::load(file, bounds);
    const double milliseconds = platform::MonotonicClock::secondsSince(started) * 1000;
    Json out = Json::object();
    out["sourceWidth"] = picture.sourceSize.width;
    out["sourceHeight"] = picture.sourceSize.height;
    out["width"] = picture.width;
    out["height"] = picture.height;
    out["milliseconds"] = milliseconds;
    std::cout << out.dump() << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"crop-picture", usage, cropPicture}};

} // namespace
} // namespace veltrane::bench
