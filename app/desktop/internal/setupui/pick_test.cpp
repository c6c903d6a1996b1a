// The wizard's folder picker over the desktop portal of a private session bus: the dialog runs
// off the UI thread, a chosen folder is confirmed and detected, a cancel changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/desktop/internal/setupui/screen.h"
#include "base/fs.h"
#include "platform/dbus_test_util.h"

namespace zuvi::setupui {
namespace {

using platform::testing::StandInFileChooser;

class PickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    chooser_ = std::make_unique<StandInFileChooser>(bus_.address());
    char tmpl[] = "/tmp/zuvi-setupui-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // A previous-version directory as detection recognises it.
    ASSERT_TRUE(base::MkdirAll(root_ + "/chosen/vault", 0700));
    ASSERT_TRUE(base::AtomicReplace(root_ + "/chosen/vault/keyslot.json", "{}"));
  }
  void TearDown() override {
    screen_.reset();
    if (!root_.empty()) (void)base::RemoveAll(root_);
  }
  void MakeScreen() {
    Backend b;
    b.remembered_source = [this] { return root_ + "/remembered"; };
    b.migration_pending = [] { return false; };
    b.select_source = [](std::string_view) { return base::Status(); };
    b.detect = [](std::string_view dir) { return setupflow::Detect(dir); };
    b.default_source = [] { return base::Result<std::string>(std::string("/nonexistent")); };
    b.run = [](const base::Context&, std::span<const uint8_t>, const v1migration::CredentialReader&,
               const setupflow::ProgressFn&, v1migration::Report&) { return base::Status(); };
    b.secret_reader = [](const base::Context&) { return v1migration::CredentialReader(); };
    // The real dialogs over the stand-in portal.
    Backend portal = FlowBackend(nullptr, platform::NewPortalFileDialogs(bus_.address()));
    b.pick_folder = portal.pick_folder;
    screen_ = std::make_unique<Screen>(std::move(b), "en", false, [](bool) {});
    ASSERT_TRUE(Until([&] { return !screen_->model().Detecting; }));
  }
  template <typename Pred>
  bool Until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
      screen_->Poll();
    }
    return true;
  }

  platform::testing::TestSessionBus bus_;
  std::unique_ptr<StandInFileChooser> chooser_;
  std::string root_;
  std::unique_ptr<Screen> screen_;
};

TEST_F(PickTest, AChosenFolderIsConfirmedAndDetected) {
  chooser_->Script(StandInFileChooser::Mode::kHold);
  MakeScreen();
  ASSERT_EQ(screen_->model().Stage, kStageInvalid);  // nothing at the remembered place
  screen_->Actions().OnPick();
  const StandInFileChooser::Call call = chooser_->WaitCall(1);
  EXPECT_EQ(call.title, "Choose the v1 data folder");
  // The dialog is open and the screen still takes its frames.
  for (int i = 0; i < 20; ++i) screen_->Poll();
  EXPECT_TRUE(screen_->picking());
  screen_.reset();  // closes the held request
  chooser_->WaitClosed(1);

  chooser_->Script(StandInFileChooser::Mode::kAnswer, {"file://" + root_ + "/chosen"});
  MakeScreen();
  screen_->Actions().OnPick();
  ASSERT_TRUE(Until([&] { return !screen_->picking() && !screen_->model().Detecting; }));
  EXPECT_EQ(screen_->model().Stage, kStageConfirm);
  EXPECT_EQ(screen_->model().Source, root_ + "/chosen");
  EXPECT_TRUE(screen_->model().Found);
  EXPECT_EQ(screen_->model().Error, "");
}

TEST_F(PickTest, ACancelChangesNothing) {
  chooser_->Script(StandInFileChooser::Mode::kCancel);
  MakeScreen();
  const Model before = screen_->model();
  screen_->Actions().OnPick();
  ASSERT_TRUE(Until([&] { return !screen_->picking(); }));
  EXPECT_EQ(screen_->model().Stage, before.Stage);
  EXPECT_EQ(screen_->model().Source, before.Source);
  EXPECT_EQ(screen_->model().Error, before.Error);
  EXPECT_FALSE(screen_->model().Detecting);
}

}  // namespace
}  // namespace zuvi::setupui
