#include "app/desktop/internal/desktopui/workspaces/devices/fingerprintpanel/panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_image.h"
#include "app/desktop/internal/desktopui/workspaces/devices/actions_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::fingerprintpanel {
namespace {

constexpr std::string_view kFingerprint = "0123 4567 89ab cdef 0123 4567 89ab cdef";

class FingerprintPanelTest : public ::testing::Test {
 protected:
  void Show(std::string_view fingerprint, int stage = 0) {
    fingerprint_ = std::string(fingerprint);
    host_.SetView([this, stage](gui::Ui& ui) {
      kit_ = desktopkit::For(dark_);
      ui.Root().Background(kit_.WorkspaceCanvas()).Children([&] {
        devices::DetailContext c{ui, v_, kit_, actions_, hooks_};
        FingerprintVisualPanel(c, "task-r1", fingerprint_, stage);
      });
    });
    host_.Frame();
  }
  bool Drawn(std::string_view key) const { return host_.Bounds(key).has_value(); }
  bool Shows(std::string_view text) const {
    const gui::Tree& t = host_.LastTree();
    return std::any_of(t.nodes().begin(), t.nodes().end(),
                       [&](const gui::Node& n) { return t.Text(n) == text; });
  }
  // Clicks the element under key inside the element under parent.
  void Click(std::string_view key, std::string_view parent = {}) {
    host_.Click(Center(key, parent));
    host_.Frame();
    host_.Frame();  // what the click changed shows in the frame after it
  }
  gui::Point Center(std::string_view key, std::string_view parent = {}) const {
    const gui::Tree& t = host_.LastTree();
    uint32_t i = parent.empty() ? t.FindKey(key) : Child(parent, key);
    EXPECT_NE(i, gui::kNoNode) << key;
    const gui::Rect r = t.at(i).geo.window;
    return {r.x + r.w / 2, r.y + r.h / 2};
  }
  // The smallest element with the key inside the element with the parent key (a group "0" sits
  // in the row "0").
  uint32_t Child(std::string_view parent, std::string_view key) const {
    const gui::Tree& t = host_.LastTree();
    const gui::Rect outer = t.at(t.FindKey(parent)).geo.window;
    uint32_t best = gui::kNoNode;
    for (uint32_t i = 0; i < t.nodes().size(); ++i) {
      const gui::Rect r = t.at(i).geo.window;
      if (t.Key(t.at(i)) == key && r.x >= outer.x && r.y >= outer.y &&
          r.x + r.w <= outer.x + outer.w && r.y + r.h <= outer.y + outer.h &&
          (best == gui::kNoNode || r.w * r.h < t.at(best).geo.window.w * t.at(best).geo.window.h)) {
        best = i;
      }
    }
    return best;
  }
  const gui::Image* CatPicture() const {
    const gui::Tree& t = host_.LastTree();
    uint32_t i = t.FindKey("cat-img");
    return i == gui::kNoNode ? nullptr : t.ImageOf(t.at(i));
  }

  base::ManualClock clock_{1'700'000'000'000};
  ViewState v_;
  devices::testing::RecordingActions actions_;
  devices::DevicesHooks hooks_;
  bool dark_ = false;
  desktopkit::Kit kit_ = desktopkit::For(false);
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{800, 700}, 1}};
  std::string fingerprint_;
};

TEST_F(FingerprintPanelTest, TabsKeepTheirStateAndTheQRIsMadeOnce) {
  Show(kFingerprint);
  EXPECT_TRUE(Drawn("cat-stage"));
  EXPECT_TRUE(Shows("6 项指纹特征"));

  Click("2", "fingerprint-modes");
  EXPECT_TRUE(Drawn("hex-grid"));
  EXPECT_TRUE(Shows("已核对 0/8 组"));
  EXPECT_TRUE(Shows("0123"));
  EXPECT_TRUE(Shows("CDEF")) << "groups are shown normalised";
  Click("0", "hex-grid");
  Click("5", "hex-grid");
  EXPECT_TRUE(Shows("已核对 2/8 组"));
  EXPECT_TRUE(Drawn("check"));
  Click("5", "hex-grid");
  EXPECT_TRUE(Shows("已核对 1/8 组")) << "a second click unticks";

  Click("1", "fingerprint-modes");
  ASSERT_TRUE(Drawn("qr"));
  const gui::Tree& t = host_.LastTree();
  const gui::Image* qr = t.ImageOf(t.at(t.FindKey("qr")));
  ASSERT_NE(qr, nullptr);
  EXPECT_GE(qr->width(), 512);
  EXPECT_EQ(host_.Bounds("qr")->w, 128);
  Click("back-cat");
  EXPECT_TRUE(Drawn("cat-stage"));
  Click("1", "fingerprint-modes");
  const gui::Tree& t2 = host_.LastTree();
  EXPECT_EQ(t2.ImageOf(t2.at(t2.FindKey("qr"))), qr) << "the QR bitmap is kept";
  Click("2", "fingerprint-modes");
  EXPECT_TRUE(Shows("已核对 1/8 组")) << "ticks survive switching tabs";

  // Another fingerprint is another panel.
  Show("FFFF 4567 89ab cdef 0123 4567 89ab cdef");
  EXPECT_TRUE(Drawn("cat-stage"));
}

TEST_F(FingerprintPanelTest, HoverHighlightsInTheSameFrameAndAClickPins) {
  Show(kFingerprint);
  const identity::CatFeatures f = *identity::CatFeaturesFromFingerprint(kFingerprint);
  const gui::Image* plain = fingerprintcat::CatBitmap(f).get();
  EXPECT_EQ(CatPicture(), plain);

  host_.MovePointer(Center("3", "capsules"));
  host_.Frame();
  const gui::Image* tail = CatPicture();
  EXPECT_NE(tail, plain) << "the hovered trait highlights at once";
  host_.MovePointer({5, 690});
  host_.Frame();
  EXPECT_EQ(CatPicture(), plain);

  Click("3", "capsules");
  host_.MovePointer({5, 690});
  host_.Frame();
  EXPECT_EQ(CatPicture(), tail) << "pinned, and the highlighted bitmap is kept";
  Click("3", "capsules");
  host_.MovePointer({5, 690});
  host_.Frame();
  EXPECT_EQ(CatPicture(), plain) << "a second click unpins";
}

TEST_F(FingerprintPanelTest, CopyReplacesOneToast) {
  Show(kFingerprint);
  Click("2", "fingerprint-modes");
  Click("copy-fp");
  Click("copy-fp");
  EXPECT_EQ(host_.clipboard().Text(), std::string(kFingerprint)) << "copied as given";
  EXPECT_EQ(devices::DetailNote(v_), "已复制设备指纹");
  ASSERT_EQ(v_.toasts.items().size(), 1u);
  EXPECT_EQ(v_.toasts.items()[0].id, "device-fingerprint-copied");
}

TEST_F(FingerprintPanelTest, AFingerprintWithoutACatIsPlainText) {
  Show("not-hex");
  EXPECT_TRUE(Shows("not-hex"));
  EXPECT_FALSE(Drawn("fingerprint-modes"));
  Show("");
  EXPECT_FALSE(Drawn("fingerprint-modes"));
}

// The three tabs in both themes: the cat, its QR code and the full fingerprint with two groups
// ticked. With ZUVI_SCREENSHOT_DIR set each is written there as a PNG.
TEST_F(FingerprintPanelTest, TheThreeTabsInBothThemes) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  for (bool dark : {false, true}) {
    dark_ = dark;
    Show(kFingerprint);
    struct Tab {
      const char* name;
      const char* index;  // in the mode row
      const char* shows;
    } tabs[] = {{"cat", "0", "cat-stage"}, {"qr", "1", "qr"}, {"hex", "2", "hex-grid"}};
    for (const Tab& tab : tabs) {
      SCOPED_TRACE(std::string(tab.name) + (dark ? " dark" : " light"));
      Click(tab.index, "fingerprint-modes");
      if (std::string_view(tab.name) == "hex" && Shows("已核对 0/8 组")) {
        Click("0", "hex-grid");
        Click("3", "hex-grid");
      }
      EXPECT_TRUE(Drawn(tab.shows));
      if (dir != nullptr) {
        ASSERT_TRUE(host_.SavePng(
            std::filesystem::path(dir) /
            (std::string("fingerprint-panel-") + tab.name + (dark ? "-dark" : "-light") + ".png")));
      }
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::fingerprintpanel
