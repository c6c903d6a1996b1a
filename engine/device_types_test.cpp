#include "engine/device_types.h"

#include <gtest/gtest.h>

#include "engine/core/error.h"
#include "engine/device_test_util.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

TEST(DeviceStoreErrTest, MapsEveryStoreConditionToItsEngineError) {
  struct Case {
    base::Error in;
    Error want;
  };
  const Error missing{"not_found", "no such device or binding", false, 0};
  const Error changed{"conflict", "the device changed; reload it", false, 0};
  const Case cases[] = {
      {store::kErrNoDevice, missing},
      {store::kErrNoBinding, missing},
      {base::Wrap(store::kErrNoDevice, "approve"), missing},
      {store::kErrDeviceRevision, changed},
      {store::kErrBindingRevision, changed},
      {store::kErrDeviceKeyConflict,
       {"identity_mismatch", "the device identity conflicts with a registered one", false, 0}},
      {base::Error("sqlite: database is locked"),
       {"unavailable", "the device database failed", true, 0}},
      {store::kErrNoChannel, {"unavailable", "the device database failed", true, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(DeviceStoreErr(c.in)), c.want) << c.in.message();
  }
}

TEST(DeviceTypesTest, DeviceJsonKeepsFieldOrderAndOmitsEmptyFields) {
  Device d = testing::TestDevice("abcdefghijklmnopqrstuvwxyz");
  d.device_info = DeviceInfo{"computer", "linux"};
  d.bindings[0].latency_ms = 12;
  d.bindings[0].connection_path = "direct";
  d.bindings[0].ticket = true;
  auto text = base::json::Marshal(d);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"id":"abcdefghijklmnopqrstuvwxyz","reported_name":"laptop of abcdefghijklmnopqrstuvwxyz",)"
      R"("fingerprint":"ABCD-EF01","trust":"trusted","device_info":{"kind":"computer","os":"linux"},)"
      R"("revision":2,"updated_ms":1700000000000,"bindings":[{"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
      R"("instance_id":"peer.a","state":"authorized","sync_enabled":true,)"
      R"("policy":{"text":"bidirectional","images":"bidirectional","files":"bidirectional"},)"
      R"("revision":1,"connection":"connected","connection_path":"direct","latency_ms":12,)"
      R"("ticket":true}]})");
  auto back = base::json::Unmarshal<Device>(*text, base::json::kStrict);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, d);

  Device bare;
  bare.id = "x";
  bare.trust = "pending";
  EXPECT_EQ(*base::json::Marshal(bare),
            R"({"id":"x","fingerprint":"","trust":"pending","revision":0,"updated_ms":0})");
}

TEST(DeviceTypesTest, PairingCodeStateOmitsAZeroExpiry) {
  EXPECT_EQ(*base::json::Marshal(PairingCodeState{}), R"({"active":false})");
  EXPECT_EQ(*base::json::Marshal(PairingCodeState{true, 1700000300000}),
            R"({"active":true,"expires_at_ms":1700000300000})");
}

}  // namespace
}  // namespace zuvi::engine
