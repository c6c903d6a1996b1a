// The overlay's views, headless: which elements each state draws, what they say, and the
// buttons' actions.
#include "app/desktop/internal/stackui/views.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/headless_host.h"

namespace zuvi::stackui {
namespace {

using stackhelper::Entry;
using stackhelper::Snapshot;

Snapshot WithItems(std::vector<std::string> titles) {
  Snapshot s;
  s.Active = true;
  s.Mode_ = "empty_collect";
  s.Capacity = 50;
  for (size_t i = 0; i < titles.size(); ++i) {
    s.Items.push_back(Entry{"h" + std::to_string(i), "text", titles[i], 10, ""});
  }
  return s;
}

TEST(SingleLinePreviewTest, OneTrimmedLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\r\nb\nc\rd\te", "a b c d e"},
      {"  x  ", "x"},
      {"", "—"},
      {" \n\t ", "—"},
      {"中文", "中文"},
  };
  for (const Case& c : cases) EXPECT_EQ(SingleLinePreview(c.in), c.want) << c.in;
}

TEST(PasteShortcutHintTest, FollowsTheInterception) {
  Snapshot s;
  EXPECT_EQ(PasteShortcutHint(s), "Ctrl+Alt+Shift+V");
  s.PasteInterceptActive = true;
  EXPECT_EQ(PasteShortcutHint(s), "Ctrl+V");
}

struct Pressed {
  std::vector<std::string> actions;
  std::vector<std::array<float, 4>> layouts;
};

class StackViewTest : public ::testing::Test {
 protected:
  void Show(DisplayMode mode, Snapshot s, bool dark = false, std::string lang = "en") {
    mode_ = mode;
    props_.snapshot = std::move(s);
    props_.actions = {[this] { pressed_.actions.push_back("prev"); },
                      [this] { pressed_.actions.push_back("next"); },
                      [this] { pressed_.actions.push_back("paste"); },
                      [this] { pressed_.actions.push_back("skip"); },
                      [this] { pressed_.actions.push_back("exit"); }};
    props_.on_bar_layout = [this](float x, float y, float w, float h) {
      pressed_.layouts.push_back({x, y, w, h});
    };
    const Size size = WindowSize(mode, !props_.snapshot.Items.empty());
    gui::WindowDesc desc;
    desc.size = {static_cast<float>(size.Width), static_cast<float>(size.Height)};
    desc.transparent = true;
    host_ = std::make_unique<gui::HeadlessHost>(clock_, desc);
    host_->SetView([this, dark, lang](gui::Ui& ui) {
      desktopkit::For(dark).Apply(ui);
      Render(ui, mode_, CatFrame{}, lang, props_);
    });
    for (int i = 0; i < 3; ++i) host_->Frame();
  }
  bool Has(std::string_view key) const { return host_->LastTree().FindKey(key) != gui::kNoNode; }
  std::string TextOf(std::string_view key) const {
    uint32_t i = host_->LastTree().FindKey(key);
    return i == gui::kNoNode ? "<none>"
                             : std::string(host_->LastTree().Text(host_->LastTree().at(i)));
  }
  void Click(std::string_view key) {
    host_->Click(host_->Center(key));
    host_->Frame();
  }
  void Shot(const std::string& name) {
    const char* dir = std::getenv("ZUVI_STACK_SHOTS");
    if (dir == nullptr || *dir == 0) return;
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(host_->SavePng(std::filesystem::path(dir) / (name + ".png")));
  }

  base::ManualClock clock_;
  std::unique_ptr<gui::HeadlessHost> host_;
  DisplayMode mode_ = DisplayMode::kCursorStack;
  ViewProps props_;
  Pressed pressed_;
};

TEST_F(StackViewTest, TheCursorStackPicksItsCardFromTheSnapshot) {
  Show(DisplayMode::kCursorStack, WithItems({}));
  EXPECT_TRUE(Has("pixel-cat"));
  EXPECT_TRUE(Has("stack-empty-card"));
  EXPECT_EQ(TextOf("stack-empty-title"), "Waiting for copies…");
  EXPECT_EQ(TextOf("stack-empty-count"), "0 / 50");
  EXPECT_EQ(TextOf("stack-empty-esc"), "Esc to exit");
  EXPECT_FALSE(Has("stack-deck"));
  Shot("cursor-empty");

  Show(DisplayMode::kCursorStack, WithItems({"first\nline", "second", "third"}));
  EXPECT_TRUE(Has("stack-back-2"));
  EXPECT_TRUE(Has("stack-back-1"));
  EXPECT_EQ(TextOf("stack-pos"), "1 / 3");
  EXPECT_EQ(TextOf("stack-kind"), "text");
  EXPECT_EQ(TextOf("stack-title"), "first line");
  EXPECT_EQ(TextOf("stack-next"), "Next: second");
  EXPECT_EQ(TextOf("stack-hint"), "Ctrl+Alt+Shift+V");
  EXPECT_FALSE(Has("stack-full"));
  Shot("cursor-deck");

  Snapshot one = WithItems({"   "});
  one.PasteInterceptActive = true;
  Show(DisplayMode::kCursorStack, one, true);
  EXPECT_FALSE(Has("stack-back-1"));
  EXPECT_FALSE(Has("stack-next"));
  EXPECT_EQ(TextOf("stack-title"), "—");
  EXPECT_EQ(TextOf("stack-hint"), "Ctrl+V");

  Snapshot done;
  done.LastEvent = "completed";
  Show(DisplayMode::kCursorStack, done);
  EXPECT_TRUE(Has("stack-done-card"));
  EXPECT_FALSE(Has("stack-empty-card"));
  EXPECT_EQ(TextOf("stack-done-text"), "Sequential paste complete");
  Shot("cursor-done");
}

// A folder's title is the service's own text, shown in the language; content is shown as it is.
TEST_F(StackViewTest, TheServicesOwnTitlesAreTranslated) {
  Snapshot s = WithItems({"目录快照", "图片"});
  s.Items.push_back(Entry{"f1", "directory_reference", "源目录引用；发送时读取当前内容", 0, ""});
  s.Items.push_back(Entry{"f2", "directory", "目录快照", 0, ""});
  s.Items.push_back(Entry{"f3", "image", "图片", 0, ""});
  s.Items.push_back(Entry{"f4", "text", "富文本", 0, ""});
  const std::pair<int, std::string> shown[] = {
      {0, "目录快照"},  // texts the user copied
      {1, "图片"},
      {2, "Verweis auf den Quellordner; beim Senden wird der aktuelle Inhalt gelesen"},
      {3, "Ordner-Schnappschuss"},
      {4, "Bild"},
      {5, "Formatierter Text"},
  };
  for (const auto& [index, title] : shown) {
    SCOPED_TRACE(index);
    s.Index = index;
    Show(DisplayMode::kCursorStack, s, false, "de");
    EXPECT_EQ(TextOf("stack-title"), title);
  }
  s.Index = 2;
  Show(DisplayMode::kCursorStack, s, false, "de");
  EXPECT_EQ(TextOf("stack-next"), "Als Nächstes: Ordner-Schnappschuss");
}

TEST_F(StackViewTest, AnErrorWinsOverTheFullWarning) {
  Snapshot s = WithItems({"a", "b"});
  s.Full = true;
  s.Index = 1;
  Show(DisplayMode::kCursorStack, s);
  EXPECT_EQ(TextOf("stack-full"), "Queue is full; new copies won't be added");
  EXPECT_EQ(TextOf("stack-pos"), "2 / 2");
  EXPECT_EQ(TextOf("stack-next"), "Next: a");  // the next wraps to the first
  s.Error = "target window changed";
  Show(DisplayMode::kCursorStack, s);
  EXPECT_EQ(TextOf("stack-error"), "target window changed");
  EXPECT_FALSE(Has("stack-full"));
  Shot("cursor-error");

  Show(DisplayMode::kControlBar, s, true);
  EXPECT_EQ(TextOf("bar-info-2"), "target window changed");
  EXPECT_TRUE(Has("bar-tint"));
  Shot("bar-error-dark");
}

TEST_F(StackViewTest, TheBarWithoutItemsOffersOnlyTheExit) {
  Show(DisplayMode::kControlBar, WithItems({}), false, "de");
  EXPECT_EQ(TextOf("bar-index-txt"), "0");
  EXPECT_EQ(TextOf("bar-info-1"), "Warten auf Kopien…");
  EXPECT_FALSE(Has("bar-prev"));
  EXPECT_FALSE(Has("bar-next"));
  EXPECT_FALSE(Has("bar-paste-keycap"));
  EXPECT_FALSE(Has("bar-tint"));
  Click("bar-paste");
  Click("bar-skip");
  EXPECT_TRUE(pressed_.actions.empty());  // both disabled
  Click("bar-exit");
  EXPECT_EQ(pressed_.actions, (std::vector<std::string>{"exit"}));
  ASSERT_FALSE(pressed_.layouts.empty());
  const std::array<float, 4> pill = pressed_.layouts.back();
  EXPECT_FLOAT_EQ(pill[2], 540);
  EXPECT_FLOAT_EQ(pill[3], 44);
  EXPECT_FLOAT_EQ(pill[0], 32);  // centred in the 604 wide window
}

TEST_F(StackViewTest, TheBarsButtonsDriveTheSession) {
  Show(DisplayMode::kControlBar, WithItems({"one", "two"}));
  EXPECT_EQ(TextOf("bar-index-txt"), "1/2");
  EXPECT_EQ(TextOf("bar-info-1"), "one");
  EXPECT_EQ(TextOf("bar-info-2"), "Next: two");
  EXPECT_EQ(TextOf("bar-paste-keycap-txt"), "Ctrl+Alt+Shift+V");
  Shot("bar-items");
  for (const char* key : {"bar-prev", "bar-next", "bar-paste", "bar-skip", "bar-exit"}) Click(key);
  EXPECT_EQ(pressed_.actions, (std::vector<std::string>{"prev", "next", "paste", "skip", "exit"}));

  Show(DisplayMode::kControlBar, WithItems({"only"}));
  EXPECT_EQ(TextOf("bar-info-2"), "Last item");
  EXPECT_FALSE(Has("bar-prev"));

  Snapshot done;
  done.LastEvent = "completed";
  Show(DisplayMode::kControlBar, done);
  EXPECT_TRUE(Has("bar-done-badge"));
  EXPECT_EQ(TextOf("bar-done-text"), "Sequential paste complete");
  EXPECT_TRUE(Has("bar-exit"));
  EXPECT_FALSE(Has("bar-paste"));
  EXPECT_FALSE(Has("bar-index-badge"));
  Shot("bar-done");
}

}  // namespace
}  // namespace zuvi::stackui
