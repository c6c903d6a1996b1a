#include "app/desktop/vadorir/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zuvi::vadorir {

void Fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void Fatal(std::string_view prefix, std::string_view name) {
  std::string m(prefix);
  m.append(name);
  Fatal(m);
}

}  // namespace zuvi::vadorir
