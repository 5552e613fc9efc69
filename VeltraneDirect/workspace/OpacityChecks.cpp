/*
 * Reads the pixels of sources whose outputs are blocked for possible transparency and reports the
 * fully opaque ones. checkBlocked picks the sources and hands each read to a worker; the worker
 * posts its answer to the main queue, where ended records it and calls opaque_. checked_ and
 * running_ are touched only on the main thread, so they need no lock.
 */
#include "VeltraneDirect/workspace/OpacityChecks.h"

#include <utility>

#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/SourceOpacity.h"

namespace veltrane::direct {

namespace {

// Whether the file, still the one fingerprinted, is fully opaque; false when
// it cannot be told. Runs on a worker.
bool readOpaque(const std::filesystem::path& path, const std::string& fingerprint)
{
    // Nothing may be thrown past here: the worker would then post no answer, and ended would
    // neither lower running_ nor settle the entry.
    try {
        const ResourceLimits limits = ResourceLimits::defaults();
        platform::SharedBytes bytes = sourceStage::readUnchanged(FileURL::fromPath(path), fingerprint, limits);
        const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
        return sourceOpacity::everyPixelOpaque(decoder, std::move(bytes), path.filename().string(), limits);
    } catch (...) {
        // Changed, gone, unreadable or too large: the plan keeps its caution.
        return false;
    }
}

} // namespace

OpacityChecks::OpacityChecks(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> workers, Opaque opaque)
    : mainQueue_(std::move(mainQueue)), workers_(std::move(workers)), opaque_(std::move(opaque))
{
}

std::shared_ptr<OpacityChecks> OpacityChecks::make(std::shared_ptr<MainQueue> mainQueue,
                                                   std::shared_ptr<WorkerPool> workers, Opaque opaque)
{
    // make_shared cannot reach the private constructor; a shared_ptr must own the object for
    // weak_from_this to work.
    return std::shared_ptr<OpacityChecks>(new OpacityChecks(std::move(mainQueue), std::move(workers), std::move(opaque)));
}

void OpacityChecks::checkBlocked(const PlanIndex& plan, const std::vector<QueuedSource>& sources)
{
    for (const QueuedSource& source : sources) {
        if (!source.facts || !source.facts->mayBeTransparent())
            continue;
        if (const PlanIndex::Source* outputs = plan.find(source.id); !outputs || !outputs->anyBlockedForTransparency)
            continue;
        const std::string fingerprint = source.facts->fingerprint.value_or(std::string());
        const auto found = checked_.find(source.id);
        if (found != checked_.end() && found->second.fingerprint == fingerprint) {
            // Read again since it was found opaque: the finding still holds for these bytes.
            if (found->second.opaque == true)
                mainQueue_->post([checks = weak_from_this(), id = source.id, fingerprint] {
                    if (const auto held = checks.lock())
                        held->opaque_(id, fingerprint);
                });
            continue;
        }
        // Entered before the work is submitted, so that a second call meanwhile finds it and
        // starts no other read. Replacing an older fingerprint makes ended drop that check's
        // answer.
        checked_.insert_or_assign(source.id, Checked{fingerprint, std::nullopt});
        ++running_;
        // Holds the checks weakly, so that a waiting read does not keep them alive, but the queue
        // strongly, so that the answer can still be posted.
        workers_->submit([checks = weak_from_this(), queue = mainQueue_, id = source.id, path = source.url,
                          fingerprint] {
            const bool opaque = readOpaque(path, fingerprint);
            queue->post([checks, id, fingerprint, opaque] {
                if (const auto held = checks.lock())
                    held->ended(id, fingerprint, opaque);
            });
        });
    }
}

void OpacityChecks::ended(const std::string& sourceID, const std::string& fingerprint, bool opaque)
{
    // Lowered for an overtaken check too, since each submission raised it: when B replaces A while
    // A runs, running_ is 2, and A's answer brings it to 1 before being dropped.
    --running_;
    const auto found = checked_.find(sourceID);
    // A newer check of other bytes has taken its place.
    if (found == checked_.end() || found->second.fingerprint != fingerprint)
        return;
    found->second.opaque = opaque;
    if (opaque)
        opaque_(sourceID, fingerprint);
}

} // namespace veltrane::direct
