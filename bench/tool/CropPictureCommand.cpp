// veltrane-bench crop-picture: the crop editor's picture of one source, made as
// the sheet makes it on its worker (decode upright within the default limits,
// area-scale into twice the canvas's device pixels), printed as JSON with the
// picture's size and the time it took.

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneDirect/workspace/CropPicture.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

constexpr const char* usage =
    "FILE [--bounds WIDTHxHEIGHT] [--repeat N] (default 1344x760: a 672 × 380 canvas at scale 1, doubled; "
    "the median of N pictures in one process)";

int cropPicture(const std::vector<std::string>& arguments)
{
    std::string file;
    PixelSize bounds{1344, 760};
    int repeat = 1;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--bounds" && i + 1 < arguments.size()) {
            const std::string& text = arguments[++i];
            const auto cross = text.find('x');
            if (cross == std::string::npos) {
                std::cerr << "usage: veltrane-bench crop-picture " << usage << "\n";
                return 2;
            }
            bounds = PixelSize{std::stoll(text.substr(0, cross)), std::stoll(text.substr(cross + 1))};
        } else if (arguments[i] == "--repeat" && i + 1 < arguments.size()) {
            repeat = std::max(1, std::stoi(arguments[++i]));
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
    // The sheet makes its picture inside the running application, so the
    // times are taken in-process, without this tool's own start-up.
    std::vector<double> totals, decodes, scales;
    direct::CropPicture picture;
    for (int run = 0; run < repeat; ++run) {
        const auto started = platform::MonotonicClock::now();
        picture = direct::CropPicture::load(file, bounds);
        totals.push_back(platform::MonotonicClock::secondsSince(started) * 1000);
        decodes.push_back(picture.seconds.decode * 1000);
        scales.push_back(picture.seconds.scale * 1000);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    Json out = Json::object();
    out["sourceWidth"] = picture.sourceSize.width;
    out["sourceHeight"] = picture.sourceSize.height;
    out["width"] = picture.width;
    out["height"] = picture.height;
    out["runs"] = repeat;
    out["medianMilliseconds"] = median(totals);
    out["medianDecodeMilliseconds"] = median(decodes);
    out["medianReduceMilliseconds"] = median(scales);
    std::cout << out.dump() << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"crop-picture", usage, cropPicture}};

} // namespace
} // namespace veltrane::bench
