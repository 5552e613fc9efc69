#pragma once
// The application's encoders, listed once: the engine's standard JPEG and PNG
// encoders, then the bundled WebP encoder. The window and every bench command
// convert with this list; adding an encoder is one line here.

#include "VeltraneEngine/encoding/CodecRegistry.h"

namespace veltrane::applicationCodecs {

// Built once, read-only after.
const CodecRegistry& registry();

} // namespace veltrane::applicationCodecs
