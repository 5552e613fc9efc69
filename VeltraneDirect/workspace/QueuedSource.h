#pragma once
// One imported source of a window: its place in the queue, the file it came
// from (recognised by device and inode, so a second path to the same file is
// the same source), how far reading it has gone, and what planning knows of it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/publishing/FileIdentity.h"

namespace veltrane::direct {

struct QueuedSource {
    struct Status {
        enum class Kind {
            // Read, but planning cannot use it (several frames, an unsupported or undecodable format).
            unsupported,
            // Reading failed.
            failed,
            // Queued; reading has not finished.
            importing,
            ready,
        };

        Kind kind = Kind::importing;
        // The unsupported reason or the failure's message; empty for the other kinds.
        std::string text;

        static Status unsupported(std::string reason) { return {Kind::unsupported, std::move(reason)}; }
        static Status failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static Status importing() { return {Kind::importing, {}}; }
        static Status ready() { return {Kind::ready, {}}; }

        friend bool operator==(const Status&, const Status&) = default;
    };

    // "s" and the sequence number; never reused within a window.
    std::string id;
    std::int64_t sequence = 0;
    // The standardised path of the imported file.
    std::filesystem::path url;
    FileIdentity identity;
    Status status;
    // None until reading has succeeded.
    std::optional<SourceFacts> facts;
    // None until read, or when the size could not be read.
    std::optional<std::int64_t> fileSize;

    friend bool operator==(const QueuedSource&, const QueuedSource&) = default;
};

} // namespace veltrane::direct
