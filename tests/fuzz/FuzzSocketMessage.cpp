// Arbitrary bytes as a message on the single-instance socket: read into paths,
// and a message that reads written again from its paths, which must read back
// as the same paths. Any crash or sanitizer report is a finding.

#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "VeltraneDirect/platform/SingleInstance.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using veltrane::direct::SingleInstance;
    // The socket drops a longer message unread.
    if (size > SingleInstance::maximumMessageBytes)
        return 0;
    const QByteArray message(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto paths = SingleInstance::decode(message);
    if (paths && SingleInstance::decode(SingleInstance::encode(*paths)) != paths)
        veltrane::fuzzSupport::finding("a message's paths, written again, read otherwise");
    return 0;
}
