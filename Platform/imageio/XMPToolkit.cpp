#include "Platform/imageio/XMPToolkit.h"

#include <mutex>
#include <string>

#include <exiv2/exiv2.hpp>

namespace veltrane::platform {

namespace {

std::mutex toolkitMutex;

void lockToolkit(void*, bool lock)
{
    if (lock)
        toolkitMutex.lock();
    else
        toolkitMutex.unlock();
}

} // namespace

void XMPToolkit::initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockToolkit, nullptr);
    });
}

bool XMPToolkit::parses(std::span<const std::uint8_t> packet)
{
    if (packet.empty())
        return false;
    initialise();
    try {
        Exiv2::XmpData data;
        const std::string text(packet.begin(), packet.end());
        return Exiv2::XmpParser::decode(data, text) == 0;
    } catch (...) {
        return false;
    }
}

} // namespace veltrane::platform
