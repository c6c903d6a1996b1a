// The quick panel as a user meets it: the real helper and service on a private X server with a
// window manager, a paste target of another process holding the focus, the shortcut, keys and
// clicks through XTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/quickpanel/x11_test_util.h"
#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/context.h"
#include "base/io.h"
#include "base/random.h"
#include "platform/x11/windows.h"
// Last: these bring in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/gui_role_test_util.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#undef Status

namespace zuvi::desktopcli {
namespace {

namespace xt = platform::x11::testing;

// The panel window's size at scale 1.
constexpr int kPanelWidth = 380;
constexpr int kPanelHeight = 366;
// Where the panel's rows lie in its window: the list starts below the search row and each row is
// kRowStep high (the first row's centre at kFirstRowY).
constexpr int kRowX = 190;
constexpr int kFirstRowY = 70;
constexpr int kRowStep = 30;
// The multi satellite stands 8 to the right of the panel, top-aligned with it. Relative to the
// panel: the centres of its queue rows and, with two rows queued, of its separator chip "逗号".
constexpr int kQueueX = kPanelWidth + 8 + 100;
constexpr int kFirstQueueY = 64;
constexpr int kQueueStep = 34;
constexpr int kCommaX = kPanelWidth + 8 + 157;
constexpr int kCommaY = 185;

class QuickPanelEndToEndTest : public testing::GuiRoleTest {
 protected:
  struct Point {
    int x = 0, y = 0;
  };

  void SetUp() override {
    testing::GuiRoleTest::SetUp();
    if (IsSkipped()) return;
    if (!wm_) GTEST_SKIP() << "no window manager";
  }
  void TearDown() override {
    target_.reset();
    testing::GuiRoleTest::TearDown();
  }

  // Texts put into the history as copies are, oldest first.
  void Submit(const std::vector<std::string>& texts) {
    api::Client c(sock_);
    for (const std::string& t : texts) {
      auto r = c.Submit(ctx_, vazeztest::TextSubmission(t, "e2e-" + base::RandomHex(8)));
      ASSERT_TRUE(r) << r.error().message();
      auto done = c.WaitSubmission(ctx_, r->request_id, nullptr);
      ASSERT_TRUE(done) << done.error().message();
    }
  }
  // The next line the target printed (30 s at most: a loaded machine runs the sanitized roles
  // slowly).
  std::string Pasted() {
    std::string line;
    Eventually([&] {
      line = target_->NextLine();
      return !line.empty();
    });
    return line;
  }
  // The history's IDs, newest first.
  std::vector<std::string> HistoryIDs() {
    api::Client c(sock_);
    std::vector<std::string> out;
    auto page = c.ListHistory(ctx_, "", "");
    if (!page) return out;
    for (const api::HistoryItem& it : page->items) out.push_back(it.id);
    return out;
  }
  // The text of an item's first part.
  std::string HistoryText(const std::string& id) {
    api::Client c(sock_);
    base::StringWriter text;
    base::Status copied = c.CopyHistoryContent(ctx_, id, 0, text);
    if (!copied) return "error: " + copied.error().message();
    return text.Take();
  }

  std::string PanelStatus() { return Exec({"--role", "quick-panel", "--command", "status"}).out; }
  bool PanelVisible(bool visible) {
    const std::string want = visible ? "\"visible\":true" : "\"visible\":false";
    return Eventually([&] { return PanelStatus().find(want) != std::string::npos; });
  }
  // Presses Enter until the panel takes it. A press while the typed search is still due is
  // ignored, as the panel means to; on a loaded machine the keystrokes can come far enough apart
  // for the rows to filter on the first letters while the whole term's search is still due.
  void AcceptTypedSearch() {
    for (int i = 0; i < 6; ++i) {
      Chord({"Return"});
      auto [ctx, cancel] = base::WithTimeout(ctx_, 5'000);
      while (PanelStatus().find("\"visible\":true") != std::string::npos) {
        if (!ctx.SleepFor(50)) break;
      }
      if (PanelStatus().find("\"visible\":false") != std::string::npos) return;
    }
  }
  // The panel's window and its top-left corner on the screen.
  std::optional<std::pair<Window, Point>> PanelWindow() {
    const std::string pid = ProbedPid("quick-panel");
    if (pid.empty()) return std::nullopt;
    const long n = std::stol(pid.substr(pid.find(':') + 1));
    std::optional<std::pair<Window, Point>> found;
    Eventually([&] {
      const Window w = testing::ClientOf(conn_->native(), conn_->root(), n);
      XWindowAttributes a{};
      if (w == 0 || !XGetWindowAttributes(conn_->native(), w, &a) || a.map_state != IsViewable) {
        return false;
      }
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(conn_->native(), w, conn_->root(), 0, 0, &x, &y, &child);
      found = {w, Point{x, y}};
      return true;
    });
    return found;
  }

  // Whether the place of the list's row (counted from 0) shows nothing but the panel's fill.
  bool RowPlaceEmpty(Window panel, int row) {
    XImage* img = XGetImage(conn_->native(), panel, kRowX - 120, kFirstRowY + row * kRowStep - 6,
                            240, 12, AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    const unsigned long fill = XGetPixel(img, 0, 0);
    bool plain = true;
    for (int y = 0; y < img->height && plain; ++y) {
      for (int x = 0; x < img->width && plain; ++x) plain = XGetPixel(img, x, y) == fill;
    }
    XDestroyImage(img);
    return plain;
  }

  // What the screen shows right of the panel (where its satellite stands).
  std::vector<unsigned long> BesideThePanel(Point origin) {
    const int x = origin.x + kPanelWidth + 1;
    const int w = DisplayWidth(conn_->native(), DefaultScreen(conn_->native())) - x;
    std::vector<unsigned long> out;
    if (w <= 0) return out;
    XImage* img = XGetImage(conn_->native(), conn_->root(), x, std::max(0, origin.y - 40), w,
                            kPanelHeight + 80, AllPlanes, ZPixmap);
    if (img == nullptr) return out;
    for (int y = 0; y < img->height; ++y) {
      for (int i = 0; i < img->width; ++i) out.push_back(XGetPixel(img, i, y));
    }
    XDestroyImage(img);
    return out;
  }
  // Runs a user's action and waits until the satellite beside the panel shows its effect, so
  // that the next action reaches a later frame, as a person's next click or key would.
  bool Seen(Point origin, const std::function<void()>& action) {
    const std::vector<unsigned long> before = BesideThePanel(origin);
    action();
    return Eventually([&] { return BesideThePanel(origin) != before; });
  }

  // The screen as PNG in ZUVI_SCREENSHOT_DIR, when that names a directory (for looking at it).
  void Shot(const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr || xt::FindProgram("import").empty()) return;
    (void)Run({xt::FindProgram("import"), "-window", "root", "-display", display_,
               std::string(dir) + "/" + name + ".png"});
  }

  // The pointer's picture on the screen: size, hot spot and pixels.
  std::vector<unsigned long> CursorPicture() {
    XFixesCursorImage* image = XFixesGetCursorImage(conn_->native());
    if (image == nullptr) return {};
    std::vector<unsigned long> out = {image->width, image->height, image->xhot, image->yhot};
    out.insert(out.end(), image->pixels, image->pixels + size_t{image->width} * image->height);
    XFree(image);
    return out;
  }
  void PointTo(Point at) {
    XTestFakeMotionEvent(conn_->native(), 0, at.x, at.y, CurrentTime);
    XSync(conn_->native(), False);
  }
  void Button(bool down) {
    XTestFakeButtonEvent(conn_->native(), 1, down, CurrentTime);
    XSync(conn_->native(), False);
  }

  void Key(const char* key, bool down) {
    XTestFakeKeyEvent(conn_->native(), platform::x11::KeycodeFor(*conn_, key), down, CurrentTime);
  }
  // A chord on the user's keyboard: pressed in order, released in reverse.
  void Chord(std::initializer_list<const char*> keys) {
    std::vector<const char*> order(keys);
    for (const char* k : order) Key(k, true);
    for (auto it = order.rbegin(); it != order.rend(); ++it) Key(*it, false);
    XSync(conn_->native(), False);
  }
  void Type(const std::string& word) {
    for (char ch : word) Chord({std::string(1, ch).c_str()});
  }
  // A click at a point of the screen, with the keys held.
  void ClickAt(Point at, std::initializer_list<const char*> held = {}) {
    for (const char* k : held) Key(k, true);
    XTestFakeMotionEvent(conn_->native(), 0, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(conn_->native(), 1, True, CurrentTime);
    XTestFakeButtonEvent(conn_->native(), 1, False, CurrentTime);
    for (const char* k : held) Key(k, false);
    XSync(conn_->native(), False);
  }
  void FocusTarget() {
    (void)platform::x11::ActivateWindow(*conn_, target_->window());
    ASSERT_TRUE(
        xt::WaitUntil(conn_->native(), [&] { return conn_->ActiveWindow() == target_->window(); }));
  }
  // The shortcut opens the panel over the focused target.
  void OpenPanel() {
    FocusTarget();
    Chord({"Control_L", "Alt_L", "v"});
    ASSERT_TRUE(PanelVisible(true)) << PanelStatus();
    ASSERT_TRUE(Eventually([&] { return conn_->ActiveWindow() != target_->window(); }));
  }

  std::unique_ptr<quickpanel::testing::TargetProcess> target_;
};

TEST_F(QuickPanelEndToEndTest, PastesOneItemAndTheMergeOfTwoIntoTheTarget) {
  target_ = quickpanel::testing::TargetProcess::Start(*x_);
  ASSERT_TRUE(target_);
  ASSERT_EQ(Exec({"--background"}).code, 0);
  WaitForStatus("\"ready\":true");
  WaitForStatus("\"effective\":\"Ctrl+Alt+V\"");
  Submit({"bravo solo note", "first merge note", "second merge note"});

  // Esc on a fresh opening hands the focus back.
  OpenPanel();
  Chord({"Escape"});
  ASSERT_TRUE(PanelVisible(false));
  EXPECT_TRUE(Eventually([&] { return conn_->ActiveWindow() == target_->window(); }));

  // Typing filters (the second row's place empties); Enter pastes the one row left, the oldest.
  OpenPanel();
  std::optional<std::pair<Window, Point>> panel = PanelWindow();
  ASSERT_TRUE(panel);
  const bool shown = Eventually([&] { return !RowPlaceEmpty(panel->first, 1); });
  Shot("e2e-opened");
  ASSERT_TRUE(shown);
  Type("bravo");
  ASSERT_TRUE(Eventually(
      [&] { return !RowPlaceEmpty(panel->first, 0) && RowPlaceEmpty(panel->first, 1); }));
  Shot("e2e-filtered");
  AcceptTypedSearch();
  EXPECT_EQ(Pasted(), "text bravo solo note");
  ASSERT_TRUE(PanelVisible(false));

  // Ctrl+click two texts (newest first: the second, then the first), pick "逗号", reorder the
  // queue, Enter: the target gets the joined text, and the history one item more.
  const size_t before = HistoryIDs().size();
  OpenPanel();
  panel = PanelWindow();
  ASSERT_TRUE(panel);
  // The query carries over to the next opening; Esc clears it.
  Chord({"Escape"});
  ASSERT_TRUE(Eventually([&] { return !RowPlaceEmpty(panel->first, 2); }));
  const Point origin = panel->second;
  for (int row = 0; row < 2; ++row) {
    ASSERT_TRUE(
        Seen(origin,
             [&] {
               ClickAt({origin.x + kRowX, origin.y + kFirstRowY + row * kRowStep}, {"Control_L"});
             }))
        << "row " << row;
  }
  // Alt+S moves the separator on from the line feed (and types nothing); a click picks "逗号".
  ASSERT_TRUE(Seen(origin, [&] { Chord({"Alt_L", "s"}); }));
  ASSERT_TRUE(Seen(origin, [&] { ClickAt({origin.x + kCommaX, origin.y + kCommaY}); }));
  Shot("e2e-merge");

  // The second queue row dragged onto the first: the hand over a row, the move cursor while it is
  // held, the rows swapped and the hand again once it is dropped.
  const std::vector<unsigned long> arrow = CursorPicture();
  const Point first_queued{origin.x + kQueueX, origin.y + kFirstQueueY};
  const Point second_queued{first_queued.x, first_queued.y + kQueueStep};
  PointTo(second_queued);
  std::vector<unsigned long> hand;
  ASSERT_TRUE(Eventually([&] {
    hand = CursorPicture();
    return !hand.empty() && hand != arrow;
  })) << "no hand over the queue row";
  Button(true);
  PointTo({second_queued.x, second_queued.y - kQueueStep / 2});
  ASSERT_TRUE(Eventually([&] {
    const std::vector<unsigned long> now = CursorPicture();
    return !now.empty() && now != hand && now != arrow;
  })) << "no move cursor while the row is held";
  ASSERT_TRUE(Seen(origin, [&] {
    PointTo(first_queued);
    Button(false);
  }));
  Shot("e2e-dropped");
  EXPECT_TRUE(Eventually([&] { return CursorPicture() == hand; })) << "no hand after the drop";

  Chord({"Return"});
  const std::string merged = "first merge note, second merge note";
  EXPECT_EQ(Pasted(), "text " + merged);
  ASSERT_TRUE(PanelVisible(false));
  std::vector<std::string> after;
  EXPECT_TRUE(Eventually([&] {
    after = HistoryIDs();
    return after.size() == before + 1;
  })) << after.size();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(HistoryText(after.front()), merged);
  EXPECT_EQ(conn_->ActiveWindow(), target_->window());
}

}  // namespace
}  // namespace zuvi::desktopcli
