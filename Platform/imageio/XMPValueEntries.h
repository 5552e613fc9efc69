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

} // namespace veltrane::platform
