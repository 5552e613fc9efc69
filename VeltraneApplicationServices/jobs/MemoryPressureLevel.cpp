/*
 * Writes a pressure level to JSON as its name and reads it back through the same name table.
 */
#include "VeltraneApplicationServices/jobs/MemoryPressureLevel.h"

#include <string>

namespace veltrane::memoryPressureLevel {

Json toJson(MemoryPressureLevel level) { return std::string(rawValue(level)); }

MemoryPressureLevel fromJson(const Json& value) { return memoryPressureLevelNames.read(value); }

} // namespace veltrane::memoryPressureLevel
