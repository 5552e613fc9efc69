// Arbitrary bytes as a stored bookmark blob: read, written back (the blob has
// one form, so a blob that reads must be written back byte for byte), and
// resolved against this machine's folders, which only looks. Engine errors are
// expected; anything else is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "VeltraneApplicationServices/jobs/SecurityScopedBookmark.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrane;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto contents = securityScopedBookmark::decode(bytes);
    if (contents) {
        const std::vector<std::uint8_t> written = securityScopedBookmark::encode(*contents);
        if (!std::equal(written.begin(), written.end(), bytes.begin(), bytes.end()))
            fuzzSupport::finding("a bookmark that reads is written back otherwise");
    }
    try {
        (void)securityScopedBookmark::resolve(bytes);
        if (!contents)
            fuzzSupport::finding("a blob that does not read resolves");
    } catch (const EngineError&) {
    }
    return 0;
}
