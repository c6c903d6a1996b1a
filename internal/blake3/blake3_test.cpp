#include "internal/blake3/blake3.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::blake3 {
namespace {

TEST(Blake3, KnownDigests) {
  EXPECT_EQ(Hex(Sum(std::string_view())),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(Hex(Sum(std::string_view("abc"))),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// Pieces of every size, crossing the 1 KiB chunk and the SIMD batch boundaries, give the digest of
// the whole input.
TEST(Blake3, IncrementalMatchesOneShot) {
  std::string input(300000, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i % 251);
  const Digest whole = Sum(input);
  for (size_t piece : {1u, 63u, 64u, 1023u, 1024u, 1025u, 16384u, 65537u}) {
    Hasher h;
    for (size_t at = 0; at < input.size(); at += piece) {
      h.Update(std::string_view(input).substr(at, piece));
    }
    EXPECT_EQ(h.Finalize(), whole) << piece;
  }
  Hasher h;
  h.Update(input);
  Hasher fork = h;
  fork.Update("x");
  EXPECT_EQ(h.Finalize(), whole);
  EXPECT_NE(fork.Finalize(), whole);
  h.Reset();
  EXPECT_EQ(h.Finalize(), Sum(std::string_view()));
}

}  // namespace
}  // namespace zuvi::blake3
