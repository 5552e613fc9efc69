/*
 * Turns the volume format that the publisher reports for a folder into either no refusal or a full
 * message for the user. The phrase table only words that message: acceptance rests on the
 * publisher's own set of supported types, so adding a row here does not open a volume to export.
 */
#include "VeltraneApplicationServices/jobs/ExportVolumeRefusal.h"

#include <array>
#include <utility>

namespace veltrane {

namespace {

// Types by their names in the kernel's mount table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> volumeKindPhrases{{
    {"exfat", "an exFAT"},
    {"vfat", "a FAT"},
    {"msdos", "a FAT"},
    {"cifs", "an SMB network"},
    {"smb3", "an SMB network"},
    {"smbfs", "an SMB network"},
    {"nfs", "an NFS network"},
    {"nfs4", "an NFS network"},
    {"davfs", "a WebDAV network"},
    {"fuse.davfs", "a WebDAV network"},
    {"afpfs", "an AFP network"},
}};

} // namespace

std::string volumeKindPhrase(std::string_view volumeType)
{
    for (const auto& [type, phrase] : volumeKindPhrases)
        if (type == volumeType)
            return std::string(phrase);
    // A type outside the table keeps its raw name, so "xyz" is shown as a “xyz”.
    return "a “" + std::string(volumeType) + "”";
}

std::optional<std::string> exportVolumeRefusal(const std::filesystem::path& folderURL, const OutputPublisher& publisher)
{
    const std::optional<std::string> volumeType = publisher.volumeFormat(folderURL);
    // Without a known format the folder is refused, and the dereferences below rely on this
    // return.
    if (!volumeType)
        return std::string(volumeNotExaminedMessage);
    if (OutputPublisher::supportedVolumeTypes().contains(*volumeType))
        return std::nullopt;
    return "Veltrane cannot export to this folder yet. It is on " + volumeKindPhrase(*volumeType) +
           " volume, and Veltrane’s safe publishing has so far been validated only on local Linux file systems. " +
           std::string(OutputPublisher::supportedVolumeAdvice) + " Images on this volume can still be imported.";
}

} // namespace veltrane
