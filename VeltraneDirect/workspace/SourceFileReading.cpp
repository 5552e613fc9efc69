/*
 * Reads a whole source file into memory with its status, turning the platform reader's failure
 * into an engine error.
 */
#include "VeltraneDirect/workspace/SourceFileReading.h"

#include <string>

#include "Platform/system/RegularFile.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::direct {

RegularFileContents readRegularFile(const std::filesystem::path& path)
{
    try {
        platform::RegularFile::Contents contents = platform::RegularFile::readWhole(path);
        return RegularFileContents{std::move(contents.bytes), contents.status};
    } catch (const platform::RegularFile::Failure&) {
        // The failure's own details are dropped for one fixed message; other exceptions pass
        // through.
        throw EngineError(EngineError::Category::invalidInput, std::string(fileNotReadMessage));
    }
}

} // namespace veltrane::direct
