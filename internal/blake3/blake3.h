// BLAKE3 digests (unkeyed, 32-byte output) over the official C implementation.
//
// Thread safety: a Hasher belongs to one thread at a time; Sum and SumHex are pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zuvi::blake3 {

inline constexpr size_t kDigestSize = 32;
using Digest = std::array<uint8_t, kDigestSize>;

// An incremental hasher; copyable, so a running state can be forked.
class Hasher {
 public:
  Hasher();
  void Update(std::span<const uint8_t> data);
  void Update(std::string_view data);
  // The digest of everything given so far; the hasher may keep going afterwards.
  Digest Finalize() const;
  // Starts over as a fresh hasher.
  void Reset();

 private:
  // Holds the C library's hasher state; its size is checked against the library's in the .cpp.
  alignas(16) std::array<uint8_t, 1920> state_;
};

Digest Sum(std::span<const uint8_t> data);
Digest Sum(std::string_view data);
// 64 lower-case hexadecimal digits.
std::string Hex(const Digest& digest);

}  // namespace zuvi::blake3
