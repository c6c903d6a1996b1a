#include "internal/v1migration/blob.h"

#include <gtest/gtest.h>

#include "internal/v1migration/errors.h"
#include "internal/v1migration/labels/labels.h"
#include "internal/v1migration/v1fixture/encode.h"

namespace zuvi::v1migration {
namespace {

namespace fx = v1fixture;

struct Keys {
  CryptoState cs;
  fx::CatalogGroup group{"grp", "space", {{"kid", 3, fx::Bytes(32, 0x44)}}};
  Keys() {
    cs.master = SecretBytes(fx::Bytes(32, 0x77));
    cs.keys.emplace("kid", ContentKey{"grp", "space", 3, SecretBytes(group.keys[0].key)});
  }
};

fx::Bytes AAD(std::string_view prefix, std::string_view id) {
  fx::Bytes a = fx::B(prefix);
  fx::Put(a, id);
  return a;
}

fx::Bytes QXBL(uint8_t version, const fx::Bytes& body) {
  fx::Bytes f = fx::B("QXBL");
  f.push_back(version);
  fx::Put(f, body);
  return f;
}

TEST(BlobTest, Forms) {
  Keys k;
  const fx::Bytes data = fx::B("blob content, blob content, blob content");
  const fx::Bytes nonce(24, 0x09);
  const fx::Bytes master(32, 0x77);
  const fx::CatalogKey& ck = k.group.keys[0];

  fx::Bytes v2 = fx::B("QXBL");
  v2.push_back(2);
  fx::PutLE64(v2, ck.epoch);
  v2.push_back(uint8_t(ck.id.size()));
  fx::Put(v2, ck.id);
  fx::Put(v2, nonce);
  fx::Put(v2,
          fx::Seal(ck.key, nonce, fx::Zstd(data),
                   fx::BlobKeyedAAD("space", ck.epoch, ck.id, AAD(labels::kBlobPrefix2, "b1"))));
  fx::Bytes v2_big_endian_epoch = v2;
  std::reverse(v2_big_endian_epoch.begin() + 5, v2_big_endian_epoch.begin() + 13);

  fx::Bytes v1 = QXBL(1, nonce);
  fx::Put(v1, fx::Seal(master, nonce, fx::Zstd(data), AAD(labels::kBlobPrefix2, "b1")));

  struct Case {
    const char* name;
    fx::Bytes file;
    const base::ErrorKind* err;
  } cases[] = {
      {"legacy envelope, not decompressed",
       fx::B(fx::EnvelopeJSON(master, nonce, data, AAD(labels::kBlobPrefix1, "b1"))), nullptr},
      {"legacy keyed record",
       fx::KeyedRecord(k.group, ck, nonce, data, AAD(labels::kBlobPrefix1, "b1")), nullptr},
      {"version 1", v1, nullptr},
      {"version 2, epoch little-endian", v2, nullptr},
      {"version 2 with a big-endian epoch", v2_big_endian_epoch, &kErrContentMissing},
      {"version 3",
       QXBL(3,
            fx::KeyedRecord(k.group, ck, nonce, fx::Zstd(data), AAD(labels::kBlobPrefix3, "b1"))),
       nullptr},
      {"version 4", QXBL(4, fx::Bytes(60, 0)), &kErrSourceFormat},
      {"version 1 too short", QXBL(1, fx::Bytes(39, 0)), &kErrSourceFormat},
      {"five bytes: a protected record", fx::B("QXBL\x01"), &kErrSourceFormat},
      {"version 1 under another blob ID's prefix",
       [&] {
         fx::Bytes f = QXBL(1, nonce);
         fx::Put(f, fx::Seal(master, nonce, fx::Zstd(data), AAD(labels::kBlobPrefix2, "b2")));
         return f;
       }(),
       &kErrContentMissing},
      {"version 1 not compressed",
       [&] {
         fx::Bytes f = QXBL(1, nonce);
         fx::Put(f, fx::Seal(master, nonce, data, AAD(labels::kBlobPrefix2, "b1")));
         return f;
       }(),
       &kErrContentMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = DecodeBlob(k.cs, "b1", c.file);
    if (c.err == nullptr) {
      ASSERT_TRUE(plain) << plain.error().message();
      EXPECT_EQ(plain->view(),
                std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } else {
      ASSERT_FALSE(plain);
      EXPECT_TRUE(plain.error().Is(*c.err)) << plain.error().message();
    }
  }
}

TEST(BlobTest, LegacyBlobIsNotDecompressed) {
  Keys k;
  const fx::Bytes compressed = fx::Zstd(fx::B("zzz"));
  const fx::Bytes file = fx::B(fx::EnvelopeJSON(fx::Bytes(32, 0x77), fx::Bytes(24, 1), compressed,
                                                AAD(labels::kBlobPrefix1, "b")));
  auto plain = DecodeBlob(k.cs, "b", file);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), compressed.size());
}

TEST(DecompressTest, OutputLimitEdges) {
  const fx::Bytes data(4096, 'a');
  const fx::Bytes z = fx::Zstd(data);
  EXPECT_EQ(Decompress(z, 4096)->size(), 4096u);
  EXPECT_TRUE(Decompress(z, 4095).error().Is(kErrContentMissing));
  fx::Bytes truncated(z.begin(), z.end() - 3);
  EXPECT_TRUE(Decompress(truncated, 8192).error().Is(kErrContentMissing));
  EXPECT_TRUE(Decompress(fx::B("not zstd"), 8192).error().Is(kErrContentMissing));
  EXPECT_TRUE(Decompress({}, 8192).error().Is(kErrContentMissing));
}

TEST(BlobIDTest, Table) {
  EXPECT_TRUE(ValidBlobID("abc-1"));
  EXPECT_FALSE(ValidBlobID(""));
  EXPECT_FALSE(ValidBlobID("a/b"));
  EXPECT_FALSE(ValidBlobID("a\\b"));
  EXPECT_FALSE(ValidBlobID("../x"));
}

}  // namespace
}  // namespace zuvi::v1migration
