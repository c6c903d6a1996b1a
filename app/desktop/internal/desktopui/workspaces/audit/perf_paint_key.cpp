#include "app/desktop/internal/desktopui/workspaces/audit/perf_paint_key.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zuvi::desktopui::audit {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

}  // namespace

PerfPaintKey& PerfPaintKey::Add(uint64_t v) {
  h_ ^= std::rotl(v * kPrime2, 31) * kPrime1;
  h_ = std::rotl(h_, 27) * kPrime1 + 0x85EBCA77C2B2AE63ull;
  return *this;
}

PerfPaintKey& PerfPaintKey::Add(double v) { return Add(std::bit_cast<uint64_t>(v)); }

PerfPaintKey& PerfPaintKey::Add(gui::Color c) {
  return Add(uint64_t{c.r} << 24 | uint64_t{c.g} << 16 | uint64_t{c.b} << 8 | uint64_t{c.a});
}

PerfPaintKey& PerfPaintKey::Add(std::string_view s) {
  Add(static_cast<uint64_t>(s.size()));
  for (size_t i = 0; i < s.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, s.data() + i, std::min<size_t>(8, s.size() - i));
    Add(word);
  }
  return *this;
}

PerfPaintKey& PerfPaintKey::Add(std::span<const double> values) {
  Add(static_cast<uint64_t>(values.size()));
  for (double v : values) Add(v);
  return *this;
}

PerfPaintKey& PerfPaintKey::Add(std::span<const int64_t> values) {
  Add(static_cast<uint64_t>(values.size()));
  for (int64_t v : values) Add(v);
  return *this;
}

PerfPaintKey& PerfPaintKey::Add(const std::vector<bool>& flags) {
  Add(static_cast<uint64_t>(flags.size()));
  uint64_t word = 0;
  for (size_t i = 0; i < flags.size(); ++i) {
    word |= uint64_t{flags[i]} << (i % 64);
    if (i % 64 == 63) {
      Add(word);
      word = 0;
    }
  }
  if (flags.size() % 64 != 0) Add(word);
  return *this;
}

uint64_t PerfPaintKey::value() const {
  uint64_t h = h_;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace zuvi::desktopui::audit
