#pragma once
// What an XMPValue holds, for the Platform sources that read and write exiv2
// XMP data; nothing above Platform includes this.

#include <memory>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "Platform/imageio/XMPToolkit.h"

namespace veltrane::platform {

struct XMPValue::Entry {
    // The property path below the namespace: "subject", "title",
    // "LocationCreated[1]/Iptc4xmpExt:City".
    std::string path;
    std::shared_ptr<const Exiv2::Value> value;
};

struct XMPValue::Entries {
    std::vector<Entry> entries;
};

namespace xmpToolkit {

// The packet's tags, as exiv2 decodes them; its result (0 when the packet
// parsed). The toolkit takes a lock of its own for every call into it, dozens
// a packet, and threads that parse at once queue on it at each: one parse
// holds the toolkit from start to end instead, so the lock is free whenever it
// takes it, and a packet parsed lately is not parsed again but copied.
int decode(Exiv2::XmpData& data, const std::string& packet);

// The tags as a packet with its wrapper, under the same hold; exiv2's result.
int encode(std::string& packet, const Exiv2::XmpData& data);

} // namespace xmpToolkit

} // namespace veltrane::platform
