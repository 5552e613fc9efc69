/*
 * Computes SHA-256 digests of files and byte spans through the platform layer, and translates file
 * failures into the engine's error categories.
 */
#include "VeltraneApplicationServices/publishing/FileDigest.h"

#include <cerrno>

#include "Platform/system/RegularFile.h"
#include "Platform/system/Sha256.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

std::string fileDigest::sha256(const std::filesystem::path& fileURL)
{
    using platform::RegularFile;
    try {
        return RegularFile::sha256Of(fileURL);
    } catch (const RegularFile::Failure& failure) {
        // The errno decides only when opening failed; a read that fails later is reported as
        // invalid input, even with EACCES.
        if (failure.reason() == RegularFile::Failure::Reason::cannotOpen &&
            (failure.errnoValue() == EACCES || failure.errnoValue() == EPERM))
            throw EngineError(EngineError::Category::permissionDenied, std::string(permissionDenied));
        throw EngineError(EngineError::Category::invalidInput, std::string(cannotRead));
    }
}

std::string fileDigest::sha256(std::span<const std::uint8_t> bytes) { return platform::Sha256::hex(bytes); }

} // namespace veltrane
