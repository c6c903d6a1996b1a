#include "app/desktop/internal/desktopui/workspaces/devices/pairing/sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/commands.h"
#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/devices/actions_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/devices/live_devices.h"
#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::pairing {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;

// The sheet drawn alone over an empty window, on a Desktop that is never polled: the tests put
// the roster, the live code and the pending requests in place themselves.
class PairingSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_ = std::make_unique<Desktop>(base::Context::Background(clock_), fake_);
    InstallDevicesCommands(v());
    v().page = "devices";
    v().live->roster.devices = {Device{.id = "local", .name = "This box"},
                                Device{.id = "peer-1", .name = "Phone"}};
    v().live->roster.sync_channels = {
        SyncChannel{.id = "builtin.p2p", .state = "running", .pairing = true}};
    host_.SetView([this](gui::Ui& ui) {
      kit_ = desktopkit::For(dark_);
      ui.Root().Background(kit_.WorkspaceCanvas()).Children([&] {
        DeviceTaskSheet(devices::DetailContext{ui, v(), kit_, actions_, hooks_});
      });
    });
  }
  void TearDown() override { desk_->Close(); }
  ViewState& v() { return desk_->view(); }
  LiveState& live() { return *v().live; }

  void Frame() { host_.Frame(); }
  bool Drawn(std::string_view key) const { return host_.Bounds(key).has_value(); }
  void Click(std::string_view key) {
    gui::Point p = host_.Center(key);
    ASSERT_GE(p.x, 0) << key << " is not drawn";
    host_.Click(p);
    host_.Frame();
  }
  // Whether a text node shows exactly this text.
  bool Shows(std::string_view text) const {
    const gui::Tree& t = host_.LastTree();
    return std::any_of(t.nodes().begin(), t.nodes().end(),
                       [&](const gui::Node& n) { return t.Text(n) == text; });
  }
  // Opens the sheet and lets its entrance finish, so that clicks land where it rests.
  void Open() {
    OpenPairingSheet(v(), "", "");
    Frame();
    clock_.Advance(1'000);
    Frame();
    Frame();
  }
  int64_t Now() const { return clock_.Now(); }

  base::ManualClock clock_{kNow};
  std::shared_ptr<testing::FakeClient> fake_ = std::make_shared<testing::FakeClient>();
  std::unique_ptr<Desktop> desk_;
  devices::testing::RecordingActions actions_;
  devices::DevicesHooks hooks_;
  bool dark_ = false;
  desktopkit::Kit kit_ = desktopkit::For(false);
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{900, 1400}, 1}};
};

TEST_F(PairingSheetTest, InvitationShowsTheCodeItsQRAndTheCountdown) {
  Open();
  EXPECT_EQ(devices::State(v()).device_task, "invite");
  EXPECT_TRUE(Shows("出示配对码"));
  EXPECT_TRUE(Drawn("code-boxes"));
  EXPECT_TRUE(Drawn("qr-placeholder")) << "no code yet";
  EXPECT_FALSE(Shows("0 秒内有效，仅可使用一次。")) << "a countdown for no code";
  EXPECT_TRUE(Shows("暂无二维码"));

  // The live model's code arrives.
  live().code = {"123-456", Now() + 59'500};
  devices::State(v()).invite_code = "123-456";
  Frame();
  EXPECT_TRUE(Drawn("qr-frame"));
  EXPECT_EQ(devices::State(v()).pairing_qr.payload, "123-456");
  EXPECT_TRUE(Shows("59 秒内有效，仅可使用一次。"));
  clock_.Advance(59'000);
  Frame();
  EXPECT_TRUE(Shows("0 秒内有效，仅可使用一次。"));
  clock_.Advance(5'000);
  Frame();
  EXPECT_TRUE(Shows("0 秒内有效，仅可使用一次。")) << "an expired code reads 0";

  // The code and the ticket are secrets: never through the window's clipboard, which the history
  // reads.
  Click("copy");
  EXPECT_FALSE(host_.clipboard().Text().has_value());
  EXPECT_TRUE(devices::State(v()).note.empty()) << "no clipboard for secrets: not copied";
  std::vector<std::string> secrets;
  v().commands.Handle<cmd::CopySecret>([&](std::string_view t) -> base::Status {
    secrets.emplace_back(t);
    return {};
  });
  Click("copy");
  EXPECT_EQ(secrets, (std::vector<std::string>{"123-456"}));
  EXPECT_FALSE(host_.clipboard().Text().has_value());
  EXPECT_EQ(devices::State(v()).note, "已复制配对码");
  EXPECT_TRUE(Shows("已复制配对码"));

  // The ticket mode: the code box gives way to the ticket box; the toggle clears the note.
  Click("mode-toggle");
  EXPECT_EQ(devices::State(v()).invite_mode, "ticket");
  Frame();
  EXPECT_TRUE(devices::State(v()).note.empty());
  EXPECT_TRUE(Drawn("ticket-box"));
  EXPECT_FALSE(Drawn("code-boxes"));
  live().ticket = "zuvi-pair:abc";
  Frame();
  EXPECT_EQ(devices::State(v()).pairing_qr.payload, "zuvi-pair:abc");
  Click("copy-ticket");
  EXPECT_EQ(secrets, (std::vector<std::string>{"123-456", "zuvi-pair:abc"}));
  EXPECT_FALSE(host_.clipboard().Text().has_value());
  EXPECT_EQ(devices::State(v()).note, "已复制完整票据");
}

TEST_F(PairingSheetTest, LeavingTheInvitationWithdrawsItAndConnectSendsOnlyRecognisedInput) {
  Open();
  live().code = {"123-456", Now() + 60'000};
  devices::State(v()).invite_code = "123-456";
  Frame();
  ASSERT_FALSE(devices::State(v()).pairing_qr.payload.empty());

  SetDeviceTask(v(), "connect");  // the tab "输入配对码"
  Frame();
  EXPECT_TRUE(live().code.code.empty());
  EXPECT_TRUE(devices::State(v()).invite_code.empty());
  EXPECT_TRUE(devices::State(v()).pairing_qr.payload.empty());
  EXPECT_TRUE(Drawn("connect-button"));

  struct Case {
    const char* input;
    const char* sent;  // null: nothing is sent
  };
  const Case cases[] = {
      {"123 456", nullptr},       {"１２３-４５６", nullptr},
      {"ZUVI-PAIR:x", nullptr},   {"  482-913 ", "pair 482-913 "},
      {"482913", "pair 482913 "}, {"zuvi-pair:abc", "pair zuvi-pair:abc "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    actions_.log.clear();
    devices::State(v()).connect_input = c.input;
    Frame();
    EXPECT_EQ(Shows("识别为：配对码") || Shows("识别为：完整票据"), c.sent != nullptr);
    Click("connect-button");
    if (c.sent) {
      EXPECT_EQ(actions_.log, std::vector<std::string>{c.sent});
    } else {
      EXPECT_TRUE(actions_.log.empty());
    }
  }

  // A refused request leaves its reason under the field.
  devices::State(v()).field_error = "配对码或票据已过期，请让对方刷新后重试。";
  Frame();
  EXPECT_TRUE(Shows("配对码或票据已过期，请让对方刷新后重试。"));

  // Back to the invitation: both attempted flags are clear, so a fresh code is requested.
  live().code_attempted = true;
  SetDeviceTask(v(), "invite");
  EXPECT_FALSE(live().code_attempted);
  EXPECT_TRUE(devices::State(v()).field_error.empty());
}

TEST_F(PairingSheetTest, WaitShowsTheBannerAndBackKeepsTheJoin) {
  Open();
  live().join = api::PairResult{.peer = {.id = "peer-9"}, .fingerprint = "0123 4567"};
  devices::State(v()).device_task = "wait";
  Frame();
  EXPECT_TRUE(Shows("等待双方批准"));
  EXPECT_FALSE(Shows("出示配对码")) << "no tabs while waiting";
  Click("back");
  EXPECT_EQ(devices::State(v()).device_task, "connect");
  EXPECT_TRUE(live().join.has_value());
  EXPECT_TRUE(devices::State(v()).connect_input.empty());

  // Closing in wait tells the service nothing: a code held elsewhere stays.
  devices::State(v()).device_task = "wait";
  live().code = {"111-222", Now() + 60'000};
  Frame();
  Click("close");
  EXPECT_TRUE(devices::State(v()).device_task.empty());
  EXPECT_EQ(live().code.code, "111-222");
  EXPECT_FALSE(live().join.has_value());
}

TEST_F(PairingSheetTest, ClosingTheInvitationWithdrawsTheCode) {
  Open();
  live().code = {"123-456", Now() + 60'000};
  devices::State(v()).invite_code = "123-456";
  Frame();
  Click("close");
  EXPECT_TRUE(devices::State(v()).device_task.empty());
  EXPECT_TRUE(live().code.code.empty());
  EXPECT_TRUE(devices::State(v()).pairing_qr.payload.empty());
}

TEST_F(PairingSheetTest, AnsweringRequestReplacesTheBody) {
  v().live->roster.pending = {PendingDevice{.id = "old", .name = "Old", .revision = 1}};
  live().pending["old"] = api::PendingPeer{};
  live().pending["old"].revision = 1;
  Open();
  EXPECT_TRUE(Drawn("code-boxes")) << "a request known at opening does not answer the sheet";

  // A new request that came by code answers the invitation.
  devices::State(v()).invite_code = "123-456";
  Frame();
  ASSERT_FALSE(devices::State(v()).pairing_qr.payload.empty());
  v().live->roster.pending.push_back(
      PendingDevice{.id = "new-1", .name = "Tablet", .by_code = true});
  Frame();
  EXPECT_TRUE(Drawn("approval"));
  EXPECT_FALSE(Drawn("code-boxes"));
  EXPECT_TRUE(devices::State(v()).pairing_qr.payload.empty()) << "the approval clears the QR cache";
  EXPECT_TRUE(Shows("Tablet · 批准前，请扫描猫码或核对完整指纹，确认两端完全一致。"));

  // Listed before its paths: nothing to approve yet, so the accept does nothing.
  v().live->roster.pending.back().awaiting_paths = true;
  Frame();
  Click("accept");
  EXPECT_TRUE(actions_.log.empty());
  v().live->roster.pending.back().awaiting_paths = false;
  Frame();
  Click("accept");
  EXPECT_EQ(actions_.log, std::vector<std::string>{"approve new-1 accept"});
  EXPECT_EQ(devices::State(v()).device_task, "invite") << "accepting waits for the service";

  actions_.log.clear();
  Click("reject");
  EXPECT_EQ(actions_.log, std::vector<std::string>{"approve new-1 reject"});
  EXPECT_TRUE(devices::State(v()).device_task.empty()) << "rejecting closes at once";
}

TEST_F(PairingSheetTest, JoinResultPicksItsPeerAndKnownDevicesOnlyLoseNewPaths) {
  Open();
  devices::State(v()).device_task = "wait";
  live().join = api::PairResult{.peer = {.id = "peer-1"}};
  v().live->roster.pending = {
      PendingDevice{.id = "other", .name = "Other", .by_code = true},
      PendingDevice{.id = "peer-1", .name = "Phone", .paths = {PendingPath{.id = "b2"}}},
  };
  Frame();
  ASSERT_TRUE(Drawn("approval"));
  EXPECT_TRUE(Shows("Phone · 请求新增同步路径，核对指纹一致后才接受。"));
  Click("reject");
  EXPECT_EQ(actions_.log, std::vector<std::string>{"reject-paths peer-1"});
  EXPECT_TRUE(devices::State(v()).device_task.empty());
}

TEST_F(PairingSheetTest, WithoutAPairableChannelNothingButTheWayToThePlugins) {
  v().live->roster.sync_channels = {
      SyncChannel{.id = "builtin.p2p", .state = "stopped", .pairing = true}};
  v().live->roster.restart_pending = true;
  v().live->roster.pending = {PendingDevice{.id = "new-1", .by_code = true}};
  Open();
  devices::State(v()).task_known_pending.clear();
  Frame();
  EXPECT_TRUE(Shows("没有正在运行的可配对同步渠道"));
  EXPECT_FALSE(Drawn("approval"));
  EXPECT_FALSE(Drawn("code-boxes"));
  Click("open-plugins");
  EXPECT_EQ(actions_.log, std::vector<std::string>{"plugin-settings "});
}

// The channel runs but this device has no network address: the invitation says so where its code
// and its ticket would be, in the window's language, instead of a countdown of no code and "no QR
// code"; the ticket's copy stays off.
TEST_F(PairingSheetTest, WithoutANetworkAddressTheInvitationSaysWhy) {
  struct Case {
    const char* language;
    const char* cause;
    const char* countdown;
    const char* no_qr;
  } cases[] = {
      {"zh-CN", "本机还没有可用于配对的网络地址，请连接网络后重试。", "秒内有效", "暂无二维码"},
      {"en",
       "This device has no network address to pair with yet. Connect to a network and try again.",
       "Valid for", "QR code unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    v().language = c.language;
    Open();
    // The live model's request came back with the cause.
    devices::State(v()).invite_problem = std::string(kNoPairingAddressText);
    Frame();
    const std::string tree = host_.Accessibility().Dump();
    EXPECT_TRUE(Shows(c.cause)) << tree;
    EXPECT_EQ(tree.find(c.countdown), std::string::npos) << tree;
    EXPECT_EQ(tree.find(c.no_qr), std::string::npos) << tree;

    Click("mode-toggle");
    Frame();
    ASSERT_TRUE(Drawn("ticket-box"));
    const std::string ticket_tree = host_.Accessibility().Dump();
    EXPECT_TRUE(Shows(c.cause)) << ticket_tree;
    EXPECT_EQ(ticket_tree.find(c.no_qr), std::string::npos) << ticket_tree;
    Click("copy-ticket");
    EXPECT_FALSE(host_.clipboard().Text().has_value()) << "a ticket copied that does not exist";
    Click("close");
    EXPECT_TRUE(devices::State(v()).invite_problem.empty()) << "the cause outlives the sheet";
  }
}

// Each state of the sheet in both themes, with what makes it itself: the invitation by code and
// by ticket, the connect form with a refused request's reason, the wait for both approvals and
// the approval of a request. With ZUVI_SCREENSHOT_DIR set each is written there as a PNG.
TEST_F(PairingSheetTest, EveryStateInBothThemes) {
  constexpr const char* kFingerprint = "0123 4567 89ab cdef 0123 4567 89ab cdef";
  struct State {
    const char* name;
    const char* shows;  // the element that makes the state itself
    void (*enter)(ViewState& v, LiveState& live, int64_t now);
  } states[] = {
      {"invite-code", "code-boxes",
       [](ViewState& v, LiveState& live, int64_t now) {
         live.code = {"482-913", now + 45'000};
         devices::State(v).invite_code = "482-913";
       }},
      {"invite-ticket", "ticket-box",
       [](ViewState& v, LiveState& live, int64_t) {
         devices::State(v).invite_mode = "ticket";
         live.ticket = "zuvi-pair:v1:3q2+7wAAAAEAAAACdGVzdC10aWNrZXQtZm9yLXRoZS1zY3JlZW5zaG90";
       }},
      {"connect-error", "connect-button",
       [](ViewState& v, LiveState&, int64_t) {
         SetDeviceTask(v, "connect");
         devices::State(v).connect_input = "482-913";
         devices::State(v).field_error = "配对码或票据已过期，请让对方刷新后重试。";
       }},
      {"wait", "back",
       [](ViewState& v, LiveState& live, int64_t) {
         live.join = api::PairResult{.peer = {.id = "peer-9", .name = "Tablet"},
                                     .fingerprint = kFingerprint};
         devices::State(v).device_task = "wait";
       }},
      {"approval", "approval",
       [](ViewState& v, LiveState&, int64_t) {
         v.live->roster.pending.push_back(PendingDevice{
             .id = "new-1", .name = "Tablet", .by_code = true, .fingerprint = kFingerprint});
       }},
  };
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  for (bool dark : {false, true}) {
    dark_ = dark;
    for (const State& st : states) {
      SCOPED_TRACE(std::string(st.name) + (dark ? " dark" : " light"));
      v().live->roster.pending.clear();
      live().join.reset();
      Open();
      st.enter(v(), live(), Now());
      Frame();
      clock_.Advance(1'000);  // the task's cross-fade ends
      Frame();
      EXPECT_TRUE(Drawn(st.shows)) << host_.Accessibility().Dump();
      if (dir != nullptr) {
        ASSERT_TRUE(
            host_.SavePng(std::filesystem::path(dir) / (std::string("pairing-") + st.name +
                                                        (dark ? "-dark" : "-light") + ".png")));
      }
      Click("close");
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::pairing
