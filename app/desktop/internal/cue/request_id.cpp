#include "app/desktop/internal/cue/request_id.h"

#include <sodium.h>

#include <cstdint>

namespace zuvi::cue {

std::string NewRequestID(std::string_view prefix) {
  uint8_t bytes[12];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(prefix);
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace zuvi::cue
