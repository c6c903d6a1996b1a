#include "internal/v1migration/encoding.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/blake3/blake3.h"
#include "internal/v1migration/blob.h"
#include "internal/v1migration/crypto_state.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/labels/labels.h"
#include "internal/v1migration/v1migration_test_util.h"

namespace zuvi::v1migration {
namespace {

using testing::TempDir;
using Bytes = std::vector<uint8_t>;

Bytes Hex(std::string_view hex) { return *base::DecodeHex(hex); }
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(RecordDecoderTest, Numbers) {
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"zero", "00", true, 0},
      {"one byte max", "7f", true, 127},
      {"two bytes", "8001", true, 128},
      {"ten bytes ending in one", "80808080808080808001", true, uint64_t{1} << 63},
      {"all ones", "ffffffffffffffffff01", true, ~uint64_t{0}},
      {"ten bytes ending in two", "80808080808080808002", false, 0},
      {"eleven bytes", "8080808080808080808000", false, 0},
      {"truncated", "80", false, 0},
      {"empty", "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = Hex(c.hex);
    RecordDecoder d(data);
    const uint64_t v = d.Number();
    EXPECT_EQ(d.ok(), c.ok);
    EXPECT_EQ(v, c.value);
    if (c.ok) {
      EXPECT_TRUE(d.Finish());
    }
  }
}

TEST(RecordDecoderTest, FirstErrorSticks) {
  // A length of 5 with only 2 bytes left, then a number that would be readable.
  const Bytes data = Hex("05616201");
  RecordDecoder d(data);
  EXPECT_TRUE(d.Vector().empty());
  EXPECT_FALSE(d.ok());
  EXPECT_EQ(d.Number(), 0u);
  EXPECT_EQ(d.remaining(), 4u);  // nothing moved
  EXPECT_TRUE(d.Finish().error().Is(kErrSourceFormat));
}

TEST(RecordDecoderTest, TextMustBeUTF8AndInputConsumed) {
  {
    const Bytes data = Hex("02c328");
    RecordDecoder d(data);
    EXPECT_TRUE(d.Text().empty());
    EXPECT_FALSE(d.ok());
  }
  {
    const Bytes data = Hex("03616263ff");
    RecordDecoder d(data);
    EXPECT_EQ(d.Text(), "abc");
    EXPECT_TRUE(d.ok());
    EXPECT_TRUE(d.Finish().error().Is(kErrSourceFormat));  // one byte left over
  }
}

// A compact record built by hand: number 1, number 300, text "héllo", 16 fixed bytes.
TEST(RecordDecoderTest, KnownRecord) {
  const Bytes data =
      Hex("01ac0206"
          "68c3a96c6c6f"
          "000102030405060708090a0b0c0d0e0f");
  RecordDecoder d(data);
  EXPECT_EQ(d.Number(), 1u);
  EXPECT_EQ(d.Number(), 300u);
  EXPECT_EQ(d.Text(), "h\xc3\xa9llo");
  const auto fixed = d.Fixed(16);
  ASSERT_EQ(fixed.size(), 16u);
  EXPECT_EQ(fixed[15], 15);
  EXPECT_TRUE(d.Finish());
}

TEST(JSONBytesTest, Table) {
  struct Case {
    const char* json;
    bool ok;
    size_t size;
  } cases[] = {
      {"[]", true, 0},        {"null", true, 0},     {"[0,255,7]", true, 3},
      {"[256]", false, 0},    {"[-1]", false, 0},    {"[1.5]", false, 0},
      {"\"AQI=\"", false, 0}, {"[\"1\"]", false, 0}, {"{}", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = base::json::Parse(c.json);
    ASSERT_TRUE(v);
    auto b = JSONBytes(&*v);
    EXPECT_EQ(b.has_value(), c.ok);
    if (b) {
      EXPECT_EQ(b->size(), c.size);
    } else {
      EXPECT_TRUE(b.error().Is(kErrSourceFormat));
    }
  }
  EXPECT_TRUE(JSONBytes(nullptr)->empty());
}

TEST(ReadBoundedTest, LimitEdges) {
  TempDir dir;
  const std::string path = dir.path() + "/f";
  ASSERT_TRUE(base::AtomicReplace(path, std::string(100, 'x')));
  EXPECT_EQ(ReadBounded(path, 100)->size(), 100u);
  EXPECT_TRUE(ReadBounded(path, 99).error().Is(kErrContentMissing));
  EXPECT_TRUE(ReadBounded(dir.path() + "/missing", 100).error().Is(kErrContentMissing));
  ASSERT_TRUE(base::AtomicReplace(path, std::string()));
  EXPECT_EQ(ReadBounded(path, 0)->size(), 0u);
  EXPECT_EQ(ReadBounded(path, 100)->size(), 0u);
}

TEST(ReadBoundedTest, FileOfManyStepsReadsExactly) {
  TempDir dir;
  const std::string path = dir.path() + "/f";
  std::string body(1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 65536);
  ASSERT_TRUE(base::AtomicReplace(path, body));
  auto got = ReadBounded(path, static_cast<int64_t>(body.size()));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->view() == body);
}

// A file that reads longer than its stated size (here one the system states as empty; likewise a
// file that grew after its size was read, or a pipe) is read whole, within the room of each read.
TEST(ReadBoundedTest, AFileLongerThanItsStatedSizeIsReadWhole) {
  const std::string path = "/proc/self/cmdline";
  auto want = base::ReadFile(path, 1 << 20);
  ASSERT_TRUE(want) << want.error().message();
  ASSERT_GT(want->size(), 1u);
  auto got = ReadBounded(path, 1 << 20);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->view() == *want);
  EXPECT_TRUE(
      ReadBounded(path, static_cast<int64_t>(want->size()) - 1).error().Is(kErrContentMissing));
}

TEST(SecretBytesTest, GrowingInStepsReallocatesGeometrically) {
  SecretBytes b;
  const size_t step = 64 * 1024;
  int moves = 0;
  const uint8_t* last = nullptr;
  for (size_t i = 1; i <= 128; ++i) {
    b.Resize(i * step);
    b[i * step - 1] = static_cast<uint8_t>(i);
    if (b.data() != last) ++moves;
    last = b.data();
  }
  // Doubling from one step to 128 steps moves the bytes 8 times; growing by the step would
  // move them 128 times and make stepwise reads quadratic.
  EXPECT_LE(moves, 8);
  EXPECT_GE(b.capacity(), 128 * step);
  for (size_t i = 1; i <= 128; ++i) EXPECT_EQ(b[i * step - 1], static_cast<uint8_t>(i));
  b.Resize(step);
  EXPECT_EQ(b.size(), step);
}

TEST(ReadJSONTest, LimitEdgesAndErrors) {
  TempDir dir;
  const std::string path = dir.path() + "/doc.json";
  // A document of exactly the limit is read; one byte more is refused.
  std::string doc = "{\"a\":\"" + std::string(1000 - 8, 'x') + "\"}";
  ASSERT_EQ(doc.size(), 1000u);
  ASSERT_TRUE(base::AtomicReplace(path, doc));
  EXPECT_TRUE(ReadJSON(path, 1000));
  doc.insert(doc.begin(), ' ');
  ASSERT_TRUE(base::AtomicReplace(path, doc));
  auto over = ReadJSON(path, 1000);
  EXPECT_TRUE(over.error().Is(kErrSourceFormat));
  EXPECT_EQ(over.error().message(), "v1 migration: unsupported or damaged source format: " + path +
                                        " is larger than 1000 bytes");
  EXPECT_TRUE(ReadJSON(path));
  ASSERT_TRUE(base::AtomicReplace(path, std::string("{\"a\":")));
  EXPECT_TRUE(ReadJSON(path).error().Is(kErrSourceFormat));
  // A file that cannot be read is named.
  auto missing = ReadJSON(dir.path() + "/none");
  EXPECT_TRUE(missing.error().Is(kErrSourceFormat));
  EXPECT_NE(missing.error().message().find(dir.path() + "/none"), std::string::npos)
      << missing.error().message();
}

struct Sealed {
  Bytes key = Bytes(32, 0x11);
  Bytes nonce = Bytes(24, 0x22);
  Bytes aad = B("aad");
  Bytes ct;
  Sealed() {
    const Bytes plain = B("secret");
    ct.resize(plain.size() + 16);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &n, plain.data(), plain.size(),
                                               aad.data(), aad.size(), nullptr, nonce.data(),
                                               key.data());
  }
};

TEST(EnvelopeTest, OpenTable) {
  const Sealed s;
  struct Case {
    const char* name;
    std::string version = "V1";
    std::string aead = "XChaCha20Poly1305";
    size_t nonce = 24;
    int flip = -1;
    size_t key = 32;
    const base::ErrorKind* err = nullptr;
  } cases[] = {
      {.name = "good"},
      {.name = "aead case", .aead = "xchacha20poly1305", .err = &kErrSourceFormat},
      {.name = "version", .version = "v1", .err = &kErrSourceFormat},
      {.name = "short nonce", .nonce = 12, .err = &kErrSourceFormat},
      {.name = "short key", .key = 16, .err = &kErrSourceFormat},
      {.name = "flipped ciphertext", .flip = 2, .err = &kErrContentMissing},
      {.name = "flipped tag", .flip = 20, .err = &kErrContentMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Envelope e{c.version, c.aead, Bytes(s.nonce.begin(), s.nonce.begin() + long(c.nonce)), s.ct};
    if (c.flip >= 0) e.ciphertext[size_t(c.flip)] ^= 1;
    const Bytes key(s.key.begin(), s.key.begin() + long(c.key));
    auto plain = OpenEnvelope(e, key, s.aad);
    if (c.err == nullptr) {
      ASSERT_TRUE(plain);
      EXPECT_EQ(plain->view(), "secret");
    } else {
      ASSERT_FALSE(plain);
      EXPECT_TRUE(plain.error().Is(*c.err)) << plain.error().message();
    }
  }
  EXPECT_TRUE(OpenRaw(s.key, s.nonce, Bytes(15), s.aad).error().Is(kErrSourceFormat));
  EXPECT_TRUE(OpenRaw(s.key, s.nonce, s.ct, B("other")).error().Is(kErrContentMissing));
}

TEST(EnvelopeTest, ParsedFromJSON) {
  const Sealed s;
  std::string json = "{\"version\":\"V1\",\"aead\":\"XChaCha20Poly1305\",\"nonce\":[";
  for (size_t i = 0; i < 24; ++i) json += (i ? ",34" : "34");
  json += "],\"ciphertext\":[";
  for (size_t i = 0; i < s.ct.size(); ++i) json += (i ? "," : "") + std::to_string(s.ct[i]);
  json += "],\"extra\":true}";
  auto env = ParseEnvelope(B(json));
  ASSERT_TRUE(env);
  EXPECT_EQ(OpenEnvelope(*env, s.key, s.aad)->view(), "secret");
  EXPECT_TRUE(ParseEnvelope(B("{\"nonce\":\"x\"}")).error().Is(kErrSourceFormat));
  EXPECT_TRUE(ParseEnvelope(B("[1]")).error().Is(kErrSourceFormat));
}

// RFC 5869 test case 1 (HKDF-SHA-256), truncated to the 32 bytes the reader derives.
TEST(DeriveTest, KnownAnswer) {
  const Bytes ikm(22, 0x0b);
  const Bytes salt = Hex("000102030405060708090a0b0c");
  const Bytes info = Hex("f0f1f2f3f4f5f6f7f8f9");
  auto okm = Derive(ikm, salt, info);
  ASSERT_TRUE(okm);
  EXPECT_EQ(base::EncodeHex(okm->span()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(ContentHashTest, Table) {
  const blake3::Digest d = blake3::Sum(std::string_view("abc"));
  const std::string hex = blake3::Hex(d);
  std::string upper = hex;
  for (char& c : upper) c = base::AsciiUpper(c);
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"blake3v1:" + hex, true},        {"blake3v1:" + upper, true},
      {"BLAKE3V1:" + hex, false},       {"blake3v1:" + hex.substr(2), false},
      {"blake3v1:" + hex + "0", false}, {"blake3v1:" + std::string(64, 'g'), false},
      {"blake3v1" + hex, false},        {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MatchesContentHash(c.text, d), c.want);
  }
  EXPECT_FALSE(MatchesContentHash("blake3v1:" + hex, std::span<const uint8_t>(d).first(31)));
}

// The keyed associated data written out by hand: every length and number little-endian.
TEST(KeyedAADTest, KnownAnswer) {
  Bytes want;
  auto le = [&want](uint64_t v) {
    for (int i = 0; i < 8; ++i) want.push_back(uint8_t(v >> (8 * i)));
  };
  auto put = [&want](std::string_view s) { want.insert(want.end(), s.begin(), s.end()); };
  le(29);
  put(labels::kKeyEpoch);
  le(7);
  put(labels::kBlobFormat);
  le(2);
  put("sp");
  le(0x0102030405060708);
  le(3);
  put("kid");
  le(7);
  put(labels::kContentPurpose);
  le(4);
  put("ctx!");
  EXPECT_EQ(KeyedAAD("sp", 0x0102030405060708, "kid", B("ctx!")), want);
  // The epoch really is little-endian: its lowest byte comes first.
  EXPECT_EQ(want[8 + 29 + 8 + 7 + 8 + 2], 0x08);
}

// A keyed record assembled byte by byte, sealed with a key derived and associated data built here.
TEST(ProtectedRecordTest, KnownKeyedRecord) {
  CryptoState cs;
  const Bytes catalog_key(32, 0x5a);
  cs.keys.emplace("kid", ContentKey{"grp", "space", 9, SecretBytes(catalog_key)});

  auto be = [](Bytes& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
  };
  auto prefixed = [&be](Bytes& out, std::string_view s) {
    be(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
  };
  Bytes info;
  prefixed(info, labels::kContentKey);
  prefixed(info, labels::kContentPurpose);
  auto object_key = Derive(catalog_key, B("grp"), info);
  ASSERT_TRUE(object_key);

  const std::string caller_aad = "col|1";
  Bytes aad;
  prefixed(aad, labels::kContentData);
  be(aad, 2);
  aad.push_back(0);
  aad.push_back(3);
  prefixed(aad, "XChaCha20Poly1305");
  prefixed(aad, "grp");
  prefixed(aad, "kid");
  be(aad, 8);
  be(aad, 9);
  prefixed(aad, labels::kContentPurpose);
  prefixed(aad, caller_aad);

  const Bytes nonce(24, 0x33);
  const Bytes plain = B("payload");
  Bytes ct(plain.size() + 16);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &n, plain.data(), plain.size(), aad.data(),
                                             aad.size(), nullptr, nonce.data(), object_key->data());
  Bytes record = B("QXP3");
  record.insert(record.end(), {0x00, 0x03, 0x01, 0x00, 0x03});
  be(record, 9);
  record.insert(record.end(), nonce.begin(), nonce.end());
  record.insert(record.end(), {'k', 'i', 'd'});
  record.insert(record.end(), ct.begin(), ct.end());

  auto opened = cs.Open(record, B(caller_aad));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->view(), "payload");

  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    const base::ErrorKind* err;
  } damage[] = {
      {"version", 5, 0x02, &kErrSourceFormat},
      {"algorithm", 6, 0x02, &kErrSourceFormat},
      {"zero key id length", 8, 0x00, &kErrSourceFormat},
      {"epoch differs", 16, 0x0a, &kErrContentMissing},
      {"unknown key id", 41, 'K', &kErrContentMissing},
      {"ciphertext", 45, 0x00, &kErrContentMissing},
  };
  for (const Case& c : damage) {
    SCOPED_TRACE(c.name);
    Bytes bad = record;
    bad[c.at] = c.value == bad[c.at] ? uint8_t(c.value ^ 1) : c.value;
    auto r = cs.Open(bad, B(caller_aad));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(*c.err)) << r.error().message();
  }
  EXPECT_TRUE(cs.Open(Bytes(record.begin(), record.begin() + 57), B(caller_aad))
                  .error()
                  .Is(kErrSourceFormat));
  EXPECT_TRUE(cs.Open(record, B("col|2")).error().Is(kErrContentMissing));
}

// Catalog records built with the writer below: one group per entry of sizes.
Bytes Varint(uint64_t v) {
  Bytes out;
  while (v >= 0x80) {
    out.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out.push_back(uint8_t(v));
  return out;
}

struct CatalogBuilder {
  Bytes out;
  int next_key = 0;
  void Put(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
  void Text(std::string_view s) {
    Put(Varint(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  // A group of n keys; its digest computed over the hand-built input.
  void Group(std::string_view name, size_t n, bool bad_digest = false,
             const char* dup_id = nullptr) {
    Text(name);
    Text("space");
    Put(Varint(n));
    Bytes digest_in(labels::kCatalogGroup.begin(), labels::kCatalogGroup.end());
    auto be = [&digest_in](uint64_t v) {
      for (int i = 7; i >= 0; --i) digest_in.push_back(uint8_t(v >> (8 * i)));
    };
    auto pre = [&](std::string_view s) {
      be(s.size());
      digest_in.insert(digest_in.end(), s.begin(), s.end());
    };
    pre(name);
    pre("space");
    be(n);
    for (size_t i = 0; i < n; ++i) {
      const std::string id = dup_id != nullptr ? dup_id : "k" + std::to_string(next_key++);
      const Bytes key(32, uint8_t(i));
      Text(id);
      Put(Varint(4));
      Put(Varint(32));
      Put(key);
      pre(id);
      be(4);
      be(32);
      digest_in.insert(digest_in.end(), key.begin(), key.end());
    }
    Bytes digest(32);
    crypto_hash_sha256(digest.data(), digest_in.data(), digest_in.size());
    if (bad_digest) digest[31] ^= 1;
    Put(digest);
  }
};

TEST(CatalogTest, Limits) {
  struct Case {
    const char* name;
    std::vector<size_t> groups;
    bool ok;
  } cases[] = {
      {"128 groups", std::vector<size_t>(128, 1), true},
      {"129 groups", std::vector<size_t>(129, 1), false},
      {"1024 keys in a group", {1024}, true},
      {"1025 keys in a group", {1025}, false},
      {"4096 keys in all", {1024, 1024, 1024, 1024}, true},
      {"4097 keys in all", {1024, 1024, 1024, 1024, 1}, false},
      {"empty group", {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogBuilder b;
    b.Put(Varint(1));
    b.Put(Varint(2));
    b.Put(Varint(c.groups.size()));
    for (size_t i = 0; i < c.groups.size(); ++i) b.Group("g" + std::to_string(i), c.groups[i]);
    CryptoState cs;
    auto st = cs.LoadCatalog(b.out);
    EXPECT_EQ(st.has_value(), c.ok);
    if (!st) {
      EXPECT_TRUE(st.error().Is(kErrSourceFormat));
    }
    if (st) {
      size_t total = 0;
      for (size_t n : c.groups) total += n;
      EXPECT_EQ(cs.keys.size(), total);
      EXPECT_EQ(cs.keys.at("k0").epoch, 4u);
      EXPECT_EQ(cs.keys.at("k0").group, "g0");
    }
  }
}

TEST(CatalogTest, DefectsAreFormatErrors) {
  struct Case {
    const char* name;
    std::function<void(CatalogBuilder&)> build;
  } cases[] = {
      {"digest off by one bit",
       [](CatalogBuilder& b) {
         b.Put(Hex("010101"));
         b.Group("g", 2, true);
       }},
      {"same key id in two groups",
       [](CatalogBuilder& b) {
         b.Put(Hex("010102"));
         b.Group("g", 1, false, "same");
         b.Group("h", 1, false, "same");
       }},
      {"version 2",
       [](CatalogBuilder& b) {
         b.Put(Hex("020101"));
         b.Group("g", 1);
       }},
      {"second number zero",
       [](CatalogBuilder& b) {
         b.Put(Hex("010001"));
         b.Group("g", 1);
       }},
      {"trailing byte",
       [](CatalogBuilder& b) {
         b.Put(Hex("010101"));
         b.Group("g", 1);
         b.Put({0});
       }},
      {"empty group name",
       [](CatalogBuilder& b) {
         b.Put(Hex("010101"));
         b.Group("", 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogBuilder b;
    c.build(b);
    CryptoState cs;
    auto st = cs.LoadCatalog(b.out);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(kErrSourceFormat));
  }
}

TEST(CatalogTest, RealLimitsArePinned) {
  EXPECT_EQ(kMaxCatalogGroups, 128u);
  EXPECT_EQ(kMaxGroupKeys, 1024u);
  EXPECT_EQ(kMaxCatalogKeys, 4096u);
  EXPECT_EQ(kMaxBlobBytes, 524'288'000);
  EXPECT_EQ(kMaxBlobFileBytes, 525'336'576);
  EXPECT_EQ(kMaxJSONBytes, 8'388'608);
  const Limits real;
  EXPECT_EQ(real.max_blob_bytes, kMaxBlobBytes);
  EXPECT_EQ(real.max_blob_file_bytes, kMaxBlobFileBytes);
  EXPECT_EQ(real.max_record_bytes, 524'288'000);
  EXPECT_EQ(real.max_inline_bytes, 68'157'440);
  EXPECT_EQ(real.max_representations, 128);
  EXPECT_EQ(real.max_file_rows, 10'000);
  EXPECT_EQ(real.max_tag_rows, 1000);
  EXPECT_EQ(real.page_size, 128);
}

TEST(LabelsTest, LengthsAndForms) {
  EXPECT_EQ(labels::kSourceIdentity.size(), 15u);
  EXPECT_EQ(labels::kSourceIdentity.back(), '\0');
  EXPECT_EQ(labels::kGenerationPath.size(), 48u);
  EXPECT_EQ(labels::kBlobPrefix1.back(), '|');
  EXPECT_EQ(labels::kRootSuffix.front(), '|');
  EXPECT_NE(labels::kBlobPrefix1, labels::kBlobPrefix2);
}

}  // namespace
}  // namespace zuvi::v1migration
