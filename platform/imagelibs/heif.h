// libheif's functions, bound at their first use (see CMakeLists.txt and platform/library_table.h).
#pragma once

#include <libheif/heif.h>

#include "base/error.h"
#include "platform/library_table.h"

namespace zuvi::platform::imagelibs {

// Every libheif function the program calls.
#define ZUVI_HEIF_FUNCTIONS(X)                  \
  X(heif_init)                                  \
  X(heif_context_alloc)                         \
  X(heif_context_free)                          \
  X(heif_context_set_max_decoding_threads)      \
  X(heif_context_set_maximum_image_size_limit)  \
  X(heif_context_read_from_memory_without_copy) \
  X(heif_context_read_from_reader)              \
  X(heif_context_get_primary_image_handle)      \
  X(heif_image_handle_get_width)                \
  X(heif_image_handle_get_height)               \
  X(heif_image_handle_has_alpha_channel)        \
  X(heif_image_handle_is_premultiplied_alpha)   \
  X(heif_image_handle_release)                  \
  X(heif_decoding_options_alloc)                \
  X(heif_decoding_options_free)                 \
  X(heif_decode_image)                          \
  X(heif_image_get_width)                       \
  X(heif_image_get_height)                      \
  X(heif_image_get_plane_readonly)              \
  X(heif_image_release)

struct HeifApi {
  ZUVI_LIBRARY_TABLE(ZUVI_HEIF_FUNCTIONS)
};

// The library's file name, of the version whose header the program was built with.
const char* HeifLibraryName();

inline base::Result<const HeifApi*> Heif() { return BoundTable<HeifApi>(HeifLibraryName()); }

}  // namespace zuvi::platform::imagelibs
