#include "app/desktop/internal/desktopkit/preview.h"

#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/image.h"

namespace zuvi::desktopkit {
namespace {

class PreviewTest : public ::testing::Test {
 protected:
  const gui::Node* Node(std::string_view key) const {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  void ShowFrame(PreviewFrameProps props, gui::Size window) {
    host_.Resize(window, 1);
    host_.SetView([this, props](gui::Ui& ui) {
      ui.Root().Children([&] {
        PreviewFrame(
            kit_, ui, [&] { ui.Box("content").Size(100, 40); }, props);
      });
    });
    host_.Frame();
    host_.Frame();
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{800, 600}, 1}};
  Kit kit_ = For(false);
};

TEST_F(PreviewTest, FrameHeightAndBorderByKind) {
  struct Case {
    ContentKind kind;
    float window_h;
    float height;  // laid out
    bool border;
  } cases[] = {
      {KindText, 300, 160, true},  // 120 raised to the minimum
      {KindText, 600, 240, true},   {KindText, 2000, 448, true},
      {KindCode, 600, 240, false},  {KindImage, 300, 260, true},
      {KindImage, 2000, 448, true}, {KindFile, 2000, 40, true},  // as high as its content
  };
  for (const Case& c : cases) {
    ShowFrame(PreviewFrameProps{.Kind = c.kind}, {800, c.window_h});
    const gui::Node* f = Node("preview-frame");
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->geo.h, c.height) << c.kind << " in " << c.window_h;
    EXPECT_EQ(f->border_width > 0, c.border) << c.kind;
  }
  EXPECT_FLOAT_EQ(PreviewFrameHeight(KindImage, 1000), 400);
}

TEST_F(PreviewTest, CaptionOnlyWithCaptionAndCornersWhenGiven) {
  ShowFrame(PreviewFrameProps{.Meta = "12 KB"}, {800, 600});
  EXPECT_EQ(Node("caption"), nullptr);
  EXPECT_EQ(Node("top-end"), nullptr);
  ShowFrame(PreviewFrameProps{.Caption = "文本", .Meta = "12 KB", .TopEnd = [] {}}, {800, 600});
  ASSERT_NE(Node("caption"), nullptr);
  EXPECT_NE(Node("k"), nullptr);
  EXPECT_NE(Node("top-end"), nullptr);
  EXPECT_EQ(Node("bottom-start"), nullptr);
  const gui::Node* frame = Node("preview-frame");
  const gui::Node* corner = Node("top-end");
  EXPECT_FLOAT_EQ(corner->geo.y, 10);
  EXPECT_FLOAT_EQ(frame->geo.w - corner->geo.x - corner->geo.w, 10);
}

class QuickLookTest : public PreviewTest {
 protected:
  void SetUp() override {
    static const uint8_t rgba[16] = {};
    props_.Open = &open_;
    props_.Image = *gui::Image::FromRgba(2, 2, rgba);
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] { result_ = QuickLook(kit_, ui, props_); });
    });
  }
  bool open_ = true;
  QuickLookProps props_{.Title = "截图.png", .CloseLabel = "关闭"};
  QuickLookResult result_;
};

TEST_F(QuickLookTest, KeysReportOnlyWhatIsLabelled) {
  host_.Frame();
  ASSERT_NE(Node("title-bar"), nullptr);
  EXPECT_NE(Node("image"), nullptr);
  EXPECT_EQ(Node("footer"), nullptr);
  for (gui::KeyCode k : {gui::KeyCode::kLeft, gui::KeyCode::kRight, gui::KeyCode::kEnter}) {
    host_.PressKey(k);
    host_.Frame();
    EXPECT_FALSE(result_.Prev || result_.Next || result_.Action) << int(k);
    EXPECT_TRUE(open_);
  }
  props_.PrevLabel = "上一张";
  props_.NextLabel = "下一张";
  props_.ActionLabel = "复制";
  host_.Frame();
  EXPECT_NE(Node("footer"), nullptr);
  struct Step {
    gui::KeyCode key;
    bool prev, next, action;
  } steps[] = {{gui::KeyCode::kLeft, true, false, false},
               {gui::KeyCode::kRight, false, true, false},
               {gui::KeyCode::kEnter, false, false, true}};
  for (const Step& s : steps) {
    host_.PressKey(s.key);
    host_.Frame();
    EXPECT_EQ(result_.Prev, s.prev) << int(s.key);
    EXPECT_EQ(result_.Next, s.next) << int(s.key);
    EXPECT_EQ(result_.Action, s.action) << int(s.key);
    EXPECT_TRUE(open_);  // choosing does not close
  }
  host_.Click(host_.Center("primary"));
  host_.Frame();
  EXPECT_TRUE(result_.Action);
}

TEST_F(QuickLookTest, ClosesOnSpaceEscapeAndTheCloseButton) {
  for (int how = 0; how < 3; ++how) {
    open_ = true;
    host_.Frame();
    host_.Frame();
    if (how == 0) host_.PressKey(gui::KeyCode::kSpace);
    if (how == 1) host_.PressKey(gui::KeyCode::kEscape);
    if (how == 2) host_.Click(host_.Center("close"));
    host_.Frame();
    EXPECT_FALSE(open_) << how;
    EXPECT_FALSE(result_.Prev || result_.Next || result_.Action) << how;
    host_.Frame();
    EXPECT_EQ(Node("title-bar"), nullptr) << how;
  }
  props_.Open = nullptr;
  host_.Frame();
  EXPECT_EQ(Node("title-bar"), nullptr);
}

}  // namespace
}  // namespace zuvi::desktopkit
