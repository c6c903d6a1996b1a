#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "base/encoding.h"

#include "internal/identity/identity.h"
#include "internal/identity/labels.h"

namespace zuvi::identity {
namespace {

std::vector<uint8_t> Seed(uint8_t first) {
  std::vector<uint8_t> seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(first + i);
  return seed;
}

std::shared_ptr<const Identity> Id(uint8_t first) { return *Identity::FromSeed(Seed(first)); }

TEST(LabelsTest, LengthsAndTerminator) {
  const std::vector<std::pair<std::string_view, size_t>> labels = {
      {kDeviceIDLabel, 18},    {kFingerprintLabel, 20},  {kPeerAvatarLabel, 24},
      {kLocalAvatarLabel, 32}, {kTranscriptLabel, 19},   {kProofLabel, 14},
      {kPairTokenLabel, 19},   {kObjectLabel, 15},       {kRelayEnvelopeLabel, 27},
      {kRelayAuthLabel, 19},   {kRelayProfileLabel, 22},
  };
  std::set<std::string_view> distinct;
  for (const auto& [label, size] : labels) {
    SCOPED_TRACE(label);
    EXPECT_EQ(label.size(), size);
    EXPECT_EQ(label.back(), '\0');
    EXPECT_EQ(label.find('\0'), size - 1);
    for (char c : label.substr(0, size - 1)) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
    distinct.insert(label);
  }
  EXPECT_EQ(distinct.size(), labels.size());
}

TEST(FromSeedTest, RefusesOtherLengths) {
  EXPECT_TRUE(Identity::FromSeed(std::vector<uint8_t>(31)).error().Is(kErrBadIdentityFile));
  EXPECT_TRUE(Identity::FromSeed(std::vector<uint8_t>(33)).error().Is(kErrBadIdentityFile));
  EXPECT_TRUE(Identity::FromSeed({}).error().Is(kErrBadIdentityFile));
}

// Known answers for the seed 00 01 02 ... 1f (and 20 21 ... 3f as the peer). They fix the wire
// format: a change here means devices no longer recognise each other.
TEST(KnownAnswersTest, DeviceIDFingerprintAndAvatars) {
  const auto a = Id(0);
  const auto b = Id(32);
  EXPECT_EQ(base::EncodeHex(a->Public()),
            "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8");
  EXPECT_EQ(a->DeviceID(), "cxxbggi2mmblhs6klmapoihjly");
  EXPECT_EQ(b->DeviceID(), "y6mqvtvgcuofjdeevcslqx37ri");
  const std::string fp = Fingerprint(a->Public(), b->Public());
  EXPECT_EQ(fp, "60E1 47B5 EA16 4F16 D54A 882F 0745 1ECA");
  EXPECT_EQ(Fingerprint(b->Public(), a->Public()), fp);
  const CatFeatures peer = *CatFeaturesFromFingerprint(fp);
  EXPECT_EQ(fmt::format("{} {} {} {} {} {}", peer.ears, peer.eyes, peer.mouth, peer.tail,
                        peer.accessory, peer.coat),
            "2 2 2 1 1 7");
  const CatFeatures local = *LocalAvatarCatFeatures("Work laptop");
  EXPECT_EQ(fmt::format("{} {} {} {} {} {}", local.ears, local.eyes, local.mouth, local.tail,
                        local.accessory, local.coat),
            "0 3 0 3 1 1");
}

TEST(DeviceIDTest, Form) {
  for (uint8_t first : {0, 1, 99, 200}) {
    const std::string id = Id(first)->DeviceID();
    ASSERT_EQ(id.size(), 26u);
    for (char c : id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << id;
  }
  // Any length is hashed.
  EXPECT_EQ(DeviceID(std::vector<uint8_t>{1, 2, 3}).size(), 26u);
  EXPECT_NE(DeviceID(std::vector<uint8_t>{1, 2, 3}), DeviceID(std::vector<uint8_t>{1, 2}));
}

TEST(CheckIDTest, KeyMustBeExactAndNameTheDevice) {
  const auto id = Id(5);
  const PublicKey pk = id->Public();
  EXPECT_TRUE(CheckID(pk, id->DeviceID()).has_value());
  std::vector<uint8_t> longer(pk.begin(), pk.end());
  longer.push_back(0);
  const std::vector<uint8_t> shorter(pk.begin(), pk.end() - 1);
  struct Case {
    std::vector<uint8_t> key;
    std::string device_id;
  };
  const Case refused[] = {
      {longer, DeviceID(longer)},
      {shorter, DeviceID(shorter)},
      {std::vector<uint8_t>(pk.begin(), pk.end()), Id(6)->DeviceID()},
      {std::vector<uint8_t>(pk.begin(), pk.end()), ""},
  };
  for (const Case& c : refused) {
    auto st = CheckID(c.key, c.device_id);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(kErrIdentityConflict));
    EXPECT_EQ(st.error().message(), "identity_conflict");
  }
}

TEST(FingerprintTest, FormAndOrder) {
  const std::vector<uint8_t> k1 = {1, 2, 3};
  const std::vector<uint8_t> k2 = {1, 2, 3, 0};  // k1 is a proper prefix: sorts first
  const std::vector<uint8_t> k3 = {0xff};
  const std::string fp = Fingerprint(k1, k2);
  EXPECT_EQ(fp, Fingerprint(k2, k1));
  EXPECT_EQ(Fingerprint(k3, k1), Fingerprint(k1, k3));
  ASSERT_EQ(fp.size(), 39u);
  for (size_t i = 0; i < fp.size(); ++i) {
    if (i % 5 == 4) {
      EXPECT_EQ(fp[i], ' ');
    } else {
      EXPECT_TRUE((fp[i] >= '0' && fp[i] <= '9') || (fp[i] >= 'A' && fp[i] <= 'F')) << fp;
    }
  }
}

TEST(NormalizeFingerprintTest, Table) {
  const std::string digits = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::string in;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"0123 4567 89AB CDEF 0123 4567 89AB CDEF", true},
      {"0123\t4567\n89ab\r\ncdef 0123  4567 89Ab CDEF", true},
      {"\xe3\x80\x80"
       "0123456789abcdef0123456789abcdef",
       true},  // ideographic space
      {digits.substr(0, 31), false},
      {digits + "0", false},
      {"G" + digits.substr(1), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = NormalizeFingerprint(c.in);
    if (c.ok) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, digits);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(kErrInvalidFingerprint));
      EXPECT_EQ(r.error().message(), "invalid fingerprint");
    }
  }
}

TEST(AvatarTest, RangesAndTrimming) {
  EXPECT_FALSE(LocalAvatarCatFeatures("   ").has_value());
  EXPECT_FALSE(LocalAvatarCatFeatures("").has_value());
  EXPECT_EQ(LocalAvatarCatFeatures("  desk  "), LocalAvatarCatFeatures("desk"));
  EXPECT_TRUE(CatFeaturesFromFingerprint("xyz").error().Is(kErrInvalidFingerprint));
  // The spacing and case of a fingerprint do not change its avatar.
  const std::string fp = Fingerprint(Id(1)->Public(), Id(2)->Public());
  std::string lower;
  for (char c : fp) {
    if (c != ' ') lower.push_back(static_cast<char>(std::tolower(c)));
  }
  EXPECT_EQ(*CatFeaturesFromFingerprint(fp), *CatFeaturesFromFingerprint(lower));
  for (int i = 0; i < 200; ++i) {
    const CatFeatures f = *LocalAvatarCatFeatures(fmt::format("device {}", i));
    EXPECT_LE(f.ears, 3);
    EXPECT_LE(f.eyes, 3);
    EXPECT_LE(f.mouth, 3);
    EXPECT_LE(f.tail, 3);
    EXPECT_LE(f.accessory, 3);
    EXPECT_LE(f.coat, 7);
  }
}

}  // namespace
}  // namespace zuvi::identity
