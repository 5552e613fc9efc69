/*
 * Holds approved masks as PNG bytes in a map under their digest, with the mask decoded last kept
 * beside it as a one-entry cache. One mutex guards the map, the cache and the counters. mask()
 * takes it in separate short stretches around the decoding, so the state can change between them
 * and has to be checked again before the cache is written.
 */
#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"

#include "VeltraneEngine/subject/SubjectIsolation.h"

namespace veltrane {

SubjectMaskReference SubjectMaskStore::store(const SubjectMask& mask, std::string sourceSHA256)
{
    auto png = std::make_shared<const std::vector<std::uint8_t>>(mask.pngData());
    {
        const std::lock_guard guard(lock_);
        // The source digest goes only into the reference, so sources with equal masks share one
        // entry, and discarding through either reference removes it for both.
        stored_[mask.sha256()] = Entry{std::move(png), mask.size()};
    }
    return mask.reference(std::move(sourceSHA256));
}

void SubjectMaskStore::discard(const SubjectMaskReference& reference)
{
    const std::lock_guard guard(lock_);
    stored_.erase(reference.maskSHA256);
    if (lastDecoded_ && lastDecoded_->sha256() == reference.maskSHA256)
        lastDecoded_.reset();
}

SubjectMask SubjectMaskStore::mask(const SubjectMaskReference& reference)
{
    // The copy shares ownership of the PNG, so a discard on another thread cannot free the bytes
    // while they are decoded below.
    std::optional<Entry> entry;
    {
        const std::lock_guard guard(lock_);
        // Counted before the search, so cache hits and failed fetches are included.
        ++counters_.lookups;
        if (const auto found = stored_.find(reference.maskSHA256); found != stored_.end())
            entry = found->second;
    }
    std::optional<SubjectMask> last;
    {
        const std::lock_guard guard(lock_);
        last = lastDecoded_;
    }
    // The size was compared when this mask was decoded.
    if (last && last->sha256() == reference.maskSHA256)
        return *last;
    if (!entry || entry->size != reference.size)
        throw subjectIsolation::refusalError(IsolationRefusal::invalidMask, std::string(noLongerAvailableMessage));
    SubjectMask reloaded = SubjectMask::fromPNG(*entry->png, entry->size, reference.maskSHA256);
    {
        const std::lock_guard guard(lock_);
        ++counters_.decodes;
        // A discard while the PNG was being read must not leave the mask behind.
        if (stored_.contains(reference.maskSHA256))
            lastDecoded_ = reloaded;
    }
    return reloaded;
}

bool SubjectMaskStore::contains(const SubjectMaskReference& reference) const
{
    const std::lock_guard guard(lock_);
    return stored_.contains(reference.maskSHA256);
}

SubjectMaskStore::Counters SubjectMaskStore::counters() const
{
    const std::lock_guard guard(lock_);
    return counters_;
}

} // namespace veltrane
