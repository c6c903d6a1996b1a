// Helpers shared by the relaycrypto tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/primitives.h"

namespace zuvi::relaycrypto::testing {

inline constexpr std::string_view kOrigin = "https://relay.example.com";

// A device identity from a seed that differs for each first byte.
inline std::shared_ptr<const identity::Identity> TestIdentity(uint8_t first) {
  std::vector<uint8_t> seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first * 7 + 3 * i);
  return *identity::Identity::FromSeed(seed);
}

inline Bytes Hex(std::string_view text) { return base::DecodeHex(text).value(); }

inline std::span<const uint8_t> B(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace zuvi::relaycrypto::testing
