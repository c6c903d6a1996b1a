// The first run beside the previous version's data, as a user goes through it: the setup wizard
// finds the old data directory, the user confirms and starts the import with the keyboard, and
// once the wizard enters the application the service serves the imported history. The old data's
// key sits in a credential store of our own on the private session bus, or behind a passphrase
// the user types.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "internal/localapi/localapi.h"
#include "internal/localpaths/localpaths.h"
#include "internal/v1migration/v1fixture/fixture.h"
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
    GuiRoleTest::TearDown();
    if (!data_home_.empty()) (void)base::RemoveAll(data_home_);
  }

  // Writes the previous version's data directory with two texts; the credential-store items
  // it needs are kept for the test's store.
  void WriteOldData(const std::string& passphrase) {
    v1fixture::Fixture f;
    f.layout = v1fixture::Layout::kV3;
    f.service = "RiraDeriDide";
    f.passphrase = passphrase;
    f.admission_key = v1fixture::Keep::kStore;
    f.entries.push_back({.id = "e1",
                         .created_ms = copied_ms_[0],
                         .reps = {{.mime = "text/plain", .data = v1fixture::B("old note one")}}});
    f.entries.push_back({.id = "e2",
                         .created_ms = copied_ms_[1],
                         .reps = {{.mime = "text/plain", .data = v1fixture::B("old note two")}}});
    auto w = v1fixture::Write(f, data_home_ + "/" + std::string(localpaths::kV1FolderName));
    ASSERT_TRUE(w) << w.error().message();
    for (const auto& [name, bytes] : w->store) {
      store_.push_back(
          {.attributes = {{"service", f.service}, {"account", name}}, .secret = bytes});
    }
  }
  void StartStore() {
    secrets_ = std::make_unique<platform::testing::TestSecretService>(bus_.address(), store_);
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
  // Types text of lower-case letters and spaces.
  void Type(std::string_view text) {
    std::vector<std::string> keys;
    for (char ch : text) keys.push_back(ch == ' ' ? "space" : std::string(1, ch));
    Press(keys);
  }
  void WaitFocused() {
    ASSERT_TRUE(Eventually([&] {
      return Exec({"--role", "gui", "--command", "status"}).out.find("\"focused\":true") !=
             std::string::npos;
    }));
  }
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
    Press({"Return"});
  }

  // The result's only control is its start; each round gives the stage time to show the result
  // (until then the focus stops at the finished run's stop button, which does nothing).
  void EnterFromTheResult() {
    auto built = [&] { return MainWindowLog().starts_with("built\n"); };
    for (int i = 0; i < 6 && !built(); ++i) {
      Press({"Tab", "Return"});
      auto [wait, cancel] = base::WithTimeout(ctx_, 5'000);
      while (!built() && wait.SleepFor(50)) {
      }
    }
    WaitForMainWindow();
  }

  // When the old texts were copied: recently, so that the history's retention keeps them.
  const int64_t now_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  const int64_t copied_ms_[2] = {now_ms_ - 7'200'000, now_ms_ - 3'600'000};
  uint64_t confirm_ = 0;  // the confirm stage as drawn
  std::string data_home_;
  std::vector<platform::testing::TestSecretItem> store_;
  std::unique_ptr<platform::testing::TestSecretService> secrets_;
};

TEST_F(MigrationJourneyTest, TheFoundDataIsImportedWithTheStoredKey) {
  WriteOldData("");
  StartStore();
  WriteConfig("[desktop]\nsystem_window_frame = true\n");
  StartGui();
  BeginFromWelcome();
  StartFromConfirm();
  ASSERT_TRUE(Eventually([&] { return MigrationRecord().find("complete") != std::string::npos; }))
      << MigrationRecord();
  EnterFromTheResult();
  EXPECT_NE(MigrationRecord().find(R"("status":"complete","outcome":"imported")"),
            std::string::npos)
      << MigrationRecord();
  EXPECT_EQ(HistoryTimes(), (std::vector<int64_t>{copied_ms_[1], copied_ms_[0]}));
}

TEST_F(MigrationJourneyTest, WithoutTheStoredKeyThePassphraseUnlocksTheImport) {
  WriteOldData("correct horse");
  StartStore();
  WriteConfig("[desktop]\nsystem_window_frame = true\n");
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
  Press({"Return"});
  ASSERT_TRUE(Eventually([&] { return MigrationRecord().find("complete") != std::string::npos; }))
      << MigrationRecord();
  EnterFromTheResult();
  EXPECT_NE(MigrationRecord().find(R"("status":"complete","outcome":"imported")"),
            std::string::npos)
      << MigrationRecord();
  EXPECT_EQ(HistoryTimes(), (std::vector<int64_t>{copied_ms_[1], copied_ms_[0]}));
}

}  // namespace
}  // namespace zuvi::desktopcli
