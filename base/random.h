// Secure random bytes and identifiers from the kernel's random source.
//
// There is no fallback: if the kernel cannot give random bytes the process aborts, because every
// caller (keys, nonces, IDs) would be unsafe with anything weaker.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zuvi::base {

// Fills buf with secure random bytes.
void RandomBytes(std::span<uint8_t> buf);
// n secure random bytes.
std::vector<uint8_t> RandomBytes(size_t n);
// nbytes secure random bytes as 2*nbytes lower-case hexadecimal digits.
std::string RandomHex(size_t nbytes);
uint64_t RandomUint64();

}  // namespace zuvi::base
