#include "internal/relaycrypto/chunks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zuvi::relaycrypto {
namespace {

constexpr std::string_view kTransfer = "00112233445566778899aabbccddeeff";

ChunkCipher Cipher(std::string_view transfer = kTransfer, int64_t count = 3,
                   uint8_t key_byte = 0x11) {
  return NewChunkCipher(Bytes(32, key_byte), transfer, "sender", "recipient", count).value();
}

TEST(ChunkParamsTest, Table) {
  struct Case {
    int64_t len;
    int64_t size, count;  // count 0: refused
  };
  const Case cases[] = {
      {0, 0, 0},
      {-1, 0, 0},
      {1, 1, 1},
      {2097152, 2097152, 1},
      {2097153, 1048576, 3},
      {3145728, 1048576, 3},
      {3145729, 1048576, 4},
      {4294967296, 1048576, 4096},
      {4294967297, 0, 0},
  };
  for (const Case& c : cases) {
    auto got = ChunkParams(c.len);
    if (c.count == 0) {
      ASSERT_FALSE(got.has_value()) << c.len;
      EXPECT_TRUE(got.error().Is(kErrInvalidInput));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.len;
    EXPECT_EQ(got->chunk_size, c.size) << c.len;
    EXPECT_EQ(got->count, c.count) << c.len;
  }
  // One byte over 2 MiB leaves a last chunk of one byte.
  auto over = ChunkParams(2097153).value();
  EXPECT_EQ(2097153 - (over.count - 1) * over.chunk_size, 1);
}

TEST(ChunkCipherTest, SealOpenAndBindings) {
  const ChunkCipher c = Cipher();
  const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
  auto sealed = c.SealChunk(1, plain);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->ciphertext.size(), plain.size() + 16);
  EXPECT_EQ(sealed->hash, Sha256(sealed->ciphertext));
  EXPECT_EQ(c.OpenChunk(1, sealed->ciphertext, sealed->hash).value(), plain);

  // The nonce and associated data bind index, transfer, count (the last-chunk flag) and key.
  struct Case {
    const char* name;
    ChunkCipher cipher;
    uint32_t index;
  };
  const Case cases[] = {
      {"other index", Cipher(), 0},
      {"other transfer", Cipher("00112233445566778899aabbccddeef0"), 1},
      {"other count", Cipher(kTransfer, 2), 1},  // index 1 becomes the last chunk
      {"other key", Cipher(kTransfer, 3, 0x12), 1},
      {"other sender", NewChunkCipher(Bytes(32, 0x11), kTransfer, "x", "recipient", 3).value(), 1},
  };
  for (const Case& k : cases) {
    auto got = k.cipher.OpenChunk(k.index, sealed->ciphertext, sealed->hash);
    ASSERT_FALSE(got.has_value()) << k.name;
    EXPECT_TRUE(got.error().Is(kErrDecryption)) << k.name;
  }
  // A changed ciphertext fails on its hash first.
  Bytes changed = sealed->ciphertext;
  changed[0] ^= 1;
  EXPECT_TRUE(c.OpenChunk(1, changed, sealed->hash).error().Is(kErrChunkHashMismatch));
  EXPECT_TRUE(c.OpenChunk(1, Bytes(15, 0), sealed->hash).error().Is(kErrDecryption));
  EXPECT_TRUE(c.OpenChunk(3, sealed->ciphertext, sealed->hash).error().Is(kErrInvalidInput));
  EXPECT_TRUE(c.SealChunk(3, plain).error().Is(kErrInvalidInput));
}

// Opening in place leaves the plaintext at the front of the caller's buffer; a ciphertext that is
// not authentic leaves zeros there, one refused before the key touched it leaves it as it was.
TEST(ChunkCipherTest, OpenInPlace) {
  const ChunkCipher c = Cipher();
  Bytes plain(3000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + 1);
  auto sealed = c.SealChunk(1, plain);
  ASSERT_TRUE(sealed.has_value());

  Bytes buf = sealed->ciphertext;
  auto opened = c.OpenChunkInPlace(1, buf, sealed->hash);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->data(), buf.data());
  EXPECT_EQ(Bytes(opened->begin(), opened->end()), plain);

  Bytes mismatch = sealed->ciphertext;
  mismatch[0] ^= 1;
  const Bytes kept = mismatch;
  EXPECT_TRUE(c.OpenChunkInPlace(1, mismatch, sealed->hash).error().Is(kErrChunkHashMismatch));
  EXPECT_EQ(mismatch, kept);

  // Another index: the hash holds, the tag does not.
  Bytes other = sealed->ciphertext;
  EXPECT_TRUE(c.OpenChunkInPlace(0, other, sealed->hash).error().Is(kErrDecryption));
  EXPECT_EQ(Bytes(other.begin(), other.end() - 16), Bytes(plain.size(), 0));
}

TEST(ChunkCipherTest, Refusals) {
  EXPECT_TRUE(NewChunkCipher(Bytes(31, 1), kTransfer, "s", "r", 1).error().Is(kErrInvalidInput));
  EXPECT_TRUE(NewChunkCipher(Bytes(32, 1), "short", "s", "r", 1).error().Is(kErrInvalidInput));
  EXPECT_TRUE(NewChunkCipher(Bytes(32, 1), kTransfer, "", "r", 1).error().Is(kErrInvalidInput));
  EXPECT_TRUE(NewChunkCipher(Bytes(32, 1), kTransfer, "s", "", 1).error().Is(kErrInvalidInput));
  EXPECT_TRUE(NewChunkCipher(Bytes(32, 1), kTransfer, "s", "r", 0).error().Is(kErrInvalidInput));
  EXPECT_TRUE(NewChunkCipher(Bytes(32, 1), kTransfer, "s", "r", 4097).error().Is(kErrInvalidInput));
}

TEST(BitmapTest, BitsAndBounds) {
  Bitmap b = NewBitmap(10);
  ASSERT_EQ(b.size(), 2u);
  SetBit(b, 0);
  SetBit(b, 9);
  SetBit(b, 16);  // outside: nothing
  SetBit(b, -1);
  EXPECT_EQ(b, (Bitmap{0x01, 0x02}));
  EXPECT_TRUE(HasBit(b, 9));
  EXPECT_FALSE(HasBit(b, 16));
  EXPECT_EQ(CountBits(b, 10), 2);
  EXPECT_EQ(CountBits(b, 9), 1);  // only indexes below the count
  ClearBit(b, 9);
  EXPECT_EQ(CountBits(b, 10), 1);
  for (int64_t n : {0, 4097, -3}) {
    Bitmap empty = NewBitmap(n);
    EXPECT_TRUE(empty.empty()) << n;
    SetBit(empty, 0);
    EXPECT_FALSE(HasBit(empty, 0));
  }
  EXPECT_EQ(NewBitmap(4096).size(), 512u);
  EXPECT_EQ(NewBitmap(8).size(), 1u);
  EXPECT_EQ(NewBitmap(9).size(), 2u);
}

TEST(BitmapTest, DecodeTable) {
  struct Case {
    Bytes raw;
    std::string text;  // used instead of raw when not empty
    int64_t count;
    bool ok;
  };
  const Case cases[] = {
      {{0xFF, 0x03}, "", 10, true},
      {{0xFF, 0x07}, "", 10, false},  // bit 2 of the second byte is beyond the count
      {{0xFF}, "", 10, false},
      {{0xFF, 0x03, 0x00}, "", 10, false},
      {{}, "_wM=", 10, false},  // padding
      {{}, "/wM", 10, false},   // standard alphabet
      {{0xFF}, "", 8, true},
      {{0x01}, "", 0, false},
      {Bitmap(512, 0xFF), "", 4096, true},
      {Bitmap(513, 0x00), "", 4097, false},
  };
  for (const Case& c : cases) {
    const std::string text = c.text.empty() ? EncodeBitmap(c.raw) : c.text;
    auto got = DecodeBitmap(text, c.count);
    ASSERT_EQ(got.has_value(), c.ok) << text << " " << c.count;
    if (c.ok) {
      EXPECT_EQ(*got, c.raw);
    } else {
      EXPECT_TRUE(got.error().Is(kErrInvalidInput));
    }
  }
}

// Plaintext bytes that differ from chunk to chunk and from offset to offset.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 9));
  return out;
}

// Sealing into the caller's buffer gives the bytes chunks were always sealed to (their SHA-256
// pinned here), whatever the buffer held before and however often it is reused.
TEST(ChunkCipherTest, SealingIntoAReusedBufferKeepsTheBytes) {
  const ChunkCipher c = Cipher(kTransfer, 5);
  const struct {
    size_t size;
    const char* digest;  // relay base64 of the ciphertext's SHA-256
  } cases[] = {
      {0, "KGgdZfhtlYC8c30BtsH6CE8zhGQWAgz4OKhEXaDxZQg"},
      {1, "b-GiQ4e40YPag0t04HO44wi9pMIlSBTGviWBUmDvZj8"},
      {kMultiChunkSize - 1, "Zf4dXCoPvBYGydduc8e7jwQHq7r6VhMZKzTycmBAyOg"},
      {kMultiChunkSize, "gvZjkzNhmZLP11dj3I2FN33MpYj8uZam3v8MrpXHDyE"},
      {kMultiChunkSize + 1, "hfjcB0KS8xPHx_s4ZzBtLFaDiLPDo7z8pBvtym0FZmw"},
  };
  Bytes reused(kMultiChunkSize + 1 + 16, 0xEE);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].size);
    const Bytes plain = Pattern(cases[i].size, static_cast<uint8_t>(i));
    const std::span<uint8_t> out(reused.data(), plain.size() + 16);
    auto hash = c.SealChunkInto(i, plain, out);
    ASSERT_TRUE(hash) << hash.error().message();
    EXPECT_EQ(EncodeRelayBase64(Sha256(out)), cases[i].digest);
    EXPECT_EQ(*hash, Sha256(out));
    auto old = c.SealChunk(i, plain);
    ASSERT_TRUE(old);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), old->ciphertext.begin(), old->ciphertext.end()));
    EXPECT_EQ(old->hash, *hash);
    EXPECT_EQ(c.OpenChunk(i, out, *hash).value(), plain);
    // The bytes after the chunk are left alone.
    EXPECT_TRUE(std::all_of(reused.begin() + static_cast<std::ptrdiff_t>(out.size()), reused.end(),
                            [](uint8_t b) { return b == 0xEE; }));
  }
}

// One sealer kept for a whole transfer seals every chunk to the bytes the one-shot cipher gives
// (AES-256-GCM with the chunk's nonce and associated data, then SHA-256 of the result), whatever
// came before: chunks of other sizes, cut anywhere against the sealer's blocks, and refusals.
TEST(ChunkCipherTest, AKeptSealerSealsEveryChunkAsTheCipherDoes) {
  const ChunkCipher c = Cipher(kTransfer, 6);
  ChunkSealer sealer = c.Sealer().value();
  const struct {
    uint32_t index;
    size_t size;
  } cases[] = {
      {4, (size_t{16} << 10) + 1},     {0, 0},
      {1, size_t{16} << 10},           {5, 1},
      {2, (size_t{16} << 10) - 1},     {3, kMultiChunkSize},
      {0, 3 * (size_t{16} << 10) + 7},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.index << " " << k.size);
    const Bytes plain = Pattern(k.size, static_cast<uint8_t>(k.index + 40));
    Bytes out(plain.size() + 16, 0xEE);
    auto hash = sealer.SealInto(k.index, plain, out);
    ASSERT_TRUE(hash) << hash.error().message();
    auto reference = c.SealChunk(k.index, plain);
    ASSERT_TRUE(reference);
    EXPECT_EQ(out, reference->ciphertext);
    EXPECT_EQ(*hash, Sha256(out));
    EXPECT_EQ(c.OpenChunk(k.index, out, *hash).value(), plain);
    // A refusal between chunks leaves the next chunk's bytes alone.
    Bytes wrong(plain.size() + 15, 0xEE);
    EXPECT_TRUE(sealer.SealInto(k.index, plain, wrong).error().Is(kErrInvalidInput));
    EXPECT_TRUE(std::all_of(wrong.begin(), wrong.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(sealer.SealInto(6, plain, out).error().Is(kErrInvalidInput));
  }
  // Sealing over its own plaintext is refused.
  Bytes in_place = Pattern(116, 9);
  const std::span<const uint8_t> plain(in_place.data(), 100);
  EXPECT_TRUE(sealer.SealInto(3, plain, in_place).error().Is(kErrInvalidInput));
}

TEST(GcmHashSealerTest, MatchesTheOneShotCipherAndHash) {
  const Bytes key(32, 0x42);
  const Bytes aad = {'a', 'd'};
  auto sealer = GcmHashSealer::New(key);
  ASSERT_TRUE(sealer);
  for (size_t size : {size_t{0}, size_t{15}, size_t{16} << 10, (size_t{64} << 10) + 3}) {
    SCOPED_TRACE(size);
    const Bytes plain = Pattern(size, 3);
    const Bytes nonce(12, static_cast<uint8_t>(size));
    Bytes out(size + 16);
    auto hash = sealer->SealInto(nonce, aad, plain, out);
    ASSERT_TRUE(hash);
    const Bytes reference = AesGcmSeal(key, nonce, aad, plain).value();
    EXPECT_EQ(out, reference);
    EXPECT_EQ(*hash, Sha256(reference));
  }
  EXPECT_TRUE(GcmHashSealer::New(Bytes(31, 1)).error().Is(kErrInvalidInput));
  Bytes out(16);
  EXPECT_TRUE(sealer->SealInto(Bytes(11, 0), {}, {}, out).error().Is(kErrInvalidInput));
}

TEST(ChunkCipherTest, SealingIntoABufferOfTheWrongSizeIsRefused) {
  const ChunkCipher c = Cipher();
  const Bytes plain(10, 1);
  for (size_t size : {size_t{0}, size_t{25}, size_t{27}}) {
    Bytes out(size, 0xEE);
    auto got = c.SealChunkInto(0, plain, out);
    ASSERT_FALSE(got) << size;
    EXPECT_TRUE(got.error().Is(kErrInvalidInput)) << size;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; })) << size;
  }
  Bytes out(26);
  EXPECT_TRUE(c.SealChunkInto(3, plain, out).error().Is(kErrInvalidInput));
}

}  // namespace
}  // namespace zuvi::relaycrypto
