// The test executable's main, which doubles as the desktop program: started with
// ZUVI_TEST_PROGRAM=1 (as the gui role tests start it, and as it starts its own roles again with
// the same environment), it runs the program instead of the tests. Its gui role
// builds a stand-in main window that appends what it is asked to main-window.log in the profile:
// "built", "open <route>", "close", and each change of the helper's status it mirrors to
// host-status.log: "owner=<update owner> shortcut=<effective shortcut>". Ctrl+M on it is the
// storage settings' migration entry. Its cue role appends each change of what the pill shows to
// cue-frames.log in the profile: "slot <cue ID>", "receive <badge> <bytes>" or "empty". With
// ZUVI_TEST_MAIN_WINDOW=real as well, the gui role builds the real main window instead, and writes
// what it shows to window-tree.txt in the profile (ReportingMainWindow), for a test that works it
// with the pointer and keyboard. Started through a link named xdg-open, it is the browser of the
// cloud sign-in instead: it walks the sign-in page it is given to the loopback callback, allowing.
// ZUVI_TEST_MISSING_LIBRARY=<file name> runs the program without that library, as where it is
// not installed (one the program binds at its first use, such as the window system's).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/cue_entry.h"
#include "app/desktop/cmd/duvi-rererid/desktop.h"
#include "app/desktop/cmd/duvi-rererid/roles.h"
#include "app/desktop/cmd/duvi-rererid/signin_browser_test_util.h"
#include "app/desktop/internal/cue/receive.h"
#include "app/desktop/internal/desktopui/windows/main/main_window.h"
#include "base/fs.h"
#include "gui/accessibility.h"
#include "platform/paths.h"
#include "platform/shared_library.h"

namespace zuvi::desktopcli {
namespace {

void Note(const std::string& line) {
  std::ofstream(platform::GetEnv("ZUVI_HOME") + "/main-window.log", std::ios::app) << line << "\n";
}

class StandInMainWindow : public guisession::MainWindow {
 public:
  explicit StandInMainWindow(desktopui::mainwindow::MainWindowHost host) : host_(std::move(host)) {
    Note("built");
  }
  void Poll() override {}
  void View(gui::Ui& ui) override {
    ui.Box("stand-in-main-window").Grow(1);
    if (ui.Shortcut(gui::KeyChord{gui::KeyCode::kM, gui::kModCtrl}) && host_.open_migration) {
      host_.open_migration();
    }
    if (!drawn_ && host_.first_history_frame) host_.first_history_frame();
    drawn_ = true;
    // The helper's status as the host mirrors it, each time it changes once it names the update
    // owner: the helper settles its parts one at a time, and the mirror follows.
    if (host_.update_read && !host_.update_read().Owner.empty()) {
      const std::string line = "owner=" + host_.update_read().Owner +
                               " shortcut=" + host_.quick_shortcut_status().effective + "\n";
      if (line != host_noted_) {
        host_noted_ = line;
        std::ofstream(platform::GetEnv("ZUVI_HOME") + "/host-status.log", std::ios::app) << line;
      }
    }
  }
  void Open(std::string_view route) override { Note("open " + std::string(route)); }
  bool Loaded() const override { return true; }
  void Close() override { Note("close"); }
  void ShowToast(std::string_view status, std::string_view title, std::string_view,
                 std::string_view) override {
    Note("toast " + std::string(status) + " " + std::string(title));
  }

 private:
  desktopui::mainwindow::MainWindowHost host_;
  bool drawn_ = false;
  std::string host_noted_;
};

// The real main window, which after each frame writes the accessible elements of the frame before
// (the laid-out one) to window-tree.txt, one line each: role, name, window bounds (x y w h) and
// the flags "d" (disabled), "c" (checked), "s" (selected), "f" (focused), "m" (modal),
// tab-separated. A frame always follows (at once after a change, else within 250 ms), so the file
// ends with the frame left on the screen.
class ReportingMainWindow : public guisession::MainWindow {
 public:
  explicit ReportingMainWindow(std::unique_ptr<desktopui::mainwindow::MainWindow> inner)
      : inner_(std::move(inner)) {}
  void Poll() override { inner_->Poll(); }
  void View(gui::Ui& ui) override {
    Report(ui);
    inner_->View(ui);
  }
  void Open(std::string_view route) override { inner_->Open(route); }
  bool Loaded() const override { return inner_->Loaded(); }
  void Close() override { inner_->Close(); }
  bool RequestLightweightClose() override { return inner_->RequestLightweightClose(); }
  void ShowToast(std::string_view status, std::string_view title, std::string_view description,
                 std::string_view id) override {
    inner_->ShowToast(status, title, description, id);
  }

 private:
  void Report(gui::Ui& ui) {
    const gui::AccessibleTree tree = gui::BuildAccessibleTree(ui.LastTree(), ui.FocusedId());
    std::string out;
    for (const gui::AccessibleNode& n : tree.nodes) {
      if (n.role == gui::Role::kNone && n.name.empty()) continue;
      std::optional<gui::Rect> r = ui.BoundsOf(n.id);
      if (!r) continue;
      out += std::string(gui::RoleName(n.role)) + "\t" + n.name + "\t" + std::to_string(int(r->x)) +
             " " + std::to_string(int(r->y)) + " " + std::to_string(int(r->w)) + " " +
             std::to_string(int(r->h)) + "\t" + (n.disabled ? "d" : "") +
             (n.Is(gui::kStateChecked) ? "c" : "") + (n.Is(gui::kStateSelected) ? "s" : "") +
             (n.focused ? "f" : "") + (n.Is(gui::kStateModal) ? "m" : "") + "\n";
    }
    // A frame's own elements are read in the next one: while nothing changes, one more frame
    // follows every 250 ms, so the frame left on the screen reaches the file however the frames
    // before it were asked for.
    if (out == last_) {
      ui.RequestFrameAfter(250);
      return;
    }
    last_ = out;
    (void)base::AtomicReplace(platform::GetEnv("ZUVI_HOME") + "/window-tree.txt", out);
    ui.RequestFrame();
  }

  std::unique_ptr<desktopui::mainwindow::MainWindow> inner_;
  std::string last_;
};

// What a pill shows, in one line of cue-frames.log.
std::string PillLine(const cue::PillState& s) {
  if (s.HasAction()) return "slot " + s.slot->cue_id;
  if (s.receive) {
    return "receive " + cue::FormatReceiveBadgeText(s.language, s.receive) + " " +
           cue::FormatReceiveBytesText(s.language, s.receive);
  }
  return "empty";
}

void NotePill(const cue::PillState& s) {
  static std::string last;  // the UI thread's only
  const std::string line = PillLine(s);
  if (line == last) return;
  last = line;
  std::ofstream(platform::GetEnv("ZUVI_HOME") + "/cue-frames.log", std::ios::app) << line << "\n";
}

}  // namespace
}  // namespace zuvi::desktopcli

int main(int argc, char** argv) {
  using namespace zuvi::desktopcli;
  if (zuvi::desktopcli::testing::StartedAsBrowser(argc, argv)) {
    return zuvi::desktopcli::testing::RunStandInBrowser(argv);
  }
  if (zuvi::platform::GetEnv("ZUVI_TEST_PROGRAM") != "1") {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  std::optional<zuvi::platform::testing::ScopedMissingLibrary> missing;
  if (std::string name = zuvi::platform::GetEnv("ZUVI_TEST_MISSING_LIBRARY"); !name.empty()) {
    missing.emplace(name);
  }
  SetCueFrameObserver(NotePill);
  if (zuvi::platform::GetEnv("ZUVI_TEST_MAIN_WINDOW") == "real") {
    SetMainWindowFactory(
        [](const zuvi::base::Context& ctx, zuvi::desktopui::mainwindow::MainWindowHost host) {
          return std::make_unique<ReportingMainWindow>(
              zuvi::desktopui::mainwindow::NewMainWindow(ctx, std::move(host)));
        });
  } else {
    SetMainWindowFactory(
        [](const zuvi::base::Context&, zuvi::desktopui::mainwindow::MainWindowHost host) {
          return std::make_unique<StandInMainWindow>(std::move(host));
        });
  }
  return Main(argc, argv);
}
