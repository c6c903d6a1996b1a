#include "engine/devices/channel_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "engine/core/error.h"
#include "engine/core/lock_order.h"
#include "engine/devices/device_service.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

// A channel backend whose pairing the test scripts.
class ScriptedChannelBackend final : public ChannelBackend {
 public:
  bool Preparing() const override { return preparing; }
  bool RemoteRevocation() const override { return revocation; }
  bool CanPair() const override { return true; }
  bool CanLeave() const override { return true; }
  base::Result<ChannelPairing> PairChannel(const base::Context&, std::string_view code) override {
    if (during_pairing) during_pairing();
    return ChannelPairing{{1, 2, 3}, "Team " + std::string(code)};
  }
  base::Status LeaveChannel(const base::Context&, std::string_view) override { return {}; }

  std::atomic<bool> preparing{false};
  bool revocation = false;
  std::function<void()> during_pairing;
};

// A gate that logs its entries and the plugin start lock, and refuses changes on request.
class LoggingChannelGate final : public ChannelGate {
 public:
  base::Result<CallGuard> EnterRead(const base::Context&) override {
    log.push_back("enter read");
    return CallGuard(nullptr);
  }
  base::Result<CallGuard> EnterChange(const base::Context&) override {
    log.push_back("enter change");
    if (refuse_changes) return Fail(codes::kInvalidState, "not now");
    return CallGuard(nullptr);
  }
  std::shared_ptr<ChannelBackend> ChannelBackendLocked(std::string_view id) override {
    auto it = backends.find(std::string(id));
    return it == backends.end() ? nullptr : it->second;
  }
  std::unique_lock<base::RankedMutex> HoldPluginStart() override {
    log.push_back("hold plugin start");
    return std::unique_lock(plugin_start);
  }

  std::vector<std::string> Take() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  bool refuse_changes = false;
  std::map<std::string, std::shared_ptr<ScriptedChannelBackend>> backends;
  base::RankedMutex plugin_start{lock_rank::kPluginStart, "plugin start"};
};

// The device host's events and audit records as the channel calls use them.
class RecordingChannelHost final : public DeviceHost {
 public:
  void DevicesChanged(std::string_view type, std::string_view id) override {
    events.push_back(std::string(type) + " " + std::string(id));
  }
  uint64_t AuditGeneration() override { return generation; }
  void RecordAudit(uint64_t gen, const DeviceAuditEvent& e) override {
    audits.push_back(std::to_string(gen) + " " + e.kind + " " + e.target_kind + " " +
                     e.target_id + " " + e.backend_id);
  }
  void ProductEvent(const base::Context&, std::string_view, std::string_view) override {}
  void ForgetAutoApplied(std::string_view) override {}
  void SyncPeerStates() override {}

  std::vector<std::string> events;
  std::vector<std::string> audits;
  uint64_t generation = 1;
};

std::string CodeAndMessage(const base::Error& err) {
  const Error e = ErrorOf(err);
  return e.code + " " + e.message;
}

class ChannelServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           base::UniqueName(std::string("zuvi_channels_test_") + info->name() + "_");
    std::filesystem::create_directories(dir_);
    auto db = store::Store::Open(dir_ / "zuvi.db", clock_);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    devices_ = std::make_unique<DeviceService>(*db_, std::vector<uint8_t>(32, 1),
                                               DeviceInfo{"computer", "linux"}, host_);
    channels_ = std::make_unique<ChannelService>(mu_, *db_, *devices_, "inst", gate_, host_);
    gate_.backends["chan.a"] = backend_;
  }
  void TearDown() override {
    channels_.reset();
    devices_.reset();
    if (db_) (void)db_->Close();
    std::filesystem::remove_all(dir_);
  }

  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background(clock_);
  std::filesystem::path dir_;
  std::unique_ptr<store::Store> db_;
  base::RankedMutex mu_{lock_rank::kEngine, "mu"};
  LoggingChannelGate gate_;
  RecordingChannelHost host_;
  std::shared_ptr<ScriptedChannelBackend> backend_ = std::make_shared<ScriptedChannelBackend>();
  std::unique_ptr<DeviceService> devices_;
  std::unique_ptr<ChannelService> channels_;
};

TEST_F(ChannelServiceTest, PairingRechecksTheBackendUnderThePluginStartLock) {
  // A backend that is being replaced is refused before its plugin pairs.
  backend_->preparing = true;
  auto early = channels_->PairChannel(ctx_, {"chan.a", "123456"});
  ASSERT_FALSE(early);
  EXPECT_EQ(CodeAndMessage(early.error()), "unavailable the backend is changing versions");
  EXPECT_EQ(gate_.Take(), (std::vector<std::string>{"enter change"}));

  // Replaced while its plugin paired: nothing is recorded.
  backend_->preparing = false;
  backend_->during_pairing = [&] { backend_->preparing = true; };
  auto late = channels_->PairChannel(ctx_, {"chan.a", "123456"});
  ASSERT_FALSE(late);
  EXPECT_EQ(CodeAndMessage(late.error()), "unavailable the backend changed during pairing");
  EXPECT_EQ(gate_.Take(), (std::vector<std::string>{"enter change", "hold plugin start"}));
  EXPECT_TRUE(db_->Channels()->empty());
  EXPECT_TRUE(host_.audits.empty());
  EXPECT_TRUE(host_.events.empty());

  // Paired while the audit trail moved on: the record carries the generation of the call's start.
  backend_->preparing = false;
  backend_->during_pairing = [&] { host_.generation = 2; };
  auto paired = channels_->PairChannel(ctx_, {"chan.a", "123456"});
  ASSERT_TRUE(paired) << CodeAndMessage(paired.error());
  EXPECT_EQ(paired->reported_name, "Team 123456");
  EXPECT_EQ(paired->id.rfind("inst-", 0), 0u);
  EXPECT_EQ(gate_.Take(),
            (std::vector<std::string>{"enter change", "hold plugin start", "enter change"}));
  EXPECT_EQ(host_.audits,
            (std::vector<std::string>{"1 channel.added channel " + paired->id + " chan.a"}));
  EXPECT_EQ(host_.events, (std::vector<std::string>{"channel " + paired->id}));
}

TEST_F(ChannelServiceTest, TheGatesChangeRefusalStopsChangesButNotReads) {
  auto added = channels_->AddChannel(ctx_, {"chan.a", {7}, "Team"});
  ASSERT_TRUE(added);
  host_.audits.clear();
  host_.events.clear();

  gate_.refuse_changes = true;
  const std::string want = "invalid_state not now";
  EXPECT_EQ(CodeAndMessage(channels_->AddChannel(ctx_, {"chan.a", {8}, "Other"}).error()), want);
  EXPECT_EQ(CodeAndMessage(channels_->PairChannel(ctx_, {"chan.a", "123456"}).error()), want);
  EXPECT_EQ(
      CodeAndMessage(channels_->RenameChannel(ctx_, {added->id, added->revision, "x"}).error()),
      want);
  EXPECT_EQ(CodeAndMessage(
                channels_->SetChannelEnabled(ctx_, {added->id, added->revision, false}).error()),
            want);
  EXPECT_EQ(CodeAndMessage(channels_->RemoveChannel(ctx_, {added->id, added->revision}).error()),
            want);
  EXPECT_TRUE(host_.audits.empty());
  EXPECT_TRUE(host_.events.empty());

  auto got = channels_->GetChannel(ctx_, added->id);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *added);
  auto listed = channels_->ListChannels(ctx_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<Channel>{*added});
}

TEST_F(ChannelServiceTest, PeersAreTheDevicesThenTheChannelsWithTheirBackendsRevocation) {
  backend_->revocation = true;
  gate_.backends["chan.b"] = std::make_shared<ScriptedChannelBackend>();
  auto a = channels_->AddChannel(ctx_, {"chan.a", {1}, "A"});
  clock_.Advance(1);  // channels list in the order they were made
  auto b = channels_->AddChannel(ctx_, {"chan.b", {2}, "B"});
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->remote_revocation);
  auto met = devices_->RecordPeer("peer.a", std::vector<uint8_t>(32, 9), "phone", "", {}, false);
  ASSERT_TRUE(met);
  // A backend no longer loaded declares nothing.
  gate_.backends.erase("chan.a");

  auto peers = channels_->ListPeers(ctx_);
  ASSERT_TRUE(peers);
  ASSERT_EQ(peers->size(), 3u);
  EXPECT_EQ((*peers)[0].kind, "device");
  EXPECT_EQ((*peers)[0].device->id, met->device.ID);
  EXPECT_EQ((*peers)[1].kind, "channel");
  EXPECT_EQ((*peers)[1].channel->id, a->id);
  EXPECT_FALSE((*peers)[1].channel->remote_revocation);
  EXPECT_EQ((*peers)[2].channel->id, b->id);
}

}  // namespace
}  // namespace zuvi::engine
