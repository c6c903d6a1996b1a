#include "internal/blake3/blake3.h"

#include <blake3.h>

#include <cstring>
#include <new>

#include "base/encoding.h"

namespace zuvi::blake3 {

static_assert(BLAKE3_OUT_LEN == kDigestSize);

namespace {
blake3_hasher* State(std::array<uint8_t, 1920>& s) {
  return std::launder(reinterpret_cast<blake3_hasher*>(s.data()));
}
const blake3_hasher* State(const std::array<uint8_t, 1920>& s) {
  return std::launder(reinterpret_cast<const blake3_hasher*>(s.data()));
}
}  // namespace

Hasher::Hasher() {
  static_assert(sizeof(blake3_hasher) <= sizeof(state_));
  static_assert(alignof(blake3_hasher) <= 16);
  Reset();
}

void Hasher::Reset() {
  new (state_.data()) blake3_hasher;
  blake3_hasher_init(State(state_));
}

void Hasher::Update(std::span<const uint8_t> data) {
  if (!data.empty()) blake3_hasher_update(State(state_), data.data(), data.size());
}

void Hasher::Update(std::string_view data) {
  if (!data.empty()) blake3_hasher_update(State(state_), data.data(), data.size());
}

Digest Hasher::Finalize() const {
  Digest out{};
  blake3_hasher_finalize(State(state_), out.data(), out.size());
  return out;
}

Digest Sum(std::span<const uint8_t> data) {
  Hasher h;
  h.Update(data);
  return h.Finalize();
}

Digest Sum(std::string_view data) {
  Hasher h;
  h.Update(data);
  return h.Finalize();
}

std::string Hex(const Digest& digest) { return base::EncodeHex(std::span<const uint8_t>(digest)); }

}  // namespace zuvi::blake3
