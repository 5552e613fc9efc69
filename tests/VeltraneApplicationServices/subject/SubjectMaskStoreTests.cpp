/*
 * Checks the store that keeps approved subject masks as PNG data and hands them back by reference.
 * A mask goes in through store, which returns the reference that mask, contains and discard take.
 * A fetch either reuses the last decoded mask or reloads the stored PNG, and the counters, lookups
 * first and decodes second, show which path was taken. The tests cover that reuse, the refusals,
 * discarding, damaged data and use from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

// Reaches into the store's own map to damage an entry, which the calls used elsewhere in these
// tests cannot do.
class SubjectMaskStoreProbe {
public:
    // The digest must already be stored, as at throws for an unknown key. A new vector is put in
    // place instead of changing the old bytes, so a holder of the earlier pointer still reads
    // unchanged data.
    static void replacePNG(SubjectMaskStore& store, const std::string& digest, std::vector<std::uint8_t> png)
    {
        const std::lock_guard guard(store.lock_);
        store.stored_.at(digest).png = std::make_shared<const std::vector<std::uint8_t>>(std::move(png));
    }
};

} // namespace veltrane

using namespace veltrane;
using Counters = SubjectMaskStore::Counters;

namespace {

// Fills the mask with a repeatable pattern that wraps at 256: with seed 1 the bytes run 1, 32, 63,
// and byte 9 is 280 - 256 = 24. Masks of one size with different seeds differ in every byte, and
// so have different digests.
SubjectMask maskOf(std::int64_t width, std::int64_t height, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return SubjectMask({width, height}, bytes);
}

EngineError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    return EngineError(EngineError::Category::internalFailure, "nothing was thrown");
}

// One error serves a wrong size, an unknown digest and a discarded mask alike.
const EngineError noLongerAvailable(EngineError::Category::invalidRequest,
                                    "The approved subject mask is no longer available. Review Background Removal "
                                    "for the image again.",
                                    {{"issue", "isolation"}, {"refusal", "invalidMask"}});

} // namespace

TEST(SubjectMaskStore, AFetchReloadsOnceAndThenReusesTheLastDecodedMask)
{
    SubjectMaskStore store;
    const SubjectMask mask = maskOf(9, 7, 1);
    const SubjectMaskReference reference = store.store(mask, "source");
    EXPECT_EQ(reference, (SubjectMaskReference{mask.sha256(), {9, 7}, "source"}));
    EXPECT_TRUE(store.contains(reference));
    // Neither store nor contains counts as a lookup, and storing does not make the mask the last
    // decoded one: the first fetch below still has to decode.
    EXPECT_EQ(store.counters(), (Counters{0, 0}));

    EXPECT_EQ(store.mask(reference), mask);
    EXPECT_EQ(store.counters(), (Counters{1, 1}));
    EXPECT_EQ(store.mask(reference), mask);
    EXPECT_EQ(store.counters(), (Counters{2, 1}));

    // The last decoded mask is found by digest alone, whatever size the reference states.
    SubjectMaskReference otherSize = reference;
    otherSize.size = {7, 9};
    EXPECT_EQ(store.mask(otherSize), mask);
    EXPECT_EQ(store.counters(), (Counters{3, 1}));
}

TEST(SubjectMaskStore, AnEntryOfAnotherSizeOrNoEntryIsNoLongerAvailable)
{
    SubjectMaskStore store;
    const SubjectMask first = maskOf(9, 7, 1), second = maskOf(4, 4, 2);
    const SubjectMaskReference a = store.store(first, "a"), b = store.store(second, "b");
    SubjectMaskReference otherSize = a;
    // Nothing has been decoded yet, so the fetch gets as far as the entry, whose 9 by 7 does not
    // match. The lookup is counted although it is refused.
    otherSize.size = {9, 8};
    EXPECT_EQ(errorOf([&] { store.mask(otherSize); }), noLongerAvailable);
    EXPECT_EQ(store.counters(), (Counters{1, 0}));

    SubjectMaskReference unknown = a;
    unknown.maskSHA256 = std::string(64, '0');
    EXPECT_EQ(errorOf([&] { store.mask(unknown); }), noLongerAvailable);
    EXPECT_FALSE(store.contains(unknown));

    // Alternating between two masks reloads on every switch.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(store.mask(a), first);
        EXPECT_EQ(store.mask(b), second);
    }
    // Two refused lookups and six good ones make 8; each of the six switched masks and had to
    // decode.
    EXPECT_EQ(store.counters(), (Counters{8, 6}));
}

TEST(SubjectMaskStore, DiscardForgetsTheEntryAndTheLastDecodedMask)
{
    SubjectMaskStore store;
    const SubjectMask mask = maskOf(5, 5, 3);
    const SubjectMaskReference reference = store.store(mask, "source");
    // Entries are keyed by the mask's digest, so both references lead to one entry and discarding
    // through either removes it for both.
    const SubjectMaskReference sameMaskOtherSource = store.store(mask, "other");
    EXPECT_EQ(store.mask(reference), mask);
    store.discard(reference);
    EXPECT_FALSE(store.contains(sameMaskOtherSource));
    // This mask was the last one decoded, so the fetch would still succeed if discard removed only
    // the entry.
    EXPECT_EQ(errorOf([&] { store.mask(reference); }), noLongerAvailable);
    EXPECT_EQ(errorOf([&] { store.mask(sameMaskOtherSource); }), noLongerAvailable);
    store.discard(reference); // nothing left to discard

    // Storing again makes it available again.
    EXPECT_EQ(store.store(mask, "source"), reference);
    EXPECT_EQ(store.mask(reference), mask);
}

TEST(SubjectMaskStore, AFailedReloadChangesNeitherTheDecodesNorTheLastDecodedMask)
{
    SubjectMaskStore store;
    // Both are 6 by 6, so when one PNG replaces the other the size check passes and only the
    // digest can show the change.
    const SubjectMask kept = maskOf(6, 6, 4), damaged = maskOf(6, 6, 5);
    const SubjectMaskReference keptReference = store.store(kept, "s");
    const SubjectMaskReference damagedReference = store.store(damaged, "s");
    EXPECT_EQ(store.mask(keptReference), kept);
    ASSERT_EQ(store.counters(), (Counters{1, 1}));

    // Another mask's PNG under the damaged digest: the reload proves it changed.
    SubjectMaskStoreProbe::replacePNG(store, damaged.sha256(), kept.pngData());
    EXPECT_EQ(errorOf([&] { store.mask(damagedReference); }).message(),
              "The stored subject mask has changed since it was approved.");
    SubjectMaskStoreProbe::replacePNG(store, damaged.sha256(), {1, 2, 3});
    EXPECT_EQ(errorOf([&] { store.mask(damagedReference); }).message(),
              "The stored subject mask does not match the image size.");
    // One good lookup and two failed ones: a failed reload counts as a lookup but not as a decode.
    EXPECT_EQ(store.counters(), (Counters{3, 1}));
    // Still the last decoded one: no reload.
    EXPECT_EQ(store.mask(keptReference), kept);
    EXPECT_EQ(store.counters(), (Counters{4, 1}));
}

TEST(SubjectMaskStore, ParallelFetchesWhileAnotherThreadStoresAndDiscards)
{
    SubjectMaskStore store;
    const SubjectMask first = maskOf(64, 48, 6), second = maskOf(64, 48, 7), churn = maskOf(32, 32, 8);
    const SubjectMaskReference a = store.store(first, "a"), b = store.store(second, "b");
    std::atomic<bool> wrong{false};
    std::atomic<int> finished{0};
    {
        // The threads join when this block ends, before the results are read. The changer is
        // declared last and so joined first, while the fetchers it waits for are still able to
        // finish.
        std::vector<std::jthread> fetchers;
        for (int t = 0; t < 8; ++t)
            fetchers.emplace_back([&, t] {
                for (int i = 0; i < 60; ++i) {
                    // Even and odd threads want different masks at the same step, which keeps
                    // replacing the last decoded one under the others.
                    const SubjectMaskReference& wanted = (i + t) % 2 == 0 ? a : b;
                    if (store.mask(wanted).sha256() != wanted.maskSHA256)
                        wrong = true;
                }
                ++finished;
            });
        std::jthread changer([&] {
            while (finished < 8) {
                // This mask has a digest of its own and only this thread discards it, so the fetch
                // below finds it and the fetchers' entries stay.
                const SubjectMaskReference reference = store.store(churn, "c");
                (void)store.contains(reference);
                (void)store.mask(reference);
                store.discard(reference);
            }
        });
    }
    EXPECT_FALSE(wrong);
    // The fetchers make 8 × 60 = 480 lookups; the changer adds a number that depends on timing.
    EXPECT_GE(store.counters().lookups, 480);
}
