// The SHA-256 digest of a request's parameters, which tells a replay of a request ID from a
// different request under the same ID (submissions and observations share it).
#pragma once

#include <array>
#include <cstdint>

namespace zuvi::engine {

using Digest = std::array<uint8_t, 32>;

}  // namespace zuvi::engine
