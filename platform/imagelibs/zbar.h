// zbar's functions, bound at their first use (see CMakeLists.txt and platform/library_table.h).
#pragma once

#include <zbar.h>

#include "base/error.h"
#include "platform/library_table.h"

namespace zuvi::platform::imagelibs {

// Every zbar function the program calls.
#define ZUVI_ZBAR_FUNCTIONS(X)     \
  X(zbar_image_scanner_create)     \
  X(zbar_image_scanner_destroy)    \
  X(zbar_image_scanner_set_config) \
  X(zbar_image_create)             \
  X(zbar_image_destroy)            \
  X(zbar_image_set_format)         \
  X(zbar_image_set_size)           \
  X(zbar_image_set_data)           \
  X(zbar_scan_image)               \
  X(zbar_image_first_symbol)       \
  X(zbar_symbol_next)              \
  X(zbar_symbol_get_type)          \
  X(zbar_symbol_get_data)          \
  X(zbar_symbol_get_data_length)

#define ZUVI_ZBAR_MEMBER(fn) decltype(&::zbar::fn) fn = nullptr;
struct ZbarApi {
  ZUVI_LIBRARY_TABLE_WITH(ZUVI_ZBAR_FUNCTIONS, ZUVI_ZBAR_MEMBER)
};
#undef ZUVI_ZBAR_MEMBER

// The library's file name (zbar 0.10 onwards).
constexpr const char* ZbarLibraryName() { return "libzbar.so.0"; }

inline base::Result<const ZbarApi*> Zbar() { return BoundTable<ZbarApi>(ZbarLibraryName()); }

}  // namespace zuvi::platform::imagelibs
