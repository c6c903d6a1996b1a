// Two profiles end to end: two real services on this machine, each with its own profile and
// peer-to-peer plugin, and a headless main window on each, driven by input as a user drives them.
// Pairing by code from the windows, the devices page of a paired device with its path, and a
// copy on one side arriving on the other with its receive stages in the audit page.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/desktop/internal/desktopui/windows/main/main_window.h"
#include "app/desktop/internal/desktopui/windows/main/two_profiles_window_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::mainwindow {
namespace {

using twoprofiles::RemoteTraceID;
using twoprofiles::TwoProfilesTest;
using twoprofiles::Window;
using twoservices::PeerOf;

// How alpha's add-device sheet invites: the six-digit code shown first, or the full ticket.
struct Invitation {
  const char* name;
  bool by_ticket;
};

class TwoProfilesPairingTest : public TwoProfilesTest,
                               public ::testing::WithParamInterface<Invitation> {};

// The user's pairing: alpha shows a code (or a ticket) in its add-device sheet and copies it,
// beta enters it, each approves the other in its own sheet. Both services then hold the other as
// trusted and each window lists the other under its devices. The device actions from the windows
// reach the services: each side's new name for itself, alpha's nickname for beta, and alpha's
// removal of beta through its confirmation.
TEST_P(TwoProfilesPairingTest, PairedFromTheWindowsEachTrustsTheOther) {
  const Invitation& how = GetParam();
  OpenWindows();
  if (HasFatalFailure()) return;
  Window& a = *a_;
  Window& b = *b_;
  a.main().Open("devices");
  b.main().Open("devices");

  ASSERT_TRUE(Invite(a, b, how.by_ticket));

  // Each side's sheet turns to the other's request.
  ASSERT_TRUE(Press(a, gui::Role::kButton, "接受"));
  ASSERT_TRUE(Press(b, gui::Role::kButton, "接受"));
  ASSERT_TRUE(Until([&] { return two_.Trusted(); }))
      << "both hold the other as trusted\nalpha:\n"
      << a.host().Accessibility().Dump() << "\nbeta:\n"
      << b.host().Accessibility().Dump();
  EXPECT_EQ(PeerOf(two_.a(), two_.b_id())->reported_name, "beta");
  EXPECT_EQ(PeerOf(two_.b(), two_.a_id())->reported_name, "alpha");

  // Each window lists the other among its devices once its sheet is closed.
  for (Window* w : {&a, &b}) {
    if (w->Control(gui::Role::kButton, "关闭")) {
      EXPECT_TRUE(Press(*w, gui::Role::kButton, "关闭"));
    }
  }
  EXPECT_TRUE(Shown(a, "beta")) << a.host().Accessibility().Dump();
  EXPECT_TRUE(Shown(b, "alpha")) << b.host().Accessibility().Dump();

  // Each renames itself on its local device page: its service saves the new device name.
  for (auto [w, self, side, name] : {std::tuple{&b, "beta", &two_.b(), "beta laptop"},
                                     std::tuple{&a, "alpha", &two_.a(), "alpha desk"}}) {
    ASSERT_TRUE(Press(*w, gui::Role::kButton, self));
    ASSERT_TRUE(Press(*w, gui::Role::kButton, "重命名"));
    ASSERT_TRUE(Press(*w, gui::Role::kTextField, "本机名称"));
    w->host().PressKey(gui::KeyCode::kA, gui::kModCtrl);
    w->host().TypeText(name);
    w->host().PressKey(gui::KeyCode::kEnter);
    ASSERT_TRUE(Until([&] {
      auto status = side->client().Status(base::Context::Background());
      return status.ok() && status->name == name;
    })) << w->host().Accessibility().Dump();
  }

  // Alpha gives beta a nickname on beta's page: alpha's record of beta carries it.
  ASSERT_TRUE(Press(a, gui::Role::kButton, "beta"));
  ASSERT_TRUE(Press(a, gui::Role::kButton, "重命名"));
  ASSERT_TRUE(Press(a, gui::Role::kTextField, "设备备注名"));
  a.host().PressKey(gui::KeyCode::kA, gui::kModCtrl);
  a.host().TypeText("beta at work");
  a.host().PressKey(gui::KeyCode::kEnter);
  ASSERT_TRUE(Until([&] {
    auto peer = PeerOf(two_.a(), two_.b_id());
    return peer && peer->user_name == "beta at work";
  })) << a.host().Accessibility().Dump();
  EXPECT_TRUE(Until([&] { return a.Control(gui::Role::kButton, "beta at work").has_value(); }));

  // Alpha removes beta through the confirmation: alpha's service no longer holds it.
  ASSERT_TRUE(Press(a, gui::Role::kButton, "移除设备"));
  ASSERT_TRUE(Shown(a, "移除「beta at work」？"));
  ASSERT_TRUE(Press(a, gui::Role::kButton, "移除设备")) << "the dialog's button";
  ASSERT_TRUE(Until([&] { return !PeerOf(two_.a(), two_.b_id()); }))
      << a.host().Accessibility().Dump();
  EXPECT_TRUE(Until([&] { return !a.Control(gui::Role::kButton, "beta at work"); }));
}

INSTANTIATE_TEST_SUITE_P(ByCodeAndByTicket, TwoProfilesPairingTest,
                         ::testing::Values(Invitation{"code", false}, Invitation{"ticket", true}),
                         [](const ::testing::TestParamInfo<Invitation>& info) {
                           return std::string(info.param.name);
                         });

// The devices page of a paired device: alpha's window shows beta as trusted and connected, with
// its one path over the peer channel (screenshots in both themes when ZUVI_SCREENSHOT_DIR is
// set). The path's preset "send only" then lets alpha's copies through to beta and makes alpha
// discard beta's; pausing the path stops both ways; removing it through the confirmation
// removes it at the service.
TEST_F(TwoProfilesTest, TheDevicesPageShowsThePairedDeviceAndItsPath) {
  two_.Pair();
  if (HasFatalFailure()) return;
  OpenWindows();
  if (HasFatalFailure()) return;
  Window& a = *a_;
  a.main().Open("devices");
  ASSERT_TRUE(Press(a, gui::Role::kButton, "beta"));
  ASSERT_TRUE(Shown(a, "已连接")) << a.host().Accessibility().Dump();
  EXPECT_TRUE(a.Shows("beta"));
  EXPECT_TRUE(a.Shows("同步路径 (1)")) << a.host().Accessibility().Dump();
  EXPECT_TRUE(a.Shows("内置点对点同步")) << "the path over the peer channel";

  // The last activity is reported in seconds since the epoch and shows as just now, where a
  // time in milliseconds would read as a date tens of thousands of years ahead.
  auto peer = PeerOf(two_.a(), two_.b_id());
  ASSERT_TRUE(peer);
  const int64_t now_s = base::RealClock().Now() / 1000;
  EXPECT_GT(peer->last_seen, now_s - 120);
  EXPECT_LE(peer->last_seen, now_s + 5);
  EXPECT_TRUE(a.Shows("刚刚"));
  const std::regex far_year(R"(\d{5}-\d{2}-\d{2})");
  const gui::Tree& tree = a.host().LastTree();
  for (const gui::Node& n : tree.nodes()) {
    const std::string text(tree.Text(n));
    EXPECT_FALSE(std::regex_search(text, far_year)) << text;
  }
  a.Shot("trusted-light");
  a.SetDark(true);
  a.Shot("trusted-dark");

  // The preset "send only" on alpha's path: alpha's copies still reach beta, beta's no longer
  // reach alpha.
  ASSERT_TRUE(Press(a, gui::Role::kButton, "仅发送"));
  ASSERT_TRUE(Until([&] {
    auto p = PeerOf(two_.a(), two_.b_id());
    if (!p || p->bindings.size() != 1) return false;
    const base::json::Value* policy = p->bindings[0].Find("policy");
    const base::json::Value* text = policy ? policy->Find("text") : nullptr;
    return text && text->string_value() == "send_only";
  })) << "alpha's service holds the preset";
  EXPECT_TRUE(
      twoservices::CopyUntilArrives(two_.a(), two_.b(), two_.b_events(), two_.a_id(), "send only"));
  const std::string sent = two_.b().Send(vazeztest::TextSubmission("not for alpha", "").snapshot,
                                         "b-after-preset", {two_.a_id()});
  ASSERT_FALSE(sent.empty());
  std::optional<api::HistoryTargetSync> target;
  ASSERT_TRUE(
      vazeztest::Eventually([&] { return (target = two_.b().SettledTarget(sent)).has_value(); }));
  // Alpha's answer: the copy was discarded there, and alpha's history has nothing from beta.
  EXPECT_EQ(target->state, "discarded");
  EXPECT_EQ(target->receipt_stage, "remote_discarded");
  EXPECT_TRUE(two_.a().TextsFrom(two_.b_id()).empty());

  // Pausing the path stops both ways: alpha's copies have nowhere to go, and alpha discards
  // beta's.
  ASSERT_TRUE(Press(a, gui::Role::kSwitch, "同步 内置点对点同步"));
  ASSERT_TRUE(Until([&] {
    auto p = PeerOf(two_.a(), two_.b_id());
    if (!p || p->bindings.size() != 1) return false;
    const base::json::Value* on = p->bindings[0].Find("sync_enabled");
    return on && on->kind() == base::json::Value::Kind::kBool && !on->bool_value();
  })) << "alpha's service holds the pause\n"
      << a.host().Accessibility().Dump();
  const std::string paused = two_.a().Copy("while paused", "a-paused");
  ASSERT_FALSE(paused.empty());
  ASSERT_TRUE(vazeztest::Eventually([&] {
    auto item = two_.a().client().GetHistory(base::Context::Background(), paused);
    return item.ok() && item->sync_targets.empty() && item->sync_state != "pending" &&
           item->sync_state != "sending";
  }));
  const std::string back = two_.b().Send(vazeztest::TextSubmission("paused on alpha", "").snapshot,
                                         "b-while-paused", {two_.a_id()});
  ASSERT_TRUE(
      vazeztest::Eventually([&] { return (target = two_.b().SettledTarget(back)).has_value(); }));
  EXPECT_EQ(target->state, "discarded") << "alpha takes nothing from beta either";

  // Removing the path from its menu, through the confirmation: alpha's service keeps beta and
  // drops the path (beta, which still holds its own path, may offer it again: that comes as a new
  // pending path, never the removed one).
  auto path_ids = [&](bool authorized_only) {
    std::vector<std::string> ids;
    auto p = PeerOf(two_.a(), two_.b_id());
    if (!p) return std::optional<std::vector<std::string>>();
    for (const base::json::Value& b : p->bindings) {
      const base::json::Value* id = b.Find("id");
      const base::json::Value* state = b.Find("state");
      if (authorized_only && (!state || state->string_value() != "authorized")) continue;
      if (id) ids.push_back(id->string_value());
    }
    return std::optional(ids);
  };
  const std::optional<std::vector<std::string>> before = path_ids(true);
  ASSERT_TRUE(before && before->size() == 1);
  ASSERT_TRUE(Press(a, gui::Role::kButton, "更多操作"));
  ASSERT_TRUE(Press(a, gui::Role::kMenuItem, "移除此路径"));
  ASSERT_TRUE(Shown(a, "移除 内置点对点同步 路径？")) << a.host().Accessibility().Dump();
  ASSERT_TRUE(Press(a, gui::Role::kButton, "移除路径"));
  std::optional<std::vector<std::string>> after;
  EXPECT_TRUE(Until([&] {
    after = path_ids(false);
    return after && std::find(after->begin(), after->end(), before->front()) == after->end();
  })) << (after ? ::testing::PrintToString(*after) : std::string("beta is gone"));
  EXPECT_EQ(path_ids(true), std::optional(std::vector<std::string>{})) << "no authorized path";
}

// A copy on alpha reaches beta, and beta's audit page shows its trace with the receive stages.
TEST_F(TwoProfilesTest, ACopyOnOneSideShowsOnTheOtherWithItsReceiveStages) {
  two_.Pair();
  if (HasFatalFailure()) return;
  const std::string text = "for beta's audit";
  two_.a().Copy(text, "two-profiles-audit-1");
  std::optional<twoservices::HistoryEvents::Seen> got =
      two_.b_events().WaitFor([&](const std::string& id) {
        return two_.b().ContentOf(id, two_.a_id(), "representation",
                                  static_cast<int64_t>(text.size())) == text;
      });
  ASSERT_TRUE(got) << "the copy did not reach beta";

  // The service's own record: a received trace with its admission.
  std::string trace_id;
  ASSERT_TRUE(vazeztest::Eventually([&] {
    return !(trace_id = RemoteTraceID(two_.b(), got->id)).empty();
  })) << "beta keeps a trace of the received copy";
  auto trace = two_.b().client().GetAuditTrace(base::Context::Background(), trace_id);
  ASSERT_TRUE(trace.ok()) << trace.error().message();
  EXPECT_NE(trace->ToJson().find("\"receive.admitted\""), std::string::npos) << trace->ToJson();

  OpenWindows();
  if (HasFatalFailure()) return;
  Window& b = *b_;
  ASSERT_TRUE(Press(b, gui::Role::kButton, "审计日志"));
  ASSERT_TRUE(Press(b, gui::Role::kOption, "收到远端文本 · " + std::to_string(text.size()) + " B"));
  ASSERT_TRUE(Until([&] { return b.host().Bounds("inspector-header").has_value(); }));
  for (std::string_view stage : {"① Receive · 远端接收", "③ Commit · 本地落库"}) {
    EXPECT_TRUE(Shown(b, stage)) << stage << "\n" << b.host().Accessibility().Dump();
  }
  b.Shot("receive-trace-light");
  b.SetDark(true);
  b.Shot("receive-trace-dark");
}

}  // namespace
}  // namespace zuvi::desktopui::mainwindow
