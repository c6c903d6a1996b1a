// libtiff's functions, bound at their first use (see CMakeLists.txt and platform/library_table.h).
#pragma once

#include <tiffio.h>

#include "base/error.h"
#include "platform/library_table.h"

namespace zuvi::platform::imagelibs {

// Every libtiff function the program calls.
#define ZUVI_TIFF_FUNCTIONS(X)            \
  X(TIFFOpenOptionsAlloc)                 \
  X(TIFFOpenOptionsFree)                  \
  X(TIFFOpenOptionsSetErrorHandlerExtR)   \
  X(TIFFOpenOptionsSetWarningHandlerExtR) \
  X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
  X(TIFFClientOpenExt)                    \
  X(TIFFClose)                            \
  X(TIFFGetField)                         \
  X(TIFFGetFieldDefaulted)                \
  X(TIFFIsTiled)                          \
  X(TIFFTileSize)                         \
  X(TIFFComputeTile)                      \
  X(TIFFReadEncodedTile)                  \
  X(TIFFStripSize)                        \
  X(TIFFComputeStrip)                     \
  X(TIFFReadEncodedStrip)                 \
  X(TIFFRGBAImageOK)                      \
  X(TIFFReadRGBAImageOriented)

struct TiffApi {
  ZUVI_LIBRARY_TABLE(ZUVI_TIFF_FUNCTIONS)
};

// libtiff 4.5 began the library's sixth interface version (the open options above came with it).
static_assert(TIFFLIB_MAJOR_VERSION == 4 && TIFFLIB_MINOR_VERSION >= 5,
              "TiffLibraryName is that of libtiff 4.5 onwards");
constexpr const char* TiffLibraryName() { return "libtiff.so.6"; }

inline base::Result<const TiffApi*> Tiff() { return BoundTable<TiffApi>(TiffLibraryName()); }

}  // namespace zuvi::platform::imagelibs
