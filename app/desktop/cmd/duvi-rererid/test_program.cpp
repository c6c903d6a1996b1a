// The test executable's main, which doubles as the desktop program: started with
// ZUVI_TEST_PROGRAM=1 (as the gui role tests start it, and as it starts its own roles again with
// the same environment), it runs the program instead of the tests. Its gui role
// builds a stand-in main window that appends what it is asked to main-window.log in the profile:
// "built", "open <route>", "close". Ctrl+M on it is the storage settings' migration entry. Its
// cue role appends each change of what the pill shows to cue-frames.log in the profile: "slot
// <cue ID>", "receive <badge> <bytes>" or "empty".
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/cue_entry.h"
#include "app/desktop/cmd/duvi-rererid/desktop.h"
#include "app/desktop/cmd/duvi-rererid/roles.h"
#include "app/desktop/internal/cue/receive.h"
#include "platform/paths.h"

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
    // The helper's status as the host mirrors it, once it names the update owner.
    if (!host_noted_ && host_.update_read && !host_.update_read().Owner.empty()) {
      host_noted_ = true;
      std::ofstream(platform::GetEnv("ZUVI_HOME") + "/host-status.log", std::ios::app)
          << "owner=" << host_.update_read().Owner
          << " shortcut=" << host_.quick_shortcut_status().effective << "\n";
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
  bool host_noted_ = false;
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
  if (zuvi::platform::GetEnv("ZUVI_TEST_PROGRAM") != "1") {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  SetCueFrameObserver(NotePill);
  SetMainWindowFactory(
      [](const zuvi::base::Context&, zuvi::desktopui::mainwindow::MainWindowHost host) {
        return std::make_unique<StandInMainWindow>(std::move(host));
      });
  return Main(argc, argv);
}
