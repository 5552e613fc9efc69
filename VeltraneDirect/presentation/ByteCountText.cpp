/*
 * Turns a byte count into display text by passing it unchanged to the platform's file-size
 * formatter.
 */
#include "VeltraneDirect/presentation/ByteCountText.h"

#include "Platform/system/ByteCountFormat.h"

namespace veltrane::direct {

std::string byteCountText(std::int64_t bytes) { return platform::byteCountFormat::file(bytes); }

} // namespace veltrane::direct
