#pragma once
// What the fuzz targets share: the depth of nesting a JSON input may reach, how
// a target reports a finding that is no crash, and the read of a versioned
// document that must read back as itself once written.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"

namespace veltrane::fuzzSupport {

// Arrays and objects nested deeper than this are left out of the document
// targets: the recipe migrations copy a payload recursively, and their own
// depth limit is mended apart from this fuzzing.
inline constexpr std::size_t nestingLimit = 64;

// Counts brackets outside strings; a malformed text only errs towards refusing.
[[nodiscard]] inline bool withinNesting(std::string_view text, std::size_t limit = nestingLimit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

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
