#include "platform/imagelibs/heif.h"

#include <string>

namespace zuvi::platform::imagelibs {

const char* HeifLibraryName() {
  static const std::string name = "libheif.so." + std::to_string(LIBHEIF_NUMERIC_VERSION >> 24);
  return name.c_str();
}

}  // namespace zuvi::platform::imagelibs
