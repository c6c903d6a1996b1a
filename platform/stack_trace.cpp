#include "platform/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>

namespace zuvi::platform {

std::string CallStackText(size_t max_bytes) {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; names != nullptr && i < n && out.size() < max_bytes; ++i) {
    if (i > 0) out += '\n';
    out += names[i];
  }
  std::free(names);
  if (out.size() > max_bytes) out.resize(max_bytes);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

}  // namespace zuvi::platform
