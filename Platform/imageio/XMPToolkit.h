#pragma once
// exiv2's XMP toolkit: initialised once, with a lock function, before any
// thread uses it. Every call here catches exiv2's exceptions.

#include <cstdint>
#include <span>

namespace veltrane::platform {

class XMPToolkit {
public:
    // Safe to call from any thread; the first call initialises the toolkit.
    static void initialise();

    // True when the bytes are an XMP packet the toolkit can parse; empty bytes
    // are no packet.
    static bool parses(std::span<const std::uint8_t> packet);
};

} // namespace veltrane::platform
