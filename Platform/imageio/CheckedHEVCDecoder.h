#pragma once
// The HEVC decoder libheif uses for every HEIC picture: libde265, as libheif's own
// plugin drives it, but a stream libde265 warns about is refused. libheif's plugin
// ignores libde265's warnings even when decoding strictly, so a picture with a few
// flipped bits decodes to green blocks without a word; here it is a decoding error,
// which the HEIF decoder reports as corrupt data.

struct heif_decoder_plugin;

namespace veltrane::platform {

namespace checkedHEVCDecoder {

// The plugin, with a priority above libheif's own HEVC decoder.
const heif_decoder_plugin& plugin();
// Registers the plugin with libheif; called once, after heif_init.
void registerWithLibheif();

} // namespace checkedHEVCDecoder

} // namespace veltrane::platform
