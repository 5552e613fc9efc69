#pragma once
// What the fuzz targets share: how a target reports a finding that is no crash,
// and the read of a versioned document that must read back as itself once
// written.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"

namespace veltrane::fuzzSupport {

// A broken promise that does not crash by itself: libFuzzer records the input.
[[noreturn]] inline void finding(const char* what)
{
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// Reads bytes as a Document's versioned form; one that reads is written and read
// again, and must come back equal. Engine errors are the expected refusals.
template <typename Document> void readsBack(std::string_view bytes)
{
    try {
        const auto envelope = VersionedEnvelope<Document>::decode(bytes, Document::documentKind,
                                                                  Document::schemaVersion.major);
        const std::string written = envelope.toJson().dump();
        const auto again = VersionedEnvelope<Document>::decode(written, Document::documentKind,
                                                               Document::schemaVersion.major);
        if (!(again == envelope))
            finding("a document, written again, reads otherwise");
    } catch (const EngineError&) {
    }
}

} // namespace veltrane::fuzzSupport
