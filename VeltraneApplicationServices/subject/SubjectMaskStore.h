#pragma once
// The approved masks of one workspace, kept in memory as PNG and keyed by
// mask digest. A fetch reloads the PNG, proving the mask unchanged, except
// when the mask decoded last is asked for again. Shared by the main thread
// and conversions running in parallel; no lock is held while PNG is encoded
// or decoded.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneEngine/subject/SubjectMask.h"
#include "VeltraneEngine/subject/SubjectMaskProviding.h"

namespace veltrane {

class SubjectMaskStore final : public SubjectMaskProviding {
public:
    static constexpr std::string_view noLongerAvailableMessage =
        "The approved subject mask is no longer available. Review Background Removal for the image again.";

    struct Counters {
        // Calls of mask(for:).
        std::int64_t lookups = 0;
        // PNG reloads that succeeded.
        std::int64_t decodes = 0;
        friend bool operator==(const Counters&, const Counters&) = default;
    };

    SubjectMaskStore() = default;
    SubjectMaskStore(const SubjectMaskStore&) = delete;
    SubjectMaskStore& operator=(const SubjectMaskStore&) = delete;

    // Keeps the mask's PNG under its digest, replacing an entry of the same
    // digest, and returns its reference. The PNG's encoding error propagates
    // and nothing is stored.
    SubjectMaskReference store(const SubjectMask& mask, std::string sourceSHA256);
    // Forgets the digest's entry, and the last decoded mask when it has that
    // digest; every reference to the digest loses its mask.
    void discard(const SubjectMaskReference& reference);
    // The approved mask. Throws EngineError: invalidRequest with the
    // no-longer-available message (no entry, or an entry of another size), or
    // the reload's refusal when the PNG no longer gives the approved mask.
    SubjectMask mask(const SubjectMaskReference& reference) override;

    bool contains(const SubjectMaskReference& reference) const;
    Counters counters() const;

private:
    // Lets the tests damage a stored PNG, which nothing else can.
    friend class SubjectMaskStoreProbe;

    struct Entry {
        std::shared_ptr<const std::vector<std::uint8_t>> png;
        PixelSize size;
    };

    mutable std::mutex lock_;
    std::map<std::string, Entry> stored_;
    std::optional<SubjectMask> lastDecoded_;
    Counters counters_;
};

} // namespace veltrane
