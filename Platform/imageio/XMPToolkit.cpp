#include "Platform/imageio/XMPToolkit.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "Platform/imageio/MetadataBudget.h"
#include "Platform/imageio/XMPValueEntries.h"
#include "Platform/system/TextServices.h"

namespace veltrane::platform {

namespace {

std::mutex toolkitMutex;
// Held across a whole parse or serialisation; taken before toolkitMutex, which
// exiv2 takes inside an encode to register namespaces.
std::mutex packetMutex;

void lockToolkit(void*, bool lock)
{
    if (lock)
        toolkitMutex.lock();
    else
        toolkitMutex.unlock();
}

// The packets parsed last, with what the parse gave. A conversion reads its
// source's packet several times (inspection, planning, decoding, verification)
// and the packet it wrote once more; each is parsed once and copied after, which
// takes no lock of the toolkit's. Bounded by count and bytes; a copy of a parse
// is the parse, since the toolkit's reading of a packet depends on nothing else
// once its namespaces are known.
class ParsedPackets {
public:
    struct Parse {
        Exiv2::XmpData data;
        int result = 0;
    };

    std::shared_ptr<const Parse> find(const std::string& packet)
    {
        const std::size_t hash = std::hash<std::string>{}(packet);
        const std::lock_guard hold(mutex_);
        const auto at = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& entry) { return entry.hash == hash && entry.packet == packet; });
        if (at == entries_.end())
            return nullptr;
        std::rotate(entries_.begin(), at, at + 1); // most recent first
        return entries_.front().parse;
    }

    void remember(const std::string& packet, std::shared_ptr<const Parse> parse)
    {
        if (packet.size() > mostBytes / 2)
            return;
        const std::size_t hash = std::hash<std::string>{}(packet);
        const std::lock_guard hold(mutex_);
        entries_.insert(entries_.begin(), Entry{hash, packet, std::move(parse)});
        bytes_ += packet.size();
        while (entries_.size() > mostEntries || bytes_ > mostBytes) {
            bytes_ -= entries_.back().packet.size();
            entries_.pop_back();
        }
    }

private:
    static constexpr std::size_t mostEntries = 64;
    // Any packet within the metadata budget's nodes is held until it is let go:
    // a conversion's source packet must not be parsed again for its plan, its
    // encoding and its verification.
    static constexpr std::size_t mostBytes = std::size_t{16} << 20;

    struct Entry {
        std::size_t hash;
        std::string packet;
        std::shared_ptr<const Parse> parse;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::size_t bytes_ = 0;
};

ParsedPackets& parsedPackets()
{
    static ParsedPackets packets;
    return packets;
}

std::atomic<std::uint64_t> packetsParsed{0};

} // namespace

void xmpToolkit::initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockToolkit, nullptr);
    });
}

int xmpToolkit::decode(Exiv2::XmpData& data, const std::string& packet)
{
    initialise();
    if (const auto parsed = parsedPackets().find(packet)) {
        data = parsed->data;
        return parsed->result;
    }
    auto parse = std::make_shared<ParsedPackets::Parse>();
    {
        const std::lock_guard hold(packetMutex);
        parse->result = Exiv2::XmpParser::decode(parse->data, packet);
    }
    packetsParsed.fetch_add(1, std::memory_order_relaxed);
    data = parse->data;
    const int result = parse->result;
    parsedPackets().remember(packet, std::move(parse));
    return result;
}

int xmpToolkit::encode(std::string& packet, const Exiv2::XmpData& data)
{
    initialise();
    const std::lock_guard hold(packetMutex);
    return Exiv2::XmpParser::encode(packet, data);
}

std::uint64_t xmpToolkit::parseCount() noexcept { return packetsParsed.load(std::memory_order_relaxed); }

std::optional<std::vector<std::uint8_t>> xmpToolkit::packetAsWritten(std::span<const std::uint8_t> packet)
{
    // The toolkit reads neither the padding nor NULs at the end (nor anything
    // outside the body): the bytes written parse as the source's did, and a
    // source's packet is parsed in this form (MetadataFindings).
    const std::string written = metadataBudget::xmpText(packet);
    if (written.empty() || written.find('\0') != std::string::npos || !textServices::isValidUTF8(written))
        return std::nullopt;
    return std::vector<std::uint8_t>(written.begin(), written.end());
}

bool xmpToolkit::parses(std::span<const std::uint8_t> packet)
{
    if (packet.empty())
        return false;
    try {
        Exiv2::XmpData data;
        // As every packet is given the toolkit: its padding set aside.
        return decode(data, metadataBudget::xmpText(packet)) == 0;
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
        std::string encoded;
        if (xmpToolkit::encode(encoded, state_->data) != 0 || encoded.empty())
            return std::nullopt;
        // The toolkit pads every packet with 2 KB of spaces for editing in place.
        // Outputs are written whole, never edited so, and the padding would make
        // an optimised file of a small image kilobytes larger than it need be.
        const std::string packet =
            metadataBudget::xmpText(std::span(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()));
        // The packet is the toolkit's writing of these tags, which its parse
        // gives back (ordered as its writer puts them, simple values first;
        // nothing reads their order): the encoder's check of the packet and the
        // verification of the output it is written into take them rather than
        // parse it again.
        auto parse = std::make_shared<ParsedPackets::Parse>();
        parse->data = state_->data;
        parse->data.setPacket(packet);
        parsedPackets().remember(packet, std::move(parse));
        return std::vector<std::uint8_t>(packet.begin(), packet.end());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace veltrane::platform
