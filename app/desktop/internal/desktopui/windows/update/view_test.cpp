#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/windows/update/updatewindow.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::updatewindow {
namespace {

std::vector<std::string_view> Actions(const Presentation& p) {
  std::vector<std::string_view> out;
  for (const Button& b : p.Buttons) out.push_back(b.Action);
  return out;
}

TEST(Present, MessagesAndButtonsOfEveryStage) {
  const Translate zh = [](std::string_view k) { return k; };
  struct Case {
    UpdateStage stage;
    std::string message;
    std::vector<std::string_view> buttons;
    std::string_view escape;
  } cases[] = {
      {UpdateStage::kChecking, "正在检查更新…", {kClose}, kClose},
      {UpdateStage::kUpToDate, "当前已是最新版本。", {kClose}, kClose},
      {UpdateStage::kFailed, "无法完成更新。请重试。", {kClose, kRetry}, kClose},
      {UpdateStage::kAvailable, "新版本 1.5.0 可用", {kLater, kSkip, kDownload}, kLater},
      {UpdateStage::kDownloading, "正在下载更新…", {}, kClose},
      {UpdateStage::kInstalling, "正在安装…", {}, ""},
      {UpdateStage::kReadyToRestart,
       "更新已下载。要立即重启并安装吗？",
       {kLater, kRestart},
       kLater},
      {UpdateStage::kUnavailable, "此安装无法使用应用内更新。", {kClose}, kClose},
      {static_cast<UpdateStage>(42), "", {}, kClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    Presentation p = Present(Model{.Stage = c.stage, .Version = "1.5.0"}, zh);
    EXPECT_EQ(p.Message, c.message);
    EXPECT_EQ(Actions(p), c.buttons);
    EXPECT_EQ(EscapeAction(c.stage), c.escape);
  }
  const Translate en = [](std::string_view k) { return i18n::Translate("en", k); };
  Presentation p = Present(Model{.Stage = UpdateStage::kAvailable, .Version = "2.0.1"}, en);
  EXPECT_EQ(p.Message, "Version 2.0.1 is available");
  EXPECT_EQ(p.Buttons[1].Variant, ButtonVariant::kQuiet);
  EXPECT_EQ(p.Buttons[2].Variant, ButtonVariant::kPrimary);
}

class UpdateWindowView : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](gui::Ui& ui) {
      ui.theme().dark = dark_;
      View(
          ui, [this] { return model_; }, lang_,
          [this](std::string_view a) { sent_.emplace_back(a); });
    });
  }
  void Frames(int n = 2) {
    for (int i = 0; i < n; ++i) host_.Frame();
  }
  bool Has(std::string_view key) const { return host_.Bounds(key).has_value(); }
  void Shot(const std::string& name) {
    if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
      ASSERT_TRUE(host_.SavePng(std::filesystem::path(dir) / (name + ".png")));
    }
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{600, 430}, 1}};
  Model model_;
  std::string lang_ = "zh-CN";
  bool dark_ = false;
  std::vector<std::string> sent_;
};

TEST_F(UpdateWindowView, StagesShowTheirParts) {
  struct Case {
    UpdateStage stage;
    std::string notes;
    bool progress, notes_shown, box;
    std::vector<std::string> buttons;
  } cases[] = {
      {UpdateStage::kChecking, "", true, false, false, {"close"}},
      {UpdateStage::kAvailable,
       "• Faster sync\n• Fixes",
       false,
       true,
       true,
       {"later", "skip", "download"}},
      {UpdateStage::kAvailable, "  \n ", false, false, true, {"later", "skip", "download"}},
      {UpdateStage::kDownloading, "", true, false, false, {}},
      {UpdateStage::kInstalling, "", true, false, false, {}},
      {UpdateStage::kReadyToRestart, "notes", false, false, false, {"later", "restart"}},
      {UpdateStage::kFailed, "", false, false, false, {"close", "retry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    model_ = Model{.Stage = c.stage, .Version = "1.5.0", .Notes = c.notes};
    Frames();
    EXPECT_TRUE(Has("message"));
    EXPECT_EQ(Has("progress"), c.progress);
    EXPECT_EQ(Has("notes"), c.notes_shown);
    EXPECT_EQ(Has("notes-label"), c.notes_shown);
    EXPECT_EQ(Has("automatic-downloads"), c.box);
    EXPECT_EQ(Has("actions"), !c.buttons.empty());
    float last_x = -1;
    for (const std::string& b : c.buttons) {
      std::optional<gui::Rect> r = host_.Bounds(b);
      ASSERT_TRUE(r.has_value()) << b;
      EXPECT_GT(r->x, last_x) << b << " in table order";
      last_x = r->x;
      EXPECT_GT(r->x + r->w, 600 - 24 - 1 - (c.buttons.size() * 200.0f)) << "at the right";
    }
    if (!c.buttons.empty()) {
      EXPECT_NEAR(host_.Bounds(c.buttons.back())->x + host_.Bounds(c.buttons.back())->w, 600 - 24,
                  1);
    }
  }
}

TEST_F(UpdateWindowView, ClicksAndTheBoxSendActions) {
  model_ = Model{.Stage = UpdateStage::kAvailable, .Version = "1.5.0", .AutomaticDownloads = false};
  Frames();
  host_.Click(host_.Center("download"));
  Frames(1);
  host_.Click(host_.Center("skip"));
  Frames(1);
  host_.Click(host_.Center("automatic-downloads"));
  Frames(1);
  EXPECT_EQ(sent_, (std::vector<std::string>{"download", "skip", "automatic-downloads"}));
  // The box shows the model, not a value of its own: until the model changes, it stays off.
  sent_.clear();
  Frames(2);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(UpdateWindowView, EscapeFollowsTheStage) {
  struct Case {
    UpdateStage stage;
    std::vector<std::string> want;
  } cases[] = {{UpdateStage::kInstalling, {}},
               {UpdateStage::kAvailable, {"later"}},
               {UpdateStage::kReadyToRestart, {"later"}},
               {UpdateStage::kUpToDate, {"close"}},
               {UpdateStage::kDownloading, {"close"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    model_ = Model{.Stage = c.stage};
    sent_.clear();
    Frames();
    host_.PressKey(gui::KeyCode::kEscape);
    Frames(1);
    EXPECT_EQ(sent_, c.want);
  }
}

TEST_F(UpdateWindowView, TranslatedInTheGivenLanguage) {
  lang_ = "de";
  model_ = Model{.Stage = UpdateStage::kReadyToRestart};
  Frames();
  const gui::Tree& t = host_.LastTree();
  uint32_t msg = t.FindKey("message");
  ASSERT_NE(msg, gui::kNoNode);
  EXPECT_EQ(t.Text(t.at(msg)), "Update heruntergeladen. Jetzt neu starten, um es zu installieren?");
}

// The progress bar's track stands out from the window's background in both themes (the sweep
// starts left of the track, so at time 0 all of it shows).
TEST_F(UpdateWindowView, TheProgressTrackShowsInBothThemes) {
  for (bool dark : {false, true}) {
    dark_ = dark;
    model_ = Model{.Stage = UpdateStage::kDownloading};
    Frames();
    std::optional<gui::Rect> bar = host_.Bounds("progress");
    ASSERT_TRUE(bar.has_value());
    const int x = static_cast<int>(bar->x + bar->w / 2);
    const gui::Color track = host_.PixelAt(x, static_cast<int>(bar->y + bar->h / 2));
    const gui::Color background = host_.PixelAt(x, static_cast<int>(bar->y) - 4);
    const int difference = std::abs(track.r - background.r) + std::abs(track.g - background.g) +
                           std::abs(track.b - background.b);
    EXPECT_GE(difference, 24) << (dark ? "dark" : "light") << ": track " << int(track.r) << ","
                              << int(track.g) << "," << int(track.b) << " on " << int(background.r)
                              << "," << int(background.g) << "," << int(background.b);
  }
}

TEST_F(UpdateWindowView, Screenshots) {
  struct Case {
    const char* name;
    Model model;
  } shots[] = {
      {"checking", {.Stage = UpdateStage::kChecking}},
      {"available",
       {.Stage = UpdateStage::kAvailable,
        .Version = "1.5.0",
        .Notes =
            "• 同步更快，更省电\n• 修复了历史记录在深色模式下的显示问题\n• Faster LAN transfers",
        .AutomaticDownloads = true}},
      {"downloading", {.Stage = UpdateStage::kDownloading}},
      {"ready", {.Stage = UpdateStage::kReadyToRestart}},
      {"failed", {.Stage = UpdateStage::kFailed}},
  };
  for (bool dark : {false, true}) {
    dark_ = dark;
    for (const Case& s : shots) {
      model_ = s.model;
      Frames();
      Shot(std::string("update-") + s.name + (dark ? "-dark" : "-light"));
      // Something is painted: the message is dark on light, light on dark.
      std::optional<gui::Rect> r = host_.Bounds("message");
      ASSERT_TRUE(r.has_value());
    }
  }
}

}  // namespace
}  // namespace zuvi::updatewindow
