#pragma once
// libheif and libde265, bound on first use rather than linked: with the codecs
// libheif loads in turn (x265, aom, dav1d) they cost every launch tens of
// thousands of relocations and libheif's initialiser, and only a HEIF source
// needs them. Each member is the library's function of the same name.

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

// Every function the HEIF source and its HEVC decoder call.
#define VELTRANE_HEIF_LIBRARY_FUNCTIONS(bind)                                                                          \
    bind(heif_init) bind(heif_register_decoder_plugin) bind(heif_context_alloc) bind(heif_context_free)                \
        bind(heif_context_set_max_decoding_threads) bind(heif_context_read_from_memory_without_copy) bind(             \
            heif_context_get_number_of_top_level_images) bind(heif_context_get_primary_image_handle)                   \
            bind(heif_image_handle_release) bind(heif_image_handle_has_alpha_channel) bind(                            \
                heif_image_handle_is_premultiplied_alpha) bind(heif_image_handle_get_width)                            \
                bind(heif_image_handle_get_height) bind(heif_image_handle_get_luma_bits_per_pixel) bind(               \
                    heif_image_handle_get_color_profile_type) bind(heif_image_handle_get_raw_color_profile_size)       \
                    bind(heif_image_handle_get_raw_color_profile) bind(heif_image_handle_get_nclx_color_profile)       \
                        bind(heif_nclx_color_profile_free) bind(heif_image_handle_get_number_of_metadata_blocks)       \
                            bind(heif_image_handle_get_list_of_metadata_block_IDs) bind(                               \
                                heif_image_handle_get_metadata_type) bind(heif_image_handle_get_metadata_content_type) \
                                bind(heif_image_handle_get_metadata_size) bind(heif_image_handle_get_metadata)         \
                                    bind(heif_image_handle_get_number_of_auxiliary_images)                             \
                                        bind(heif_image_handle_get_list_of_auxiliary_image_IDs)                        \
                                            bind(heif_image_handle_get_auxiliary_image_handle)                         \
                                                bind(heif_image_handle_get_auxiliary_type)                             \
                                                    bind(heif_image_handle_free_auxiliary_types) bind(                 \
                                                        heif_decoding_options_alloc) bind(heif_decoding_options_free)  \
                                                        bind(heif_decode_image) bind(heif_image_create)                \
                                                            bind(heif_image_release) bind(heif_image_add_plane)        \
                                                                bind(heif_image_get_width) bind(heif_image_get_height) \
                                                                    bind(heif_image_get_plane)                         \
                                                                        bind(heif_image_get_plane_readonly)            \
                                                                            bind(heif_image_get_bits_per_pixel_range)

#define VELTRANE_DE265_LIBRARY_FUNCTIONS(bind)                                                                      \
    bind(de265_new_decoder) bind(de265_free_decoder) bind(de265_push_NAL) bind(de265_flush_data) bind(de265_decode) \
        bind(de265_isOK) bind(de265_get_warning) bind(de265_get_error_text) bind(de265_get_next_picture)            \
            bind(de265_get_chroma_format) bind(de265_get_image_width) bind(de265_get_image_height)                  \
                bind(de265_get_bits_per_pixel) bind(de265_get_image_plane)

namespace veltrane::platform {

struct HeifLibrary {
#define VELTRANE_HEIF_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
    VELTRANE_HEIF_LIBRARY_FUNCTIONS(VELTRANE_HEIF_LIBRARY_MEMBER)
    VELTRANE_DE265_LIBRARY_FUNCTIONS(VELTRANE_HEIF_LIBRARY_MEMBER)
#undef VELTRANE_HEIF_LIBRARY_MEMBER

    // Both libraries, loaded once for the process. Throws unsupported (the
    // file cannot be read here) when either, or one of its functions, is missing.
    static const HeifLibrary& loaded();
};

} // namespace veltrane::platform
