#include "app/desktop/internal/quickpanel/panel_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"

namespace zuvi::quickpanel {
namespace {

// Records what the commands ask of the panel; visible and focused are the test's to set.
class FakeRole : public PanelRole {
 public:
  void OpenWithTelemetry(const Target& target, const std::string& error_code, bool favorites,
                         OpenTiming timing) override {
    calls.push_back("open " + target.Name + " " + error_code + (favorites ? " fav" : ""));
    timings.push_back(std::move(timing));
    if (opens_visible) visible = true;
  }
  bool Visible() const override { return visible; }
  bool Focused() const override { return focused; }
  void Focus() override { calls.push_back("focus"); }
  void FilterFavorites() override { calls.push_back("favorites"); }
  void HideWithOutcome(const std::string& outcome) override {
    calls.push_back("hide " + outcome);
    visible = false;
  }

  std::vector<std::string> calls;
  std::vector<OpenTiming> timings;
  bool visible = false;
  bool focused = false;
  bool opens_visible = true;
};

class PanelCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto inline_run = [](std::function<void()> fn) { fn(); };
    commands_ = std::make_unique<PanelCommands>(PanelCommandOptions{
        .post = inline_run,
        .opened = [this](bool visible) { opened_.push_back(visible); },
        .now_ns = [] { return int64_t{5}; },
    });
  }
  PanelStatus Status() {
    base::Result<CommandResult> r = commands_->Handle(base::Context::Background(), "status", "");
    EXPECT_TRUE(r && r->status);
    return r && r->status ? *r->status : PanelStatus{};
  }
  void Send(const std::string& command, const std::string& payload = "null") {
    ASSERT_TRUE(commands_->Handle(base::Context::Background(), command, payload)) << command;
  }

  FakeRole role_;
  std::unique_ptr<PanelCommands> commands_;
  std::vector<bool> opened_;
};

TEST_F(PanelCommandsTest, CommandsWaitForThePanel) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  base::Result<CommandResult> early = commands_->Handle(ctx, "status", "");
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(base::kCanceled));

  base::Result<CommandResult> waited;
  std::thread waiter(
      [&] { waited = commands_->Handle(base::Context::Background(), "status", ""); });
  commands_->SetPanel(&role_);
  waiter.join();
  ASSERT_TRUE(waited && waited->status);
  EXPECT_TRUE(waited->status->ready);
  EXPECT_FALSE(waited->status->visible);
}

TEST_F(PanelCommandsTest, ActivateOpensTogglesAndFocuses) {
  commands_->SetPanel(&role_);
  Send("activate", R"({"target":{"ID":42,"PID":7,"Born":1,"Name":"Editor"},"action":"toggle",)"
                   R"("trigger":"hotkey","warmth":"cold","pre_ipc_ns":3,"target_capture_ns":4,)"
                   R"("process_launch_ns":6})");
  EXPECT_EQ(opened_, (std::vector<bool>{true}));
  ASSERT_EQ(role_.timings.size(), 1u);
  const OpenTiming& t = role_.timings[0];
  EXPECT_EQ(t.trigger, "hotkey");
  EXPECT_EQ(t.warmth, "cold");
  EXPECT_EQ(t.action, "toggle");
  EXPECT_EQ(t.pre_ipc_ns, 3);
  EXPECT_EQ(t.target_capture_ns, 4);
  EXPECT_EQ(t.process_launch_ns, 6);
  EXPECT_EQ(t.received_ns, 5);
  role_.focused = true;
  PanelStatus s = Status();
  EXPECT_TRUE(s.ready && s.visible && s.focused);

  // Visible: "open" goes to the panel, which only focuses; "favorites" filters first; "toggle"
  // hides.
  Send("activate", R"({"action":"open"})");
  Send("activate", R"({"action":"favorites","favorites":true})");
  Send("activate", R"({"action":"toggle"})");
  EXPECT_EQ(role_.calls, (std::vector<std::string>{"open Editor ", "open  ", "favorites",
                                                   "open   fav", "hide dismissed_toggle"}));
  EXPECT_FALSE(Status().visible);

  // Hidden again: the same activation opens, with the capture's failure code.
  role_.calls.clear();
  Send("activate", R"({"action":"toggle","error":"unsupported","favorites":true})");
  EXPECT_EQ(role_.calls, (std::vector<std::string>{"open  unsupported fav"}));
}

TEST_F(PanelCommandsTest, AnOpeningThatDoesNotShowIsReported) {
  role_.opens_visible = false;
  commands_->SetPanel(&role_);
  Send("activate", R"({"action":"open"})");
  EXPECT_EQ(opened_, (std::vector<bool>{false}));
}

TEST_F(PanelCommandsTest, SimpleCommandsGoToThePanel) {
  commands_->SetPanel(&role_);
  for (const char* c : {"focus", "favorites", "close"}) Send(c);
  EXPECT_EQ(role_.calls, (std::vector<std::string>{"focus", "favorites", "hide dismissed_toggle"}));
}

TEST_F(PanelCommandsTest, QuitBadPayloadsAndUnknownCommands) {
  commands_->SetPanel(&role_);
  base::Result<CommandResult> quit = commands_->Handle(base::Context::Background(), "quit", "");
  ASSERT_TRUE(quit);
  EXPECT_TRUE(quit->quit_after_reply);

  base::Result<CommandResult> bad =
      commands_->Handle(base::Context::Background(), "activate", "{\"action\":");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(role_.calls.empty());

  base::Result<CommandResult> unknown =
      commands_->Handle(base::Context::Background(), "dance", "null");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(kErrUnknownPanelCommand));
}

}  // namespace
}  // namespace zuvi::quickpanel
