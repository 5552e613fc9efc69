#pragma once
// The HEVC decoder libheif uses for every HEIC picture: libde265, as libheif's own
// plugin drives it, but a stream libde265 warns about is refused. libheif's plugin
// ignores libde265's warnings even when decoding strictly, so a picture with a few
// flipped bits decodes to green blocks without a word; here it is a decoding error,
// which the HEIF decoder reports as corrupt data.

#include <functional>
#include <memory>

struct heif_decoder_plugin;

namespace veltrane::platform {

namespace checkedHEVCDecoder {

// One picture's decode on this thread, which the HEVC decodes libheif makes for
// it on the same thread share while the session lives (the innermost session
// of the thread, when they nest). Each asks the poll first: one that throws
// ends the decode as a decoding error, and rethrowIfPending throws it again.
// A grid may name one tile many times: a tile whose coded bytes were decoded
// already in the session is copied from that picture, not decoded again.
class Session {
public:
    explicit Session(std::function<void()> poll);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Throws what the poll threw, if it threw.
    void rethrowIfPending() const;

    struct State;

private:
    std::unique_ptr<State> state_;
    State* outerState_ = nullptr;
};

// The plugin, with a priority above libheif's own HEVC decoder.
const heif_decoder_plugin& plugin();
// Registers the plugin with libheif; called once, after heif_init.
void registerWithLibheif();

} // namespace checkedHEVCDecoder

} // namespace veltrane::platform
