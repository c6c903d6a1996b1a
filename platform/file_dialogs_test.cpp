#include "platform/file_dialogs.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "platform/dbus_test_util.h"
#include "platform/process.h"
#include "platform/x11/xvfb_test_util.h"

namespace zuvi::platform {
namespace {

using Options = std::map<std::string, sdbus::Variant>;
using testing::StandInFileChooser;
using FilterList =
    std::vector<sdbus::Struct<std::string, std::vector<sdbus::Struct<uint32_t, std::string>>>>;

class PortalFileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    chooser_ = std::make_unique<StandInFileChooser>(bus_.address());
    dialogs_ = NewPortalFileDialogs(bus_.address());
  }
  testing::TestSessionBus bus_;
  std::unique_ptr<StandInFileChooser> chooser_;
  std::unique_ptr<FileDialogs> dialogs_;
};

TEST_F(PortalFileDialogsTest, SaveSendsItsOptionsAndAnswersThePath) {
  EXPECT_TRUE(PortalFileChooserAvailable(bus_.address()));
  chooser_->Script(StandInFileChooser::Mode::kAnswer, {"file:///tmp/my%20backup.json"});
  auto path = dialogs_->Save(base::Context::Background(),
                             {"导出配置", "zuvi-backup.json", "/tmp", {{"JSON", {"json"}}}});
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, "/tmp/my backup.json");
  const auto call = chooser_->WaitCall(1);
  EXPECT_EQ(call.method, "SaveFile");
  EXPECT_EQ(call.title, "导出配置");
  EXPECT_EQ(call.options.at("current_name").get<std::string>(), "zuvi-backup.json");
  const auto folder = call.options.at("current_folder").get<std::vector<uint8_t>>();
  EXPECT_EQ(std::string(folder.begin(), folder.end()), std::string("/tmp\0", 5));
  const auto filters = call.options.at("filters").get<FilterList>();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].get<0>(), "JSON");
  ASSERT_EQ(filters[0].get<1>().size(), 1u);
  EXPECT_EQ(filters[0].get<1>()[0].get<1>(), "*.json");
  EXPECT_TRUE(call.options.at("handle_token").get<std::string>().starts_with("zuvi_"));
}

TEST_F(PortalFileDialogsTest, OpenAndFolderAnswers) {
  chooser_->Script(StandInFileChooser::Mode::kAnswer,
                   {"file:///a/one.json", "file://localhost/a/two%2Bthree.json", "https://x/y"});
  auto many = dialogs_->Open(base::Context::Background(), {"导入配置", "", {}, true});
  ASSERT_TRUE(many);
  EXPECT_EQ(*many, (std::vector<std::string>{"/a/one.json", "/a/two+three.json"}));
  EXPECT_TRUE(chooser_->WaitCall(1).options.at("multiple").get<bool>());

  chooser_->Script(StandInFileChooser::Mode::kAnswer, {"file:///data/v1"});
  auto folder = dialogs_->Folder(base::Context::Background(), {"选择 v1 数据目录", "/data"});
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, "/data/v1");
  const auto call = chooser_->WaitCall(2);
  EXPECT_EQ(call.method, "OpenFile");
  EXPECT_TRUE(call.options.at("directory").get<bool>());
}

TEST_F(PortalFileDialogsTest, CancelIsAnEmptyAnswerAndFailureAnError) {
  chooser_->Script(StandInFileChooser::Mode::kCancel);
  auto cancelled = dialogs_->Save(base::Context::Background(), {"t", "a.json", "", {}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  auto none = dialogs_->Open(base::Context::Background(), {"t", "", {}, false});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  chooser_->Script(StandInFileChooser::Mode::kFail);
  EXPECT_FALSE(dialogs_->Folder(base::Context::Background(), {"t", ""}));
}

TEST_F(PortalFileDialogsTest, EndedContextClosesTheRequest) {
  chooser_->Script(StandInFileChooser::Mode::kHold);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<std::string> result;
  std::thread caller([&, ctx = ctx] { result = dialogs_->Save(ctx, {"t", "a", "", {}}); });
  chooser_->WaitCall(1);
  cancel();
  caller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(base::kCanceled));
  chooser_->WaitClosed(1);
}

TEST(PortalFileDialogsNoPortalTest, MissingPortalOrBusIsNoFileDialog) {
  testing::TestSessionBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
  EXPECT_FALSE(PortalFileChooserAvailable(bus.address()));
  auto r =
      NewPortalFileDialogs(bus.address())->Save(base::Context::Background(), {"t", "", "", {}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrNoFileDialog)) << r.error().message();
  auto no_bus = NewPortalFileDialogs("unix:path=/nonexistent-zuvi-bus")
                    ->Open(base::Context::Background(), {"t", "", {}, false});
  ASSERT_FALSE(no_bus);
  EXPECT_TRUE(no_bus.error().Is(kErrNoFileDialog));
}

// zenity on a private Xvfb, answered by xdotool as a user would.
class ZenityFileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zenity_ = x11::testing::FindProgram("zenity");
    xdotool_ = x11::testing::FindProgram("xdotool");
    if (zenity_.empty() || xdotool_.empty()) GTEST_SKIP() << "zenity or xdotool missing";
    std::string why;
    xvfb_ = x11::testing::XvfbServer::Start(why);
    if (!xvfb_) GTEST_SKIP() << why;
    dir_ = ::testing::TempDir() + base::UniqueName("zuvi-dialogs-");
    ASSERT_TRUE(base::MkdirAll(dir_ + "/home"));
    env_ = {"DISPLAY=" + xvfb_->display(),
            "PATH=/usr/bin:/bin",
            "HOME=" + dir_ + "/home",
            "NO_AT_BRIDGE=1",
            "GTK_USE_PORTAL=0",
            "GDK_BACKEND=x11",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/no-bus",
            "XDG_RUNTIME_DIR=" + dir_};
    dialogs_ = NewZenityFileDialogs(zenity_, env_);
  }
  void TearDown() override {
    if (!dir_.empty()) (void)base::RemoveAll(dir_);
  }

  // Waits for the window titled title, focuses it and runs the xdotool commands after that.
  void Answer(const std::string& title, std::vector<std::string> then) {
    ASSERT_TRUE(Focused(title, then, true));
  }
  // Answers the window titled title as Answer does, then again while done does not hold after a
  // few seconds and the window is still there (at most four times): for keys that answer the
  // dialog whatever state the keys before them left it in.
  void AnswerUntil(const std::string& title, const std::vector<std::string>& then,
                   const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      (void)Focused(title, then, attempt == 0);
      auto [wait, cancel] = base::WithTimeout(base::Context::Background(), 5'000);
      while (!done() && wait.SleepFor(50)) {
      }
      if (done()) return;
    }
    ADD_FAILURE() << "the dialog \"" << title << "\" took no answer";
  }
  // Focuses the window titled title, waiting for it to show when sync (else not at all), and runs
  // the xdotool commands after that; whether it could run them.
  bool Focused(const std::string& title, const std::vector<std::string>& then, bool sync) {
    SpawnOptions o;
    o.argv = {xdotool_, "search"};
    if (sync) o.argv.push_back("--sync");
    for (const char* a : {"--onlyvisible", "--name"}) o.argv.push_back(a);
    o.argv.push_back(title);
    for (const char* a : {"windowfocus", "--sync"}) o.argv.push_back(a);
    o.argv.insert(o.argv.end(), then.begin(), then.end());
    o.env = env_;
    o.stderr_to_null = true;
    auto p = Spawn(o);
    if (!p) return false;
    // Its status is not checked: a key that closes the dialog can fail xdotool's own follow-up
    // on the window that is gone. What the dialog answered is what the tests check.
    return (*p)->Wait().has_value();
  }
  // A context that ends a dialog nobody answered, so a failed answer fails the test, not hangs it.
  base::Context Limited() { return base::WithTimeout(base::Context::Background(), 60'000).first; }
  // Whether a window titled title exists now.
  bool WindowExists(const std::string& title) {
    SpawnOptions o;
    o.argv = {xdotool_, "search", "--name", title};
    o.env = env_;
    o.stderr_to_null = true;
    auto p = Spawn(o);
    auto code = p ? (*p)->Wait() : base::Result<int>(1);
    return code && *code == 0;
  }

  std::string zenity_, xdotool_, dir_;
  std::unique_ptr<x11::testing::XvfbServer> xvfb_;
  std::vector<std::string> env_;
  std::unique_ptr<FileDialogs> dialogs_;
};

// The dialog opens in the folder asked for; with none, in the user's home rather than in this
// process's working directory. A name outside ASCII comes back whole whatever the session's
// locale: none, one that is not installed, or an LC_ALL that is not UTF-8.
TEST_F(ZenityFileDialogsTest, SaveProposesTheNameInTheDirectory) {
  const std::string home = dir_ + "/home";
  struct Case {
    std::string directory, name, locale, want;
  };
  for (const Case& c : {Case{dir_, "backup.json", "", dir_ + "/backup.json"},
                        Case{"", "backup.json", "", home + "/backup.json"},
                        Case{dir_, "图片-导出.png", "", dir_ + "/图片-导出.png"},
                        Case{dir_, "图片.png", "LANG=xx_XX.UTF-8", dir_ + "/图片.png"},
                        Case{dir_, "图片.png", "LC_ALL=C", dir_ + "/图片.png"}}) {
    SCOPED_TRACE(c.name + " " + c.locale);
    std::vector<std::string> env = env_;
    if (!c.locale.empty()) env.push_back(c.locale);
    auto dialogs = NewZenityFileDialogs(zenity_, env);
    base::Result<std::string> result;
    std::thread caller([&] {
      result =
          dialogs->Save(Limited(), {"zuvi-save-test", c.name, c.directory, {{"JSON", {"json"}}}});
    });
    Answer("zuvi-save-test", {"key", "--delay", "100", "Return"});
    caller.join();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, c.want);
  }
}

TEST_F(ZenityFileDialogsTest, OpenTypedPathAndCancel) {
  ASSERT_TRUE(base::AtomicReplace(dir_ + "/chosen.json", std::string_view("{}")));
  base::Result<std::vector<std::string>> opened;
  std::atomic<bool> opened_done{false};
  std::thread caller([&] {
    opened = dialogs_->Open(Limited(), {"zuvi-open-test", dir_, {}, false});
    opened_done = true;
  });
  // The name is typed relative to the folder the dialog was asked to open, where nothing else
  // starts like it. A full path passes through /tmp, where every test's folders match: the
  // completion popup that opens there takes the keyboard while it comes and goes, and keys typed
  // meanwhile were lost on a busy machine. (xdotool's type takes every argument after it as
  // text, so the Return goes in runs of its own.) Ctrl+L has the dialog show its location field
  // and put the keyboard there, in the order of the keys.
  Answer("zuvi-open-test",
         {"key", "--delay", "100", "ctrl+l", "type", "--delay", "20", "chosen.json"});
  // A Return that met the field's completion popup closes the popup instead of answering; the
  // next one answers.
  AnswerUntil("zuvi-open-test", {"key", "--delay", "100", "Return"},
              [&] { return opened_done.load(); });
  caller.join();
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, (std::vector<std::string>{dir_ + "/chosen.json"}));

  base::Result<std::string> cancelled;
  std::atomic<bool> cancelled_done{false};
  std::thread second([&] {
    cancelled = dialogs_->Folder(Limited(), {"zuvi-folder-test", dir_});
    cancelled_done = true;
  });
  AnswerUntil("zuvi-folder-test", {"key", "--delay", "100", "Escape"},
              [&] { return cancelled_done.load(); });
  second.join();
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(*cancelled, "");
}

TEST_F(ZenityFileDialogsTest, EndedContextClosesTheDialog) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<std::string> result;
  std::thread caller([&, ctx = ctx] {
    result = dialogs_->Save(ctx, {"zuvi-cancel-test", "x.txt", dir_, {}});
  });
  Answer("zuvi-cancel-test", {});
  cancel();
  caller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(base::kCanceled));
  EXPECT_FALSE(WindowExists("zuvi-cancel-test"));
}

TEST(ZenityMissingTest, UnrunnableProgramIsNoFileDialog) {
  auto r = NewZenityFileDialogs("/nonexistent/zenity", {})->Save(base::Context::Background(), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrNoFileDialog));
  auto empty = NewZenityFileDialogs("", {})->Folder(base::Context::Background(), {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(kErrNoFileDialog));
}

}  // namespace
}  // namespace zuvi::platform
