#include "platform/sealed_value.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace zuvi::platform {
namespace {

SecretKey KeyOf(uint8_t fill) {
  std::array<uint8_t, kSecretKeyBytes> bytes;
  bytes.fill(fill);
  return SecretKey(bytes);
}

TEST(SealedValueTest, OpensOnlyWithItsKeyAndContext) {
  const SecretKey key = KeyOf(7);
  for (const std::string& plain : {std::string(), std::string("token-\xe4\xb8\xad")}) {
    auto sealed = SealText(key, "ctx/a", plain);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_TRUE(LooksSealed(*sealed));
    EXPECT_EQ(sealed->find(plain.empty() ? "\x01" : plain), std::string::npos);
    auto opened = OpenSealedText(key, "ctx/a", *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
    EXPECT_TRUE(OpenSealedText(key, "ctx/b", *sealed).error().Is(kErrSealedUnreadable));
    EXPECT_TRUE(OpenSealedText(KeyOf(8), "ctx/a", *sealed).error().Is(kErrSealedUnreadable));
    std::string changed = *sealed;
    changed[changed.size() - 2] = changed[changed.size() - 2] == 'A' ? 'B' : 'A';
    EXPECT_TRUE(OpenSealedText(key, "ctx/a", changed).error().Is(kErrSealedUnreadable));
  }
  EXPECT_TRUE(OpenSealedText(key, "ctx/a", "plain").error().Is(kErrSealedUnreadable));
}

}  // namespace
}  // namespace zuvi::platform
