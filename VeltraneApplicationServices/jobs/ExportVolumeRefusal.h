#pragma once
// Whether a folder's volume is one Veltrane will export to, in the words the
// user reads: outputs are published only where exclusive creation, no-replace
// rename and hard links are known to hold. Importing from such a volume is fine.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VeltraneApplicationServices/publishing/OutputPublisher.h"

namespace veltrane {

inline constexpr std::string_view volumeNotExaminedMessage =
    "Veltrane could not examine the volume this folder is on. Choose another folder.";

// The words naming a volume type inside the refusal: "a FAT", "an SMB network",
// or the article a and the type between typographic quotation marks.
std::string volumeKindPhrase(std::string_view volumeType);

// The refusal of the folder's volume, or nothing when export there is accepted.
std::optional<std::string> exportVolumeRefusal(const std::filesystem::path& folderURL,
                                               const OutputPublisher& publisher = OutputPublisher());

} // namespace veltrane
