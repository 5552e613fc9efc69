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
            // Read, then moved or deleted from its path: nothing can be made of it.
            missing,
        };

        Kind kind = Kind::importing;
        // The unsupported reason, the failure's message or why the file is missing;
        // empty for the other kinds.
        std::string text;

        static Status unsupported(std::string reason) { return {Kind::unsupported, std::move(reason)}; }
        static Status failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static Status importing() { return {Kind::importing, {}}; }
        static Status ready() { return {Kind::ready, {}}; }
        static Status missing(std::string reason) { return {Kind::missing, std::move(reason)}; }

        friend bool operator==(const Status&, const Status&) = default;
    };

    // "s" and the sequence number; never reused within a window.
    std::string id;
    std::int64_t sequence = 0;
    // The standardised path of the imported file.
    std::filesystem::path url;
    FileIdentity identity;
    Status status;
    // None until reading has succeeded, and again once the file is found
    // damaged or missing: planning then has nothing of it.
    std::optional<SourceFacts> facts;
    // None until read, or when the size could not be read.
    std::optional<std::int64_t> fileSize;
    // The inspection's sentence on an embedded colour profile that the colours
    // are not read with (damaged, or not of the image's colour model), which no
    // output carries; none when the file has no such profile.
    std::optional<std::string> profileWarning;

    friend bool operator==(const QueuedSource&, const QueuedSource&) = default;
};

} // namespace veltrane::direct
