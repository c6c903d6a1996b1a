// The first run beside the previous version's data, as a user goes through it: the setup wizard
// finds the old data directory, the user confirms and starts the import with the keyboard, and
// once the wizard enters the application the service serves the imported history. The old data's
// key sits in a credential store of our own on the private session bus, or behind a passphrase
// the user types; a service started on its own may hold the profile until the user stops it. One
// journey holds its import at a slow read (a blob file that is a pipe) to see the wizard draw the
// progress stage meanwhile.
//
// ZUVI_JOURNEY_SHOTS=<folder> keeps a picture (PPM) of each stage the journeys pass through;
// ZUVI_JOURNEY_LOOK with the words "dark" and "compact" draws them dark and in a window narrower
// than the split layout needs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/io.h"
#include "base/sanitizer_reports_test_util.h"
#include "internal/localapi/localapi.h"
#include "internal/localpaths/localpaths.h"
#include "internal/v1migration/v1fixture/fixture.h"
#include "platform/proc_control.h"
#include "platform/process.h"
#include "platform/secret_service_test_util.h"
// Last: these bring in Xlib, whose macros clash with names above.
#include "app/desktop/cmd/duvi-rererid/gui_role_test_util.h"

#include <X11/Xutil.h>

namespace zuvi::desktopcli {
namespace {

using testing::GuiRoleTest;
namespace x11 = platform::x11;

class MigrationJourneyTest : public GuiRoleTest {
 protected:
  void SetUp() override {
    GuiRoleTest::SetUp();
    if (IsSkipped()) return;
    if (!wm_) GTEST_SKIP() << "no window manager hands the window the focus";
    // The previous version's data lies in the user's data folder, apart from the profile.
    char tmpl[] = "/tmp/zuvi-v1-XXXXXX";
    data_home_ = base::Canonical(::mkdtemp(tmpl)).value();
    extra_env_.push_back("XDG_DATA_HOME=" + data_home_);
    ASSERT_TRUE(base::Remove(dir_ + "/desktop-setup.json"));
  }
  void TearDown() override {
    ReleaseImport();
    if (standalone_) {
      (void)standalone_->Kill();
      (void)standalone_->Wait();
    }
    GuiRoleTest::TearDown();
    if (!data_home_.empty()) (void)base::RemoveAll(data_home_);
  }

  // Writes the previous version's data directory with two texts (the second kept in a blob file
  // of its own); the credential-store items it needs are kept for the test's store.
  void WriteOldData(const std::string& passphrase) {
    v1fixture::Fixture f;
    f.layout = v1fixture::Layout::kV3;
    f.service = "RiraDeriDide";
    f.passphrase = passphrase;
    f.admission_key = v1fixture::Keep::kStore;
    f.entries.push_back({.id = "e1",
                         .created_ms = copied_ms_[0],
                         .reps = {{.mime = "text/plain", .data = v1fixture::B("old note one")}}});
    f.entries.push_back(
        {.id = "e2",
         .created_ms = copied_ms_[1],
         .reps = {{.mime = "text/plain", .data = v1fixture::B("old note two"), .in_blob = true}}});
    auto w = v1fixture::Write(f, data_home_ + "/" + std::string(localpaths::kV1FolderName));
    ASSERT_TRUE(w) << w.error().message();
    for (const auto& [name, bytes] : w->store) {
      store_.push_back(
          {.attributes = {{"service", f.service}, {"account", name}}, .secret = bytes});
    }
  }
  // The wizard's configuration: the system's window frame, dark when the pictures ask for it.
  void WriteLook() {
    WriteConfig(std::string("[desktop]\nsystem_window_frame = true\n") +
                (LookHas("dark") ? "color_mode = \"dark\"\n" : ""));
  }
  static bool LookHas(std::string_view word) {
    const char* look = std::getenv("ZUVI_JOURNEY_LOOK");
    return look != nullptr && std::string_view(look).find(word) != std::string_view::npos;
  }
  // Keeps what the window shows as <test>-<stage>.ppm when pictures were asked for.
  void Shot(const std::string& stage) {
    const char* folder = std::getenv("ZUVI_JOURNEY_SHOTS");
    if (!Shooting()) return;
    const std::string ppm = testing::WindowPicture(conn_->native(), GuiWindow());
    if (ppm.empty()) return;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_TRUE(base::AtomicReplace(std::string(folder) + "/" + name + "-" + stage + ".ppm", ppm));
  }

  static bool Shooting() {
    const char* folder = std::getenv("ZUVI_JOURNEY_SHOTS");
    return folder != nullptr && *folder != 0;
  }
  // For pictures only: the first frame that differs from before, however briefly it shows.
  void ShotOnChange(uint64_t before, const std::string& stage) {
    if (!Shooting()) return;
    if (Eventually([&] { return Pixels() != before; })) Shot(stage);
  }

  // Starts the service on its own on the profile, as a user starts it by hand, and waits until
  // it answers.
  void StartStandaloneService() {
    auto null_fd = base::File::Open("/dev/null", base::OpenMode::kReadWrite);
    ASSERT_TRUE(null_fd) << null_fd.error().message();
    platform::SpawnOptions o;
    o.argv = {BinDir() + "/vazez"};
    o.env = {"ZUVI_HOME=" + dir_, "ZUVI_SOCK=" + sock_, "HOME=" + dir_};
    for (std::string& e : base::testing::SanitizerEnv({"PATH"})) o.env.push_back(std::move(e));
    o.stdin_fd = o.stdout_fd = null_fd->fd();
    // The service's standard error, kept in the profile (a sanitizer's report fails the case
    // through the test program's report files).
    auto log = platform::OpenAppendLog(dir_ + "/standalone-service.log");
    ASSERT_TRUE(log) << log.error().message();
    o.stderr_fd = log->fd();
    auto p = platform::Spawn(o);
    ASSERT_TRUE(p) << p.error().message();
    standalone_ = std::move(*p);
    api::Client c(sock_);
    ASSERT_TRUE(Eventually([&] { return c.Service(ctx_).ok(); }));
  }
  // Stops that service as its user does, and waits for it to end.
  void StopStandaloneService() {
    api::Client c(sock_);
    auto inst = c.Service(ctx_);
    ASSERT_TRUE(inst) << inst.error().message();
    ASSERT_EQ(inst->mode, "standalone");
    ASSERT_TRUE(c.StopService(ctx_, inst->id));
    auto [ctx, cancel] = base::WithTimeout(ctx_, 30'000);
    ASSERT_TRUE(standalone_->WaitExited(ctx));
    standalone_.reset();
  }

  // Holds the import on the keyring: the item of the admission key is locked, and the test's
  // keyring answers the unlock prompt that the import's read of it raises only at ReleaseImport.
  void HoldImport() {
    bool found = false;
    for (platform::testing::TestSecretItem& item : store_) {
      auto account = item.attributes.find("account");
      if (account != item.attributes.end() &&
          account->second == "profile_admission_master_key:v1") {
        item.locked = found = true;
      }
    }
    ASSERT_TRUE(found) << "the old data keeps no admission key in the keyring";
    hold_ = true;
  }
  // The held prompt answers, and the import goes on.
  void ReleaseImport() {
    if (secrets_) secrets_->CompleteHeldPrompt();
  }

  void StartStore() {
    secrets_ = std::make_unique<platform::testing::TestSecretService>(
        bus_.address(), store_,
        hold_ ? platform::testing::PromptAnswer::kHeld
              : platform::testing::PromptAnswer::kComplete);
    secrets_->OnPrompt([this] { import_waits_ = true; });
  }

  // Presses each key (an X keysym name) once, as a user types it.
  void Press(const std::vector<std::string>& keysyms) {
    std::vector<x11::KeyEvent> events;
    for (const std::string& k : keysyms) {
      const x11::KeyCode code = x11::KeycodeFor(*conn_, k);
      events.push_back({code, true});
      events.push_back({code, false});
    }
    ASSERT_EQ(x11::InjectKeys(*conn_, events), events.size());
  }
  // A digest of what the window shows.
  uint64_t Pixels() {
    const Window w = GuiWindow();
    XWindowAttributes a{};
    if (w == 0 || XGetWindowAttributes(conn_->native(), w, &a) == 0) return 0;
    XImage* img = XGetImage(conn_->native(), w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img == nullptr) return 0;
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    const size_t n = static_cast<size_t>(img->bytes_per_line) * img->height;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(img->data[i])) * 1099511628211ull;
    XDestroyImage(img);
    return h;
  }
  // Waits until the window shows something other than before and has held still for a quarter
  // of a second: the next stage has been drawn and its entrance is over, so the keys that follow
  // move along its controls (a stage that passes by sooner, or spins, is not taken for it).
  void WaitRedrawn(uint64_t before) {
    uint64_t last = before;
    int same = 0;
    ASSERT_TRUE(Eventually([&] {
      const uint64_t now = Pixels();
      same = now == last ? same + 1 : 0;
      last = now;
      return now != before && same >= 5;
    }));
  }
  // For pictures only: the window has held still for a quarter of a second.
  void WaitStill() {
    uint64_t last = Pixels();
    int same = 0;
    (void)Eventually([&] {
      const uint64_t now = Pixels();
      same = now == last ? same + 1 : 0;
      last = now;
      return same >= 5;
    });
  }
  // Types text of lower-case letters and spaces.
  void Type(std::string_view text) {
    std::vector<std::string> keys;
    for (char ch : text) keys.push_back(ch == ' ' ? "space" : std::string(1, ch));
    Press(keys);
  }
  // The window has the focus; for compact pictures it is first made narrower than the split
  // layout needs.
  void WaitFocused() {
    ASSERT_TRUE(Eventually([&] {
      return Exec({"--role", "gui", "--command", "status"}).out.find("\"focused\":true") !=
             std::string::npos;
    }));
    XWindowAttributes a{};
    const Window w = GuiWindow();
    if (!LookHas("compact") || XGetWindowAttributes(conn_->native(), w, &a) == 0 ||
        a.width == kCompactWidth) {
      return;
    }
    const uint64_t wide = Pixels();
    XResizeWindow(conn_->native(), w, kCompactWidth, a.height);
    XFlush(conn_->native());
    WaitRedrawn(wide);
  }
  static constexpr int kCompactWidth = 640;
  std::string SetupState() {
    return base::ReadFile(dir_ + "/desktop-setup.json", 1 << 16).value_or("");
  }
  std::string MigrationRecord() {
    return base::ReadFile(dir_ + "/cli-migration.json", 1 << 16).value_or("");
  }
  // When the items of the service's history were first copied, newest first.
  std::vector<int64_t> HistoryTimes() {
    api::Client c(sock_);
    std::vector<int64_t> out;
    api::HistoryQuery query;
    query.limit = 50;
    auto page = c.QueryHistory(ctx_, query);
    if (!page) {
      ADD_FAILURE() << page.error().message();
      return out;
    }
    for (const api::HistoryItem& item : page->items) out.push_back(item.created_at_ms);
    return out;
  }

  // The welcome stage's start (after its scene switcher in the focus order), then the confirm
  // stage drawn.
  void BeginFromWelcome() {
    WaitFocused();
    const uint64_t welcome = Pixels();
    Shot("welcome");
    Press({"Tab", "Tab", "Return"});
    ASSERT_TRUE(Eventually([&] { return SetupState().find("\"source\"") != std::string::npos; }))
        << SetupState();
    WaitRedrawn(welcome);
  }
  // The confirm stage's start, after its other-folder and not-now buttons.
  void StartFromConfirm() {
    const uint64_t unfocused = Pixels();
    Press({"Tab", "Tab", "Tab"});
    WaitRedrawn(unfocused);
    confirm_ = Pixels();
    Shot("confirm");
    Press({"Return"});
    ShotOnChange(confirm_, "run");
  }

  // How many main windows the gui role has built so far.
  int MainWindowsBuilt() {
    const std::string log = MainWindowLog();
    int n = 0;
    for (size_t at = log.find("built\n"); at != std::string::npos;
         at = log.find("built\n", at + 1)) {
      ++n;
    }
    return n;
  }
  // The result's only control is its start; each round gives the stage time to show the result
  // (until then the focus stops at the finished run's stop button, which does nothing).
  void EnterFromTheResult() {
    const int before = MainWindowsBuilt();
    auto built = [&] { return MainWindowsBuilt() > before; };
    if (Shooting()) {
      WaitStill();
      Shot("result");
    }
    for (int i = 0; i < 6 && !built(); ++i) {
      Press({"Tab", "Return"});
      auto [wait, cancel] = base::WithTimeout(ctx_, 5'000);
      while (!built() && wait.SleepFor(50)) {
      }
    }
    WaitForMainWindow();
  }  // Enters from the result stage; the record reads imported and the service holds both old
  // texts, newest first.
  void EnterAndExpectTheOldHistory() {
    EnterFromTheResult();
    EXPECT_NE(MigrationRecord().find(R"("status":"complete","outcome":"imported")"),
              std::string::npos)
        << MigrationRecord();
    EXPECT_EQ(HistoryTimes(), (std::vector<int64_t>{copied_ms_[1], copied_ms_[0]}));
  }

  // When the old texts were copied: recently, so that the history's retention keeps them.
  const int64_t now_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const int64_t copied_ms_[2] = {now_ms_ - 7'200'000, now_ms_ - 3'600'000};
  uint64_t confirm_ = 0;  // the confirm stage as drawn
  std::string data_home_;
  bool hold_ = false;  // the keyring holds its unlock prompt until ReleaseImport
  std::atomic<bool> import_waits_ = false;
  std::vector<platform::testing::TestSecretItem> store_;
  std::unique_ptr<platform::testing::TestSecretService> secrets_;
  std::unique_ptr<platform::Process> standalone_;  // a service started by hand, while it runs
};

TEST_F(MigrationJourneyTest, TheFoundDataIsImportedWithTheStoredKey) {
  WriteOldData("");
  HoldImport();
  StartStore();
  WriteLook();
  StartGui();
  BeginFromWelcome();
  StartFromConfirm();
  // While the import waits on the keyring its stage keeps being drawn (its spinner turns), and
  // nothing is recorded complete.
  ASSERT_TRUE(Eventually([&] { return import_waits_.load(); }))
      << "the import never asked the keyring";
  uint64_t drawn = Pixels();
  for (int turns = 0; turns < 8; ++turns) {
    ASSERT_TRUE(Eventually([&] { return Pixels() != drawn; })) << "the wizard stopped drawing";
    drawn = Pixels();
  }
  Shot("import");
  EXPECT_EQ(MigrationRecord().find(R"("status":"complete")"), std::string::npos)
      << MigrationRecord();
  ReleaseImport();
  ASSERT_TRUE(Eventually([&] { return MigrationRecord().find("complete") != std::string::npos; }))
      << MigrationRecord();
  EnterAndExpectTheOldHistory();
}

TEST_F(MigrationJourneyTest, WithoutTheStoredKeyThePassphraseUnlocksTheImport) {
  WriteOldData("correct horse");
  StartStore();
  WriteLook();
  StartGui();
  BeginFromWelcome();
  StartFromConfirm();
  // The store holds no key: the password stage, whose focus order is the store's retry, then the
  // passphrase field, where Enter unlocks.
  WaitRedrawn(confirm_);
  const uint64_t password = Pixels();
  Press({"Tab", "Tab"});
  WaitRedrawn(password);  // the field has the focus and takes text
  const uint64_t empty = Pixels();
  Type("correct horse");
  WaitRedrawn(empty);
  Shot("password");
  Press({"Return"});
  ASSERT_TRUE(Eventually([&] { return MigrationRecord().find("complete") != std::string::npos; }))
      << MigrationRecord();
  EnterAndExpectTheOldHistory();
}

TEST_F(MigrationJourneyTest, AServiceHoldingTheProfileStopsTheImportUntilItEnds) {
  WriteOldData("");
  StartStore();
  WriteLook();
  StartGui();
  // The user starts the service by hand while the wizard shows. (Started before the wizard first
  // looked at the profile, its new database would have made the profile count as set up.)
  WaitFocused();
  ASSERT_NE(SetupState(), "");
  StartStandaloneService();
  BeginFromWelcome();
  StartFromConfirm();
  // The probe finds the profile locked: the conflict stage, drawn and still, before anything was
  // read from the old data or written to the profile.
  WaitRedrawn(confirm_);
  const uint64_t conflict = Pixels();
  Shot("conflict");
  EXPECT_EQ(MigrationRecord(), "");
  EXPECT_TRUE(HistoryTimes().empty());
  EXPECT_EQ(MainWindowLog(), "");
  // The wizard leaves the service alone; once its user stops it, the stage's retry (after its
  // skip in the focus order) imports.
  StopStandaloneService();
  Press({"Tab", "Tab"});
  WaitRedrawn(conflict);
  const uint64_t retry = Pixels();
  Press({"Return"});
  ShotOnChange(retry, "run-again");
  ASSERT_TRUE(Eventually([&] { return MigrationRecord().find("complete") != std::string::npos; }))
      << MigrationRecord();
  EnterAndExpectTheOldHistory();
}

// A chord typed as soon as the window takes keys, on the preparing screen while the runtime
// starts, reaches the main window once it shows: Ctrl+M on the stand-in is the storage settings'
// migration entry, which closes the main window for the migration-only wizard.
TEST_F(MigrationJourneyTest, AChordTypedOnThePreparingScreenReachesTheMainWindow) {
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/desktop-setup.json", "{\"complete\":true}\n"));
  WriteOldData("");
  StartStore();
  WriteLook();
  StartGui();
  WaitFocused();
  const x11::KeyCode ctrl = x11::KeycodeFor(*conn_, "Control_L");
  const x11::KeyCode m = x11::KeycodeFor(*conn_, "m");
  const std::vector<x11::KeyEvent> chord = {{ctrl, true}, {m, true}, {m, false}, {ctrl, false}};
  ASSERT_EQ(x11::InjectKeys(*conn_, chord), chord.size());
  EXPECT_TRUE(Eventually([&] { return MainWindowLog() == "built\nclose\n"; })) << MainWindowLog();
}

TEST_F(MigrationJourneyTest, FromTheRunningApplicationThePausedServiceComesBackWithTheImport) {
  // A profile set up before the old data was looked at: the application starts on its service.
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/desktop-setup.json", "{\"complete\":true}\n"));
  WriteOldData("");
  StartStore();
  WriteLook();
  StartGui();
  WaitForMainWindow();
  api::Client c(sock_);
  auto before = c.Service(ctx_);
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_TRUE(HistoryTimes().empty());
  WaitFocused();
  // The window is built while the preparing screen may still show: the keys typed on it reach
  // the main window once it shows.
  const uint64_t main = Pixels();
  // The storage settings' migration entry (Ctrl+M on the stand-in main window).
  const x11::KeyCode ctrl = x11::KeycodeFor(*conn_, "Control_L");
  const x11::KeyCode m = x11::KeycodeFor(*conn_, "m");
  const std::vector<x11::KeyEvent> chord = {{ctrl, true}, {m, true}, {m, false}, {ctrl, false}};
  ASSERT_EQ(x11::InjectKeys(*conn_, chord), chord.size());
  // The helper paused the runtime: the service is gone and the main window closed for the
  // migration-only wizard, which starts at the confirm stage.
  ASSERT_TRUE(Eventually([&] { return MainWindowLog() == "built\nclose\n"; })) << MainWindowLog();
  ASSERT_TRUE(Eventually([&] { return !c.Service(ctx_).ok(); }));
  WaitRedrawn(main);
  StartFromConfirm();
  ASSERT_TRUE(Eventually([&] { return MigrationRecord().find("complete") != std::string::npos; }))
      << MigrationRecord();
  // Entering again starts the runtime anew: a new service instance serves the imported texts.
  EnterAndExpectTheOldHistory();
  EXPECT_EQ(MainWindowsBuilt(), 2) << MainWindowLog();
  auto after = c.Service(ctx_);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_NE(after->id, before->id);
}

}  // namespace
}  // namespace zuvi::desktopcli
