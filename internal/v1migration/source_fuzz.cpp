// Mutated previous-version encodings: compact records, catalogs, envelopes, protected records
// and blob files never crash the reader, and every refusal is one of its own errors.
#include <gtest/gtest.h>

#include "base/fuzz.h"
#include "base/io.h"
#include "internal/v1migration/blob.h"
#include "internal/v1migration/crypto_state.h"
#include "internal/v1migration/encoding.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/labels/labels.h"
#include "internal/v1migration/v1fixture/encode.h"

namespace zuvi::v1migration {
namespace {

namespace fx = v1fixture;

bool OwnError(const base::Error& e) { return e.Is(kErrSourceFormat) || e.Is(kErrContentMissing); }

std::string S(const fx::Bytes& b) { return std::string(b.begin(), b.end()); }

struct FuzzKeys {
  CryptoState cs;
  fx::CatalogGroup group{"grp", "space", {{"kid", 3, fx::Bytes(32, 0x44)}}};
  FuzzKeys() {
    cs.master = SecretBytes(fx::Bytes(32, 0x77));
    cs.keys.emplace("kid", ContentKey{"grp", "space", 3, SecretBytes(group.keys[0].key)});
  }
};

TEST(SourceFuzz, RecordsAndCatalogs) {
  fx::CatalogGroup g{"grp", "space", {{"k1", 1, fx::Bytes(32, 1)}, {"k2", 9, fx::Bytes(32, 2)}}};
  const std::vector<std::string> corpus = {
      S(fx::CatalogRecord({g})),
      S(fx::RecordWriter().Number(3).Text("x").Fixed(fx::Bytes(80, 5)).bytes()),
      S(fx::RecordWriter().Number(1).Fixed(fx::Bytes(16, 9)).Number(0).bytes())};
  base::fuzz::Options opt;
  opt.iterations = 4000;
  opt.max_size = 1 << 12;
  base::fuzz::Run(corpus, opt, [](std::string_view in) {
    const auto bytes = base::AsBytes(in);
    CryptoState cs;
    if (auto st = cs.LoadCatalog(bytes); !st) {
      EXPECT_TRUE(st.error().Is(kErrSourceFormat));
    } else {
      EXPECT_LE(cs.keys.size(), kMaxCatalogKeys);
      for (const auto& [id, k] : cs.keys) EXPECT_EQ(k.key.size(), kKeySize);
    }
    RecordDecoder d(bytes);
    for (int i = 0; i < 8 && d.ok(); ++i) {
      (void)d.Number();
      (void)d.Text();
      (void)d.Vector();
    }
    EXPECT_LE(d.remaining(), bytes.size());
  });
}

TEST(SourceFuzz, EnvelopesProtectedRecordsAndBlobs) {
  FuzzKeys k;
  const fx::Bytes nonce(24, 7);
  const fx::Bytes master(32, 0x77);
  auto aad = [](std::string_view prefix) {
    fx::Bytes a = fx::B(prefix);
    fx::Put(a, "b1");
    return a;
  };
  fx::Bytes v1 = fx::B("QXBL");
  v1.push_back(1);
  fx::Put(v1, nonce);
  fx::Put(v1, fx::Seal(master, nonce, fx::Zstd(fx::B("blob data")), aad(labels::kBlobPrefix2)));
  fx::Bytes v3 = fx::B("QXBL");
  v3.push_back(3);
  fx::Put(v3, fx::KeyedRecord(k.group, k.group.keys[0], nonce, fx::Zstd(fx::B("zz")),
                              aad(labels::kBlobPrefix3)));
  const std::vector<std::string> corpus = {
      fx::EnvelopeJSON(master, nonce, fx::B("plain"), aad(labels::kBlobPrefix1)),
      S(fx::KeyedRecord(k.group, k.group.keys[0], nonce, fx::B("keyed"),
                        aad(labels::kBlobPrefix1))),
      S(v1), S(v3)};
  base::fuzz::Options opt;
  opt.iterations = 3000;
  opt.max_size = 1 << 12;
  opt.dictionary = {"QXP3", "QXBL", "\"version\"", "\"V1\"", "\"XChaCha20Poly1305\"", "[0,1]"};
  base::fuzz::Run(corpus, opt, [&](std::string_view in) {
    const auto bytes = base::AsBytes(in);
    if (auto env = ParseEnvelope(bytes); env) {
      if (auto plain = OpenEnvelope(*env, master, aad(labels::kBlobPrefix1)); !plain) {
        EXPECT_TRUE(OwnError(plain.error())) << plain.error().message();
      }
    } else {
      EXPECT_TRUE(env.error().Is(kErrSourceFormat));
    }
    if (auto plain = k.cs.Open(bytes, aad(labels::kBlobPrefix1)); !plain) {
      EXPECT_TRUE(OwnError(plain.error())) << plain.error().message();
    }
    if (auto blob = DecodeBlob(k.cs, "b1", bytes, 1 << 16); blob) {
      EXPECT_LE(blob->size(), size_t{1} << 16);
    } else {
      EXPECT_TRUE(OwnError(blob.error())) << blob.error().message();
    }
  });
}

}  // namespace
}  // namespace zuvi::v1migration
