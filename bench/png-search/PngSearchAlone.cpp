// veltrane-bench-png-search IN OUT [--budget SECONDS]: `veltrane-bench
// png-search` built alone, so that a process that only searches one PNG links
// only what the search calls (bench/png-search-vs-optipng.sh times whole
// processes against optipng, which starts in a few milliseconds; loading every
// library the full tool links, Qt Widgets first, took about 40). IN is a PNG,
// read by the PNG decoder alone, so no other format's libraries are loaded.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/EngineError.h"
#include "bench/tool/EncoderBenchSupport.h"

int main(int argc, char** argv)
{
    try {
        return veltrane::bench::pngSearch(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const veltrane::EngineError& error) {
        std::cout << error.toJson().dump(2) << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "veltrane-bench-png-search: " << error.what() << "\n";
        return 1;
    }
}
