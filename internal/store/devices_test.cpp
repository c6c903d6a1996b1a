#include <gtest/gtest.h>

#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

using testing::RawOne;

const Bytes kKey1 = {1, 1, 1};
const Bytes kKey2 = {2, 2, 2};
const Bytes kCtx = {7};
const Bytes kOtherCtx = {8};

class DevicesTest : public testing::StoreTest {
 protected:
  Device Add(const std::string& id, const Bytes& key, const std::string& name = "pc") {
    auto d = store_->AddDevice(id, key, name);
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : Device{};
  }
};

TEST_F(DevicesTest, AddDeviceIsIdempotentAndGuardsKeys) {
  EXPECT_EQ(Add("d1", kKey1).Revision, 1);
  EXPECT_EQ(Add("d1", kKey1).Revision, 1);
  Device renamed = Add("d1", kKey1, "laptop");
  EXPECT_EQ(renamed.Revision, 2);
  EXPECT_EQ(renamed.ReportedName, "laptop");
  EXPECT_EQ(renamed.Trust, "pending");
  for (const auto& [id, key] : {std::pair<std::string, Bytes>{"d1", kKey2}, {"d2", kKey1}}) {
    auto conflict = store_->AddDevice(id, key, "x");
    ASSERT_FALSE(conflict);
    EXPECT_TRUE(conflict.error().Is(kErrDeviceKeyConflict));
  }
}

TEST_F(DevicesTest, RevokeAndReAdd) {
  Device d = Add("d1", kKey1);
  d = *store_->SetDeviceName("d1", d.Revision, "mine");
  ASSERT_TRUE(store_->AddBinding("b1", "d1", "inst", kCtx));
  auto stale = store_->RevokeDevice("d1", d.Revision - 1);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(kErrDeviceRevision));
  EXPECT_EQ(store_->Bindings("d1")->size(), 1u);
  EXPECT_TRUE(store_->RevokeDevice("nope", 1).error().Is(kErrNoDevice));
  ASSERT_TRUE(store_->RevokeDevice("d1", d.Revision));
  EXPECT_TRUE(store_->Devices()->empty());
  EXPECT_EQ(store_->RevokedDevices()->size(), 1u);
  EXPECT_TRUE(store_->TrustDevice("d1", d.Revision + 1).error().Is(kErrNoDevice));
  EXPECT_TRUE(store_->AddBinding("b2", "d1", "inst", kCtx).error().Is(kErrNoDevice));
  Device back = Add("d1", kKey1);
  EXPECT_EQ(back.Trust, "pending");
  EXPECT_EQ(back.Name, "mine");
  EXPECT_EQ(back.Revision, d.Revision + 2);
  EXPECT_TRUE(store_->Bindings("d1")->empty());
}

TEST_F(DevicesTest, ApproveNamesExactlyThePendingBindings) {
  Device d = Add("d1", kKey1);
  EXPECT_TRUE(store_->ApproveDevice("d1", d.Revision, {}).error().Is(kErrBindingRevision));
  Binding b1 = *store_->AddBinding("b1", "d1", "i1", kCtx);
  Binding b2 = *store_->AddBinding("b2", "d1", "i2", kCtx);
  const std::vector<std::map<std::string, int64_t>> refused = {
      {{"b1", 1}},
      {{"b1", 1}, {"b2", 1}, {"b3", 1}},
      {{"b1", 1}, {"b2", 0}},
  };
  for (const auto& m : refused) {
    EXPECT_TRUE(store_->ApproveDevice("d1", d.Revision, m).error().Is(kErrBindingRevision));
  }
  ASSERT_TRUE(store_->ApproveDevice("d1", d.Revision, {{"b1", b1.Revision}, {"b2", b2.Revision}}));
  EXPECT_EQ(store_->GetDevice("d1")->Trust, "trusted");
  Binding after = *store_->GetBinding("b1");
  EXPECT_EQ(after.State, "authorized");
  EXPECT_EQ(after.AuthRevision, 2);
  EXPECT_EQ(after.Revision, 2);
}

TEST_F(DevicesTest, BindingRevisionsAndAuthRevisions) {
  Device d = Add("d1", kKey1);
  Binding b = *store_->AddBinding("b1", "d1", "i1", kCtx);
  auto untrusted = store_->AuthorizeBinding("b1", b.Revision);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Is(kErrNoDevice));
  EXPECT_EQ(untrusted.error().message(), "store: device is not trusted: store: no such device");
  d = *store_->TrustDevice("d1", d.Revision);
  b = *store_->AuthorizeBinding("b1", b.Revision);
  EXPECT_EQ(b.State, "authorized");
  EXPECT_EQ(b.AuthRevision, 2);
  // Same remote context: the stored binding, whatever ID was passed.
  Binding same = *store_->AddBinding("other", "d1", "i1", kCtx);
  EXPECT_EQ(same.ID, "b1");
  EXPECT_EQ(same.Revision, b.Revision);
  // A policy leaves the auth revision; the sync flag raises it even when unchanged.
  b = *store_->SetBindingPolicy("b1", b.Revision, {"send_only", "disabled", "bidirectional"});
  EXPECT_EQ(b.AuthRevision, 2);
  b = *store_->SetBindingSync("b1", b.Revision, true);
  EXPECT_EQ(b.AuthRevision, 3);
  for (const BindingPolicy& bad : {BindingPolicy{"", "disabled", "disabled"},
                                   BindingPolicy{"sendonly", "disabled", "disabled"}}) {
    EXPECT_TRUE(store_->SetBindingPolicy("b1", b.Revision, bad).error().Is(kErrInvalidPolicy));
  }
  EXPECT_TRUE(store_->UpdateBinding("b1", b.Revision, std::nullopt, std::nullopt)
                  .error()
                  .Is(kErrEmptyBindingUpdate));
  b = *store_->UpdateBinding("b1", b.Revision, false,
                             BindingPolicy{"receive_only", "disabled", "disabled"});
  EXPECT_FALSE(b.SyncEnabled);
  EXPECT_EQ(b.Policy.Text, "receive_only");
  EXPECT_EQ(b.AuthRevision, 4);
  // Reports and endpoints move neither revision nor update time; a proven ticket stays.
  ASSERT_TRUE(store_->SetBindingEndpoint("b1", Bytes{9, 9}, true));
  ASSERT_TRUE(store_->SetBindingEndpoint("b1", Bytes{9, 8}, false));
  ASSERT_TRUE(store_->ReportBinding("b1", 77, "timeout"));
  Binding now = *store_->GetBinding("b1");
  EXPECT_TRUE(now.Ticket);
  EXPECT_EQ(now.Endpoint, (Bytes{9, 8}));
  EXPECT_EQ(now.LastActiveMs, 77);
  EXPECT_EQ(now.Revision, b.Revision);
  EXPECT_EQ(now.UpdatedMs, b.UpdatedMs);
  // A new remote context re-targets the binding and keeps the endpoint.
  Binding moved = *store_->AddBinding("x", "d1", "i1", kOtherCtx);
  EXPECT_EQ(moved.State, "pending");
  EXPECT_TRUE(moved.SyncEnabled);
  EXPECT_EQ(moved.Policy, (BindingPolicy{"bidirectional", "bidirectional", "bidirectional"}));
  EXPECT_FALSE(moved.Ticket);
  EXPECT_EQ(moved.Endpoint, (Bytes{9, 8}));
  EXPECT_EQ(moved.AuthRevision, now.AuthRevision + 1);
  EXPECT_EQ(moved.Revision, now.Revision + 1);
  EXPECT_TRUE(store_->RemoveBinding("b1", 1).error().Is(kErrBindingRevision));
  EXPECT_TRUE(store_->RemoveBinding("zz", 1).error().Is(kErrNoBinding));
  ASSERT_TRUE(store_->RemoveBinding("b1", moved.Revision));
  EXPECT_TRUE(store_->ReportBinding("b1", 1, "").error().Is(kErrNoBinding));
}

TEST_F(DevicesTest, SetDeviceInfoOnlyUnderTheRememberedTrustRevision) {
  Device d = Add("d1", kKey1);
  Binding b = *store_->AddBinding("b1", "d1", "i1", kCtx);
  auto trust_rev = [&] {
    return static_cast<uint64_t>(store_->GetDevice("d1")->Revision +
                                 store_->GetBinding("b1")->AuthRevision);
  };
  EXPECT_FALSE(*store_->SetDeviceInfo("d1", "b1", trust_rev(), "laptop", "linux"));  // pending
  ASSERT_TRUE(store_->ApproveDevice("d1", d.Revision, {{"b1", b.Revision}}));
  const uint64_t rev = trust_rev();
  EXPECT_TRUE(*store_->SetDeviceInfo("d1", "b1", rev, "laptop", "linux"));
  EXPECT_FALSE(*store_->SetDeviceInfo("d1", "b1", rev, "laptop", "linux"));  // unchanged
  EXPECT_EQ(trust_rev(), rev);
  b = *store_->GetBinding("b1");
  ASSERT_TRUE(store_->SetBindingSync("b1", b.Revision, true));
  EXPECT_FALSE(*store_->SetDeviceInfo("d1", "b1", rev, "phone", "android"));
  Device got = *store_->GetDevice("d1");
  EXPECT_EQ(got.DeviceKind, "laptop");
  EXPECT_EQ(got.DeviceOS, "linux");
}

class ChannelsTest : public testing::StoreTest {};

TEST_F(ChannelsTest, RegistrationRemovalAndMarker) {
  Channel first = *store_->AddChannel("c1", "inst", kCtx, "group");
  EXPECT_EQ(first.Revision, 1);
  EXPECT_TRUE(first.Enabled);
  EXPECT_TRUE(first.AutoApply);
  EXPECT_EQ(store_->AddChannel("c2", "inst", kCtx, "group")->ID, "c1");
  EXPECT_TRUE(store_->AddChannel("c1", "inst", kOtherCtx, "g").error().Is(kErrNoChannel));
  EXPECT_TRUE(store_->RemoveChannel("c1", 5).error().Is(kErrChannelRevision));
  EXPECT_TRUE(store_->RemoveChannel("zz", 1).error().Is(kErrNoChannel));
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM meta"), "0");
  ASSERT_TRUE(store_->RemoveChannel("c1", 1));
  auto blocked = store_->EnsureChannel("c3", "inst", kCtx, "group");
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(blocked->ID.empty());
  // Another instance is not blocked by the marker.
  EXPECT_EQ(store_->EnsureChannel("c4", "other", kCtx, "group")->ID, "c4");
  Channel again = *store_->AddChannel("c5", "inst", kCtx, "group");
  EXPECT_EQ(again.ID, "c5");
  EXPECT_EQ(store_->EnsureChannel("c6", "inst", kCtx, "group")->ID, "c5");
  ASSERT_TRUE(store_->RemoveChannel("c5", 1));
  EXPECT_EQ(RawOne(path_, "SELECT count(*) FROM meta"), "1");
  EXPECT_EQ(RawOne(path_, "SELECT hex(v) FROM meta"), "01");
}

TEST_F(ChannelsTest, GuardedUpdatesAndReports) {
  Channel c = *store_->AddChannel("c1", "inst", kCtx, "group");
  c = *store_->SetChannelEnabled("c1", c.Revision, true);
  EXPECT_EQ(c.Revision, 2);
  c = *store_->SetChannelAutoApply("c1", c.Revision, false);
  EXPECT_FALSE(c.AutoApply);
  c = *store_->SetChannelName("c1", c.Revision, "");
  EXPECT_EQ(c.Revision, 4);
  EXPECT_TRUE(store_->SetChannelName("c1", 1, "x").error().Is(kErrChannelRevision));
  clock_.Advance(10);
  ASSERT_TRUE(store_->ReportChannel("c1", 99, "boom"));
  Channel r = *store_->GetChannel("c1");
  EXPECT_EQ(r.Revision, 4);
  EXPECT_EQ(r.UpdatedMs, c.UpdatedMs);
  EXPECT_EQ(r.LastError, "boom");
  EXPECT_EQ(store_->Channels()->size(), 1u);
}

TEST(ChannelMarker, KeyForAnEmptyContext) {
  EXPECT_EQ(ChannelAutoregistrationBlock("a", {}),
            "channel.autoregistration.blocked.a."
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace zuvi::store
