#pragma once
// libheif, loaded on first use rather than linked: the library brings x265, aom,
// dav1d and libde265 with it, which every process start would otherwise pay for
// even when no HEIF file is ever opened. Only the headers are used at build time.
//
//     const HeifLibrary* heif = HeifLibrary::load();
//     if (!heif) … // as if no HEIF decoder were installed
//     heif->heif_context_alloc();

#include <libheif/heif.h>

namespace veltrane::platform {

// Every libheif function the platform code calls, each named once.
#define VELTRANE_HEIF_FUNCTIONS(X)                       \
    X(heif_init)                                         \
    X(heif_have_decoder_for_format)                      \
    X(heif_context_alloc)                                \
    X(heif_context_free)                                 \
    X(heif_context_read_from_memory_without_copy)        \
    X(heif_context_get_number_of_top_level_images)       \
    X(heif_context_get_primary_image_handle)             \
    X(heif_image_handle_release)                         \
    X(heif_image_handle_get_width)                       \
    X(heif_image_handle_get_height)                      \
    X(heif_image_handle_get_luma_bits_per_pixel)         \
    X(heif_image_handle_has_alpha_channel)               \
    X(heif_image_handle_is_premultiplied_alpha)          \
    X(heif_image_handle_get_color_profile_type)          \
    X(heif_image_handle_get_raw_color_profile_size)      \
    X(heif_image_handle_get_raw_color_profile)           \
    X(heif_image_handle_get_nclx_color_profile)          \
    X(heif_nclx_color_profile_free)                      \
    X(heif_image_handle_get_number_of_metadata_blocks)   \
    X(heif_image_handle_get_list_of_metadata_block_IDs)  \
    X(heif_image_handle_get_metadata_type)               \
    X(heif_image_handle_get_metadata_content_type)       \
    X(heif_image_handle_get_metadata_size)               \
    X(heif_image_handle_get_metadata)                    \
    X(heif_image_handle_get_number_of_auxiliary_images)  \
    X(heif_image_handle_get_list_of_auxiliary_image_IDs) \
    X(heif_image_handle_get_auxiliary_image_handle)      \
    X(heif_image_handle_get_auxiliary_type)              \
    X(heif_image_handle_free_auxiliary_types)            \
    X(heif_decoding_options_alloc)                       \
    X(heif_decoding_options_free)                        \
    X(heif_decode_image)                                 \
    X(heif_image_release)                                \
    X(heif_image_get_width)                              \
    X(heif_image_get_height)                             \
    X(heif_image_get_plane_readonly)                     \
    X(heif_image_get_bits_per_pixel_range)

struct HeifLibrary {
#define VELTRANE_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
    VELTRANE_HEIF_FUNCTIONS(VELTRANE_HEIF_MEMBER)
#undef VELTRANE_HEIF_MEMBER

    // The table, loaded and initialised (heif_init) once for the process on the
    // first call from any thread; null when libheif or any function above is
    // missing, which callers treat as having no HEIF decoder.
    static const HeifLibrary* load() noexcept;
};

} // namespace veltrane::platform
