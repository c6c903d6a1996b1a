// The session window and its detail satellite on a real X server: the satellite opens as a
// never-focused window beside the panel for a previewed entry, hides when nothing is previewed,
// and both go when the window is destroyed.
#include "app/desktop/internal/desktopui/windows/quick/window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"
#include "platform/x11/display.h"
#include "platform/x11/xvfb_test_util.h"

// Xlib last: its macros must not meet the headers above.
#include "platform/x11/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

class SessionWindowTest : public testing::PanelFixture {
 protected:
  void SetUp() override {
    server_ = platform::x11::testing::XvfbServer::Start(why_);
    if (!server_) GTEST_SKIP() << why_;
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    auto app = gui::SdlApp::Create(base::RealClock());
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    app_->SetResident(true);
    SetItems(testing::Items(3));
    Start();
  }
  void TearDown() override {
    if (window_) window_->Destroy();
    window_.reset();
    if (app_) PumpUntil([&] { return app_->windows().empty(); });
    state.reset();
    app_.reset();
  }
  template <typename Pred>
  bool PumpUntil(Pred done) {
    // Generous: a loaded machine can keep the X server from answering for seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      app_->Pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the server's round trip
    }
    return false;
  }
  gui::SdlWindow* Flyout() const {
    for (const auto& w : app_->windows()) {
      if (w->desc().panel) return w.get();
    }
    return nullptr;
  }

  std::string why_;
  std::unique_ptr<platform::x11::testing::XvfbServer> server_;
  // The band around a flyout's box for its shadow: there only where transparency shows.
  int Shadow() const { return app_->ShowsTransparency() ? 12 : 0; }
  std::unique_ptr<gui::SdlApp> app_;
  std::unique_ptr<QuickWindow> window_;
};

TEST_F(SessionWindowTest, TheSatelliteStandsBesideThePanelWhileAnEntryIsPreviewed) {
  int closed = 0;
  window_ = OpenSdlQuickWindow(*app_, s(), ::zuvi::quickpanel::Point{100, 400}, [&] { ++closed; });
  ASSERT_NE(window_, nullptr);
  EXPECT_FALSE(window_->Visible());  // opened hidden at its position until shown
  window_->ShowAndFocus();
  ASSERT_TRUE(PumpUntil([&] { return window_->Visible(); }));
  ASSERT_EQ(app_->windows().size(), 1u);
  const gui::SdlWindow& panel = *app_->windows()[0];
  EXPECT_EQ(panel.desc().title, PanelTitle(s()));
  EXPECT_EQ(panel.size().w, 380);
  EXPECT_EQ(panel.size().h, 366);
  EXPECT_EQ(app_->video_driver(), "x11");
  EXPECT_FALSE(s().stable_satellite);

  ApplySearch(s());
  ASSERT_TRUE(PumpUntil([&] { return s().rows.size() == 3; }));
  s().preview_id = s().rows[0].id;
  Update(s());
  ASSERT_TRUE(PumpUntil([&] { return Flyout() != nullptr && Flyout()->visible(); }))
      << app_->windows().size() << " windows, satellite " << s().satellite_width << "x"
      << s().satellite_height << " flyout " << (Flyout() != nullptr);
  const gui::ScreenPoint at = panel.position();
  // Right of the panel with a gap of 8, centred beside the active row; the window is larger than
  // the box by the band its shadow falls into.
  const PanelRect row = s().satellite_anchor;
  EXPECT_GT(row.y, 0);
  EXPECT_EQ(Flyout()->position().x, at.x + 380 + 8 - Shadow());
  EXPECT_EQ(Flyout()->position().y,
            std::max(0, at.y + row.y + row.h / 2 - s().satellite_height / 2) - Shadow());
  EXPECT_EQ(Flyout()->size().w, s().satellite_width + 2 * Shadow());
  EXPECT_FALSE(Flyout()->focused());
  if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
    (void)PumpUntil([] { return false; });  // let both windows settle and paint
    ASSERT_TRUE(panel.SavePng(std::string(dir) + "/session-panel.png"));
    ASSERT_TRUE(Flyout()->SavePng(std::string(dir) + "/session-satellite.png"));
  }

  // The search scheduled the active row's own preview: on a slow machine it can come due after
  // this, so it goes too.
  s().preview_id.clear();
  s().pending_preview.clear();
  s().preview_due = 0;
  Update(s());
  ASSERT_TRUE(PumpUntil([&] { return Flyout() != nullptr && !Flyout()->visible(); }))
      << app_->windows().size() << " windows, flyout " << (Flyout() != nullptr) << " visible "
      << (Flyout() != nullptr && Flyout()->visible()) << " satellite " << s().satellite_width << "x"
      << s().satellite_height;

  // The offers for a typed word open in their own flyout above the search field.
  s().query = "/";
  s().query_start = s().query_end = 1;
  QueryChanged(s());
  Update(s());
  auto suggestions = [&]() -> gui::SdlWindow* {
    for (const auto& w : app_->windows()) {
      if (w->desc().panel && w->size().w == 248 + 2 * Shadow()) return w.get();
    }
    return nullptr;
  };
  ASSERT_TRUE(PumpUntil([&] { return suggestions() != nullptr && suggestions()->visible(); }));
  const int box_h = static_cast<int>(suggestions()->size().h) - 2 * Shadow();
  EXPECT_EQ(suggestions()->position().y, at.y - 8 - box_h - Shadow());
  EXPECT_FALSE(suggestions()->focused());
  EXPECT_FALSE(s().suggest_below);
  // Without room above, near the screen's top, the offers drop below the search field and the
  // list turns to read from that side.
  app_->windows()[0]->SetPosition(gui::ScreenPoint{100, 20});
  ASSERT_TRUE(PumpUntil([&] {
    Update(s());
    return suggestions()->position().y == 20 + 48 + 8 - Shadow() && s().suggest_below;
  })) << suggestions()->position().y;
  s().query.clear();
  s().query_start = s().query_end = 0;
  QueryChanged(s());
  Update(s());
  ASSERT_TRUE(PumpUntil([&] { return !suggestions()->visible(); }));

  window_->Destroy();
  window_.reset();
  ASSERT_TRUE(PumpUntil([&] { return app_->windows().empty(); }));
  EXPECT_EQ(closed, 0);  // destroyed, not closed by the user
  EXPECT_FALSE(s().on_update);
}

// Without a compositing manager the panel and its detail satellite are cut to their rounded
// outlines: at their corners the screen shows what lies below, no white or black wedge.
TEST_F(SessionWindowTest, WithoutACompositingManagerThePanelAndItsSatelliteShowOnlyTheirCards) {
  namespace xt = platform::x11::testing;
  auto conn = platform::x11::Connection::Open(server_->display());
  ASSERT_TRUE(conn) << conn.error().message();
  Display* d = (*conn)->native();
  constexpr unsigned long kBelow = 0x2b7fff;
  const Window below = XCreateSimpleWindow(d, (*conn)->root(), 0, 0, 800, 600, 0, 0, kBelow);
  XMapWindow(d, below);
  XSync(d, False);
  window_ = OpenSdlQuickWindow(*app_, s(), ::zuvi::quickpanel::Point{100, 100}, [] {});
  ASSERT_NE(window_, nullptr);
  window_->ShowAndFocus();
  ASSERT_TRUE(PumpUntil([&] { return window_->Visible(); }));
  ApplySearch(s());
  ASSERT_TRUE(PumpUntil([&] { return s().rows.size() == 3; }));
  s().preview_id = s().rows[0].id;
  Update(s());
  ASSERT_TRUE(PumpUntil([&] { return Flyout() != nullptr && Flyout()->visible(); }));
  const gui::SdlWindow& panel = *app_->windows()[0];
  for (const gui::SdlWindow* w : {&panel, static_cast<const gui::SdlWindow*>(Flyout())}) {
    const Window xid = static_cast<Window>(w->native_handle());
    const int width = static_cast<int>(w->size().w), height = static_cast<int>(w->size().h);
    ASSERT_TRUE(PumpUntil([&] {
      const xt::Bounding b = xt::BoundingOf(d, xid);
      return b.shaped && b.Holds(width / 2, height / 2);
    })) << w->desc().title;
    const xt::Bounding b = xt::BoundingOf(d, xid);
    EXPECT_TRUE(b.Holds(0, height / 2)) << "the card's straight edge";
    for (auto [x, y] :
         {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}}) {
      EXPECT_FALSE(b.Holds(x, y)) << "corner " << x << "," << y;
    }
    const gui::ScreenPoint at = w->position();
    EXPECT_TRUE(PumpUntil([&] { return xt::ScreenPixel(d, at.x + 1, at.y + 1) == kBelow; }))
        << std::hex << xt::ScreenPixel(d, at.x + 1, at.y + 1);
  }
  if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
    (void)PumpUntil([] { return false; });  // let both windows settle and paint
    platform::SpawnOptions shot;
    shot.argv = {platform::x11::testing::FindProgram("import"), "-window", "root",
                 std::string(dir) + "/outline-screen.png"};
    shot.env = server_->ChildEnv();
    if (auto p = platform::Spawn(shot)) (void)(*p)->Wait();
  }
  XDestroyWindow(d, below);
  XSync(d, False);
}

TEST(SuggestionBelowTest, TheBoxTopAgainstTheSearchFieldsBottom) {
  const PanelRect field{29, 0, 248, 48};
  EXPECT_FALSE(SuggestionBelow(100, 300, field, 200));  // above the panel
  EXPECT_TRUE(SuggestionBelow(348, 300, field, 200));   // right at the field's bottom
  EXPECT_TRUE(SuggestionBelow(356, 300, field, 200));
  EXPECT_FALSE(SuggestionBelow(347, 300, field, 200));
  EXPECT_FALSE(SuggestionBelow(356, 300, field, 0));  // nothing shown
  EXPECT_FALSE(SuggestionBelow(356, 300, PanelRect{29, 0, 248, 0}, 200));
}

TEST(BlurDeadlineTest, NeverBeforeTheOpenGrace) {
  EXPECT_EQ(BlurDeadline(1'050, 1'000), 1'300);  // a blur 50 ms after creation waits for 300
  EXPECT_EQ(BlurDeadline(1'250, 1'000), 1'350);
  EXPECT_EQ(BlurDeadline(5'000, 1'000), 5'100);
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
