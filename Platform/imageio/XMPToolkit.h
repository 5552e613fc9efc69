#pragma once
// exiv2's XMP toolkit: initialised once, with a lock function, before any
// thread uses it. Every call here catches exiv2's exceptions.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::platform {

namespace xmpToolkit {

// Safe to call from any thread; the first call initialises the toolkit.
void initialise();

// True when the bytes are an XMP packet the toolkit can parse; empty bytes
// are no packet.
bool parses(std::span<const std::uint8_t> packet);

// How many packets the toolkit has parsed in this process: those served from
// the packets parsed lately are not counted.
std::uint64_t parseCount() noexcept;

// A source's packet as an output carries it whole: its own bytes, less the
// whitespace padding before its trailer and any whitespace or NULs ending it.
// A parse of the packet serves the bytes returned. None when the bytes are not
// UTF-8 text without NULs, which a PNG's iTXt chunk and an XMP packet written
// alone must be.
std::optional<std::vector<std::uint8_t>> packetAsWritten(std::span<const std::uint8_t> packet);


} // namespace xmpToolkit

// The value of one top-level XMP tag with everything below it: array items,
// language alternatives, structure fields and qualifiers, as the library holds
// them. Opaque; only an XMPPacketBuilder reads it.
class XMPValue {
public:
    struct Entry;
    struct Entries;
    explicit XMPValue(std::unique_ptr<const Entries> entries);
    ~XMPValue();
    XMPValue(const XMPValue&) = delete;
    XMPValue& operator=(const XMPValue&) = delete;

    // Same paths, types and texts.
    friend bool operator==(const XMPValue& a, const XMPValue& b);
    const Entries& entries() const noexcept { return *entries_; }

private:
    std::unique_ptr<const Entries> entries_;
};

// Builds an XMP packet tag by tag: the empty metadata to which namespaces are
// registered and tags set, then serialised.
class XMPPacketBuilder {
public:
    XMPPacketBuilder();
    ~XMPPacketBuilder();
    XMPPacketBuilder(const XMPPacketBuilder&) = delete;
    XMPPacketBuilder& operator=(const XMPPacketBuilder&) = delete;

    // Makes the namespace known under the prefix unless the toolkit knows it
    // already (then under its own prefix). False when it cannot be registered.
    bool registerNamespace(const std::string& namespaceURI, const std::string& prefix);
    // Sets the tag, value and all, at the top level of the packet; false when
    // its namespace is unknown or the toolkit refuses the value.
    bool setTag(const std::string& namespaceURI, const std::string& name, const XMPValue& value);
    // The packet with its wrapper; none when nothing was set or serialising fails.
    // The tags set are what a parse of the packet gives, and serve every later
    // parse of it in place of the toolkit's.
    std::optional<std::vector<std::uint8_t>> serialise() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace veltrane::platform
