#include "Platform/imageio/XMPToolkit.h"

#include <mutex>
#include <string>
#include <string_view>

#include <exiv2/exiv2.hpp>

#include "Platform/imageio/XMPValueEntries.h"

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

void xmpToolkit::initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockToolkit, nullptr);
    });
}

bool xmpToolkit::parses(std::span<const std::uint8_t> packet)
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

XMPValue::XMPValue(std::unique_ptr<const Entries> entries) : entries_(std::move(entries)) { }
XMPValue::~XMPValue() = default;

bool operator==(const XMPValue& a, const XMPValue& b)
{
    const auto& x = a.entries().entries;
    const auto& y = b.entries().entries;
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].path != y[i].path || x[i].value->typeId() != y[i].value->typeId() ||
            x[i].value->toString() != y[i].value->toString())
            return false;
    }
    return true;
}

struct XMPPacketBuilder::State {
    Exiv2::XmpData data;
};

XMPPacketBuilder::XMPPacketBuilder() : state_(std::make_unique<State>()) { xmpToolkit::initialise(); }
XMPPacketBuilder::~XMPPacketBuilder() = default;

bool XMPPacketBuilder::registerNamespace(const std::string& namespaceURI, const std::string& prefix)
{
    try {
        if (!Exiv2::XmpProperties::prefix(namespaceURI).empty())
            return true;
        Exiv2::XmpProperties::registerNs(namespaceURI, prefix);
        return !Exiv2::XmpProperties::prefix(namespaceURI).empty();
    } catch (...) {
        return false;
    }
}

bool XMPPacketBuilder::setTag(const std::string& namespaceURI, const std::string& name, const XMPValue& value)
{
    try {
        // Keys name the namespace by the library's prefix, which may differ
        // from the one the tag was read under.
        const std::string prefix = Exiv2::XmpProperties::prefix(namespaceURI);
        if (prefix.empty())
            return false;
        Exiv2::XmpData tag;
        for (const XMPValue::Entry& entry : value.entries().entries) {
            if (entry.path.compare(0, name.size(), name) != 0)
                return false;
            tag.add(Exiv2::XmpKey(prefix, entry.path), entry.value.get());
        }
        for (const auto& datum : tag)
            state_->data.add(datum);
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<std::vector<std::uint8_t>> XMPPacketBuilder::serialise() const
{
    if (state_->data.empty())
        return std::nullopt;
    try {
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, state_->data) != 0 || packet.empty())
            return std::nullopt;
        // The toolkit pads every packet with 2 KB of spaces for editing in place.
        // Outputs are written whole, never edited so, and the padding would make
        // an optimised file of a small image kilobytes larger than it need be.
        const std::size_t body = packet.rfind("</x:xmpmeta>");
        const std::size_t trailer = packet.rfind("<?xpacket end=");
        if (body != std::string::npos && trailer != std::string::npos && body < trailer) {
            const std::size_t padding = body + std::string_view("</x:xmpmeta>").size();
            if (packet.find_first_not_of(" \t\r\n", padding) == trailer)
                packet.replace(padding, trailer - padding, "\n");
        }
        return std::vector<std::uint8_t>(packet.begin(), packet.end());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace veltrane::platform
