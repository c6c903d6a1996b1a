#include "engine/devices/directions.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::engine {
namespace {

TEST(DirectionsTest, NarrowingTakesKindsAwayAndNeverAddsThem) {
  struct Case {
    std::string direction;
    bool send;
    bool receive;
  };
  const Case cases[] = {
      {"disabled", false, false},      {"send_only", true, false}, {"receive_only", false, true},
      {"bidirectional", true, true},   {"", true, true},  // an empty stored direction reads
                                                          // "bidirectional"
      {"Bidirectional", false, false}, {"sideways", false, false},
  };
  const BackendSyncPolicy all{true, true, true, 4096};
  const BackendSyncPolicy none{false, false, false, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    const BindingSyncPolicy one_kind{c.direction, "bidirectional", "disabled"};
    const BackendSyncPolicy send = ApplyBindingSendPolicy(all, one_kind);
    EXPECT_EQ(send, (BackendSyncPolicy{c.send, true, false, 4096}));
    const BackendSyncPolicy receive = ApplyBindingReceivePolicy(all, one_kind);
    EXPECT_EQ(receive, (BackendSyncPolicy{c.receive, true, false, 4096}));
    EXPECT_EQ(ApplyBindingSendPolicy(none, {c.direction, c.direction, c.direction}), none);
    EXPECT_EQ(ApplyBindingReceivePolicy(none, {c.direction, c.direction, c.direction}), none);
  }
}

TEST(DirectionsTest, PolicyValidityAndNormalisation) {
  EXPECT_TRUE(ValidPolicy({"disabled", "send_only", "receive_only"}));
  EXPECT_FALSE(ValidPolicy({"disabled", "", "bidirectional"}));
  EXPECT_FALSE(ValidPolicy({"disabled", "SEND_ONLY", "bidirectional"}));
  EXPECT_EQ(NormalizedPolicy({"", "send_only", "odd"}),
            (BindingSyncPolicy{"bidirectional", "send_only", "odd"}));
}

TEST(DirectionsTest, DeviceNameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"Kitchen laptop", true},
      {"Ünïcödé 電腦", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {std::string(21, 'x') + "電腦電腦電腦電腦電腦電腦電腦", true},     // 21 + 42 = 63 bytes
      {std::string(20, 'x') + "電腦電腦電腦電腦電腦電腦電腦電", false},  // 65 bytes
      {" leading", false},
      {"trailing ", false},
      {"\ttab", false},
      {"nbsp\u00a0", false},
      {"\u3000ideographic", false},
      {"line\u2028end", true},  // white space inside a name is kept
      {"bell\x07", false},
      {"c1\u0085x", false},
      {"inner space ok", true},
      {std::string("bad\xff"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidDeviceName(c.name), c.valid);
  }
}

TEST(DirectionsTest, FingerprintFormIgnoresSpacingAndCase) {
  EXPECT_EQ(NormFingerprint("  ab12 cd34 EF56\t"), "AB12CD34EF56");
  EXPECT_EQ(NormFingerprint("AB12CD34"), NormFingerprint("ab12 cd34"));
  EXPECT_NE(NormFingerprint("AB12-CD34"), NormFingerprint("AB12CD34"));
}

}  // namespace
}  // namespace zuvi::engine
