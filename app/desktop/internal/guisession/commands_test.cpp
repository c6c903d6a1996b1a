#include "app/desktop/internal/guisession/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::guisession {
namespace {

class GuiCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.wait_ready = [](const base::Context& ctx) { return ctx.Err(); };
    host_.run_on_ui = [this](const std::function<void()>& fn) {
      ++ui_calls_;
      fn();
    };
    host_.focused = [this] { return focused_; };
    host_.activate = [this](std::string_view a) {
      routed_.emplace_back(a);
      return loaded_;
    };
    host_.end = [this](bool helper_quit) { ended_.push_back(helper_quit); };
    host_.status_json = [](bool focused) -> base::Result<std::string> {
      return std::string(R"({"ready":true,"setup_required":false,"visible":true,"focused":)") +
             (focused ? "true" : "false") + "}";
    };
    host_.startup_token = "tok";
  }
  base::Result<desktopprocess::Reply> Run(const std::string& command,
                                          const std::string& payload = "") {
    return HandleGuiCommand(base::Context::Background(), host_, command, payload);
  }

  GuiCommandHost host_;
  bool focused_ = false, loaded_ = false;
  int ui_calls_ = 0;
  std::vector<std::string> routed_;
  std::vector<bool> ended_;
};

TEST_F(GuiCommands, ActivateRepliesOnlyForATokenAndRoutes) {
  struct Case {
    std::string payload;
    bool loaded;
    std::string route;
    std::string reply;
  } cases[] = {
      {"", false, "", "null"},
      {R"("settings")", false, "settings", "null"},
      {R"({"action":"devices","token":"tok"})", false, "devices",
       R"({"claimed":true,"ready":false})"},
      {R"({"route":"settings:notifications","token":"other"})", true, "settings:notifications",
       R"({"claimed":false,"ready":true})"},
  };
  for (const Case& c : cases) {
    loaded_ = c.loaded;
    base::Result<desktopprocess::Reply> r = Run("activate", c.payload);
    ASSERT_TRUE(r) << c.payload;
    EXPECT_EQ(r->json, c.reply) << c.payload;
    EXPECT_EQ(routed_.back(), c.route);
  }
  EXPECT_FALSE(Run("activate", "[1]"));
}

TEST_F(GuiCommands, QuitAndCloseActAfterTheReply) {
  base::Result<desktopprocess::Reply> quit = Run("quit");
  ASSERT_TRUE(quit);
  EXPECT_TRUE(ended_.empty());  // nothing before the reply is written
  ASSERT_TRUE(quit->after);
  quit->after(true);
  base::Result<desktopprocess::Reply> close = Run("close");
  ASSERT_TRUE(close);
  close->after(true);
  EXPECT_EQ(ended_, (std::vector<bool>{true, false}));
}

TEST_F(GuiCommands, StatusUnknownAndNotReady) {
  focused_ = true;
  base::Result<desktopprocess::Reply> st = Run("status");
  ASSERT_TRUE(st);
  EXPECT_NE(st->json.find(R"("visible":true,"focused":true)"), std::string::npos);
  // A setup state that cannot be read is the command's error, not an answer.
  const auto answer = host_.status_json;
  host_.status_json = [](bool) -> base::Result<std::string> {
    return base::Err("invalid desktop setup state");
  };
  base::Result<desktopprocess::Reply> unread = Run("status");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(), "invalid desktop setup state");
  host_.status_json = answer;
  base::Result<desktopprocess::Reply> unknown = Run("dance");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown GUI command");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  host_.wait_ready = [](const base::Context& c) { return c.Err(); };
  EXPECT_FALSE(HandleGuiCommand(ctx, host_, "status", ""));
  EXPECT_FALSE(Run("raise-update-window", "12"));  // no raiser in this host
}

}  // namespace
}  // namespace zuvi::guisession
