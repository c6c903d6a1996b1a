// The service in this process over a clipboard fake: captures reach history and the event
// stream, and items written back are recognised instead of being captured again.
#include "app/service/internal/daemon/daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/service/internal/daemon/engine_parts.h"
#include "app/service/internal/daemon/lan_landing.h"
#include "app/service/internal/daemon/received_items_test_util.h"
#include "app/service/internal/daemon/service_test_util.h"
#include "base/fs.h"
#include "base/log.h"
#include "engine/core/error.h"
#include "internal/localapi/localapi.h"
#include "platform/file_size_limit_test_util.h"
#include "platform/proc_control.h"

namespace zuvi::daemon {
namespace {

namespace fs = std::filesystem;

// A clipboard in memory: Copy plays a user's copy, Apply a write by the service; the watcher
// reports each change in order, and Processed tells how many changes were reported back.
class FakeClipboard final : public ClipboardSource {
 public:
  bool Available() const override { return true; }
  engine::HostCapabilities Capabilities() const override {
    engine::HostCapabilities caps;
    caps.read_formats = {"text/plain"};
    caps.write_formats = {"text/plain"};
    caps.read_files = caps.write_files = true;  // file lists, as the X11 clipboard's
    caps.observe = std::string(engine::abilities::kAvailable);
    caps.apply = std::string(engine::abilities::kAvailable);
    return caps;
  }

  base::Status Watch(const base::Context& ctx, const ChangeHandler& on_change) override {
    std::unique_lock lock(mu_);
    while (true) {
      base::Status st = ctx.Wait(lock, cv_, [this] { return !queue_.empty(); });
      if (!st) {
        // The copies a real source had taken out of its queue as the stop came.
        for (clip::Snapshot& s : std::exchange(at_stop_, {})) {
          lock.unlock();
          on_change(std::move(s));
          lock.lock();
        }
        exiting_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !hold_exit_; });
        return {};
      }
      clip::Snapshot s = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      on_change(std::move(s));
      lock.lock();
      ++processed_;
      cv_.notify_all();
    }
  }

  base::Status Apply(const base::Context&, const clip::Snapshot& snapshot,
                     std::string_view mark) override {
    std::lock_guard lock(mu_);
    current_ = snapshot;
    current_.copy_id = std::string(mark);
    mark_ = std::string(mark);
    queue_.push_back(current_);
    ++changes_;
    cv_.notify_all();
    return {};
  }

  bool Matches(std::string_view mark) const override {
    std::lock_guard lock(mu_);
    return !mark_.empty() && mark_ == mark;
  }

  void SetRefusalHandler(RefusalHandler on_refused) override {
    std::lock_guard lock(mu_);
    on_refused_ = std::move(on_refused);
  }
  void SetNoRoomHandler(std::function<void()> on_no_room) override {
    std::lock_guard lock(mu_);
    on_no_room_ = std::move(on_no_room);
  }
  // A copy finds no room on the profile's disk to wait in.
  void CopyWithoutRoom() {
    std::function<void()> handler;
    {
      std::lock_guard lock(mu_);
      handler = on_no_room_;
    }
    ASSERT_TRUE(handler) << "the service listens for copies without room";
    handler();
  }

  // Another application copies a secret marked as such: the source reports it unread.
  void CopyConcealed() {
    RefusalHandler handler;
    {
      std::lock_guard lock(mu_);
      handler = on_refused_;
    }
    ASSERT_TRUE(handler) << "the service listens for concealed copies";
    engine::CaptureBlockReport r;
    r.os_marker = "concealed";
    handler(r);
  }

  void Copy(std::string_view text) {
    std::lock_guard lock(mu_);
    clip::Snapshot s;
    clip::Part p;
    p.format = "text/plain";
    p.data.assign(text.begin(), text.end());
    s.parts.push_back(p);
    s.copy_id = "user-" + std::to_string(++changes_);
    current_ = s;
    mark_.clear();
    queue_.push_back(s);
    cv_.notify_all();
  }

  // Another application copies s (a file selection, say).
  void CopySnapshot(clip::Snapshot s) {
    std::lock_guard lock(mu_);
    s.copy_id = "user-" + std::to_string(++changes_);
    current_ = s;
    mark_.clear();
    queue_.push_back(std::move(s));
    cv_.notify_all();
  }

  // Another application copies text that the watcher reports only once its context ended.
  void CopyAtStop(std::string_view text) {
    std::lock_guard lock(mu_);
    clip::Snapshot s;
    clip::Part p;
    p.format = "text/plain";
    p.data.assign(text.begin(), text.end());
    s.parts.push_back(std::move(p));
    s.copy_id = "at-stop-" + std::to_string(at_stop_.size() + 1);
    at_stop_.push_back(std::move(s));
  }

  // Blocks until every change so far was reported and handled.
  void WaitProcessed() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return processed_ == changes_; });
  }

  // Makes the watcher wait, once its context ended, until ReleaseWatcherExit; the service's
  // shutdown waits for the watcher meanwhile.
  void HoldWatcherExit() {
    std::lock_guard lock(mu_);
    hold_exit_ = true;
  }
  void WaitWatcherExiting() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return exiting_; });
  }
  void ReleaseWatcherExit() {
    std::lock_guard lock(mu_);
    hold_exit_ = false;
    cv_.notify_all();
  }

  clip::Snapshot current() const {
    std::lock_guard lock(mu_);
    return current_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<clip::Snapshot> queue_;
  clip::Snapshot current_;
  std::string mark_;
  uint64_t changes_ = 0;
  uint64_t processed_ = 0;
  bool hold_exit_ = false;
  bool exiting_ = false;
  std::vector<clip::Snapshot> at_stop_;
  RefusalHandler on_refused_;
  std::function<void()> on_no_room_;
};

// Keeps every record's message and attributes as one line.
class LinesLogger final : public base::Logger {
 public:
  bool Enabled(base::LogLevel) const override { return true; }
  void Log(base::LogLevel level, std::string_view message,
           std::span<const base::LogAttr> attrs) override {
    std::lock_guard lock(mu_);
    lines_.push_back(base::FormatLogLine(-1, level, message, attrs));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class DaemonTest : public testing::ServiceTest {
 protected:
  void Configure(ServiceOptions& o) override { o.logger = &lines_; }
  std::unique_ptr<ClipboardSource> MakeClipboard() override {
    auto fake = std::make_unique<FakeClipboard>();
    clipboard_ = fake.get();
    return fake;
  }

  size_t HistoryCount() {
    auto page = client_.ListHistory(ctx_, "", "");
    EXPECT_TRUE(page.ok()) << page.error().message();
    return page->items.size();
  }

  FakeClipboard* clipboard_ = nullptr;  // owned by the service
  LinesLogger lines_;
};

TEST_F(DaemonTest, SocketDirectoryIsPrivate) {
  EXPECT_EQ(fs::status(dir_ + "/run").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ + "/run/zuvi.sock").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// A socket outside the profile: a directory other users can write to is refused and left as it
// is (a shared one keeps its sticky bit); a missing one is created private.
TEST(SocketDirectoryTest, ASharedDirectoryIsRefusedAndAMissingOneCreatedPrivate) {
  char tmpl[] = "/tmp/zuvi-service-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string shared = dir + "/shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  // A private directory in one anybody can write to (without the sticky bit): anybody can put
  // another directory in its place.
  const std::string open = dir + "/open";
  fs::create_directories(open + "/mine");
  fs::permissions(open, fs::perms::all);
  fs::permissions(open + "/mine", fs::perms::owner_all);
  // A link another user owns, to a private directory of ours: theirs to point elsewhere.
  fs::create_directories(dir + "/target");
  fs::permissions(dir + "/target", fs::perms::owner_all);
  fs::create_directory_symlink(dir + "/target", dir + "/theirs");
  const bool faked =
      platform::CurrentUid() == 0 && ::lchown((dir + "/theirs").c_str(), 12345, 12345) == 0;
  const std::string choose = "; choose a socket path in a directory only this user can write to";
  struct Case {
    std::string name;
    std::string socket;
    std::string error;  // empty: the service starts
  } cases[] = {
      {"shared directory", shared + "/zuvi.sock",
       "the socket's directory " + shared + " can be written by other users" + choose},
      {"missing directory in a shared one", shared + "/mine/zuvi.sock", ""},
      {"private directory in an open one", open + "/mine/zuvi.sock",
       "the socket's directory " + open + "/mine lies in " + open +
           ", which anybody can write to without the sticky bit" + choose},
      {"another user's link", dir + "/theirs/zuvi.sock",
       "the socket's directory " + dir + "/theirs is a link owned by another user" + choose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "another user's link" && !faked) continue;  // only root can make one
    ServiceOptions o;
    o.state_dir = dir + "/home";
    o.directory = o.state_dir;
    o.socket_path = c.socket;
    auto svc = Service::Open(base::Context::Background(), std::move(o));
    if (c.error.empty()) {
      ASSERT_TRUE(svc) << svc.error().message();
      EXPECT_EQ(fs::status(fs::path(c.socket).parent_path()).permissions(), fs::perms::owner_all);
      EXPECT_TRUE((*svc)->Shutdown());
    } else {
      ASSERT_FALSE(svc);
      EXPECT_EQ(svc.error().message(), c.error);
      EXPECT_FALSE(fs::exists(c.socket));
    }
    EXPECT_EQ(fs::status(shared).permissions(), fs::perms::all | fs::perms::sticky_bit);
  }
  fs::remove_all(dir);
}

// The built-in peer plugin's instance as the service makes it, logging to logger_ (a stand-in
// executable in place of the plugin's).
class PeerPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("ZUVI_BIN_DIR");
    if (bin == nullptr) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    std::string reason;
    inst_ = P2PInstanceAt(std::string(bin) + "/zuvi_testplugin", &logger_, &reason);
    ASSERT_TRUE(inst_) << reason;
  }
  testing::LinesLogger logger_;
  std::optional<engine::plugins::PluginInstance> inst_;
};

// The built-in peer plugin's last lines of standard error reach the log when its process ends, as
// an installed plugin's do.
TEST_F(PeerPluginTest, ItsStandardErrorsLastLinesAreLogged) {
  ASSERT_TRUE(inst_->process->options.on_stderr_tail);
  inst_->process->options.on_stderr_tail("builtin.p2p", -9, {"first", "last"});
  EXPECT_TRUE(logger_.Has("plugin process ended plugin=builtin.p2p", "stderr=first\nlast\n"));
}

// A failed start of the built-in peer plugin is tried again after a pause, and each failure is
// logged with its cause.
TEST_F(PeerPluginTest, AFailedStartIsTriedAgainAndLoggedWithItsCause) {
  EXPECT_TRUE(inst_->process->options.restart_failed_start);
  ASSERT_TRUE(inst_->process->options.on_start_failure);
  inst_->process->options.on_start_failure("builtin.p2p", base::Error("listen: address in use"),
                                           true);
  EXPECT_TRUE(
      logger_.Has("plugin start failed; it is started again after a pause plugin=builtin.p2p",
                  "reason=listen: address in use"));
  inst_->process->options.on_start_failure("builtin.p2p", base::Error("deadline exceeded"), false);
  EXPECT_TRUE(logger_.Has("plugin start failed; it stays stopped until it is restarted",
                          "reason=deadline exceeded"));
}

// A copy that found no room on the profile's disk to wait in shows the disk full in /v1/status, as
// one the history could not write does, until a copy is kept again.
TEST_F(DaemonTest, ACopyWithoutRoomToWaitShowsTheDiskFullUntilOneIsKept) {
  clipboard_->Copy("already there");
  clipboard_->WaitProcessed();
  clipboard_->CopyWithoutRoom();
  auto full = client_.Status(ctx_);
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_NE(full->history_disk_full.find("new copies are not kept for lack of space"),
            std::string::npos)
      << full->history_disk_full;
  clipboard_->Copy("kept again");
  clipboard_->WaitProcessed();
  auto kept = client_.Status(ctx_);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->history_disk_full, "");
}

// Copies taken from the clipboard while the disk is full (here: while no file may grow, as on a
// full disk) are each logged with the reason, /v1/status says that new copies are not kept, and
// the first copy kept again clears it.
TEST_F(DaemonTest, CopiesLostForAFullDiskAreLoggedAndInTheStatusUntilOneIsKept) {
  clipboard_->Copy("already there");
  clipboard_->WaitProcessed();
  const std::string big(64 << 10, 'x');  // its insert writes past the limit
  for (int n = 1; n <= 2; ++n) {
    platform::testing::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.set());
    clipboard_->Copy(big + std::to_string(n));
    clipboard_->WaitProcessed();
  }
  const std::vector<std::string> lines = lines_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("history.item_lost") != std::string::npos &&
                                   l.find("reason=\"the disk is full\"") != std::string::npos;
                          }),
            2)
      << ::testing::PrintToString(lines);
  auto full = client_.Status(ctx_);
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_NE(full->history_disk_full.find("new copies are not kept for lack of space"),
            std::string::npos)
      << full->history_disk_full;
  EXPECT_EQ(HistoryCount(), 0u);

  clipboard_->Copy("kept again");
  clipboard_->WaitProcessed();
  auto kept = client_.Status(ctx_);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->history_disk_full, "");
  EXPECT_EQ(HistoryCount(), 1u);
}

TEST_F(DaemonTest, CopiesAreCapturedAndWritesAreNotCapturedAgain) {
  // The first state the watcher sees is the baseline, not a capture.
  clipboard_->Copy("already there");
  clipboard_->WaitProcessed();
  EXPECT_EQ(HistoryCount(), 0u);

  clipboard_->Copy("copied by the user");
  clipboard_->WaitProcessed();
  auto page = client_.ListHistory(ctx_, "", "");
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->items.size(), 1u);
  const std::string id = page->items[0].id;

  clipboard_->Copy("something else");
  clipboard_->WaitProcessed();
  ASSERT_EQ(HistoryCount(), 2u);

  ASSERT_TRUE(client_.EnableDesktopClipboard(ctx_));
  auto applied = client_.ApplyDesktopClipboard(ctx_, id, false);
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_TRUE(applied->failure.empty()) << applied->failure;
  ASSERT_FALSE(applied->mark.empty());
  clip::Snapshot now = clipboard_->current();
  ASSERT_EQ(now.parts.size(), 1u);
  EXPECT_EQ(std::string(now.parts[0].data.begin(), now.parts[0].data.end()), "copied by the user");
  auto match = client_.MatchDesktopClipboard(ctx_, applied->mark);
  ASSERT_TRUE(match.ok());
  EXPECT_TRUE(*match);
  auto other = client_.MatchDesktopClipboard(ctx_, "not-our-mark");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(*other);

  clipboard_->WaitProcessed();
  EXPECT_EQ(HistoryCount(), 2u) << "the service's own write was captured";

  auto restored = client_.RestoreHistory(ctx_, id, "restore-1");
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  EXPECT_TRUE(restored->local_applied);
  clipboard_->WaitProcessed();
  EXPECT_EQ(HistoryCount(), 2u);

  auto missing = client_.ApplyDesktopClipboard(ctx_, std::string(32, 'f'), false);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(api::ReasonOf(missing.status), "not_found");
}

TEST_F(DaemonTest, ACopyLeavesATraceInTheAuditTrail) {
  clipboard_->Copy("baseline");  // what the clipboard held at start is not a copy
  clipboard_->WaitProcessed();
  clipboard_->Copy("audited copy");
  clipboard_->WaitProcessed();
  ASSERT_TRUE(svc_->engine().FlushAudit(ctx_));
  auto [page, st] = svc_->engine().ListAuditTraces(ctx_, {});
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_FALSE(page.Traces.empty());
  EXPECT_EQ(page.Traces.front().HistoryID, client_.ListHistory(ctx_, "", "")->items.at(0).id);
}

// A copied folder, alone or beside a file or another folder, is kept as a reference to the
// folder where it lies, its tree is listed from there, and it is copied back as it was taken.
TEST_F(DaemonTest, CopiedFoldersAreKeptAsReferencesToTheirTreesAndCopiedBack) {
  const std::string copied = dir_ + "/copied";
  ASSERT_TRUE(base::MkdirAll(copied + "/project/src", 0700));
  ASSERT_TRUE(base::AtomicReplace(copied + "/project/src/main.c", "int main;"));
  ASSERT_TRUE(base::AtomicReplace(copied + "/project/README", "read me"));
  ASSERT_TRUE(base::AtomicReplace(copied + "/notes.txt", "notes"));
  ASSERT_TRUE(base::MkdirAll(copied + "/assets", 0700));
  ASSERT_TRUE(base::AtomicReplace(copied + "/assets/logo.svg", "<svg/>"));
  const clip::File folder{"project", copied + "/project", 0, true};
  const clip::File assets{"assets", copied + "/assets", 0, true};
  const clip::File file{"notes.txt", copied + "/notes.txt", 5, false};
  clipboard_->Copy("baseline");
  clipboard_->WaitProcessed();

  const std::string ref = "application/vnd.zuvi.directory-reference";
  const std::vector<std::string> project_tree = {"README", "src", "src/main.c"};
  struct Case {
    std::string name;
    std::vector<clip::File> files;
    std::vector<std::string> mimes;
    std::vector<std::string> listed;
  } cases[] = {
      {"a folder", {folder}, {ref}, project_tree},
      {"a file and a folder", {file, folder}, {"application/octet-stream", ref}, project_tree},
      {"two folders",
       {folder, assets},
       {ref, ref},
       {"project", "project/README", "project/src", "project/src/main.c", "assets",
        "assets/logo.svg"}},
  };
  auto sub = svc_->engine().SubscribeEvents(ctx_);
  ASSERT_TRUE(sub) << sub.error().message();
  size_t kept = 0;
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip::Snapshot s;
    s.files = c.files;
    clipboard_->CopySnapshot(s);
    clipboard_->WaitProcessed();
    // A folder is stored once its reference was looked at, after the observation answered.
    ++kept;
    auto [wait, cancel] = base::WithTimeout(ctx_, 30'000);
    while (HistoryCount() < kept) {
      ASSERT_TRUE((*sub)->Next(wait))
          << "the copy was not kept: " << ::testing::PrintToString(lines_.lines());
    }
    auto page = client_.ListHistory(ctx_, "", "");
    ASSERT_TRUE(page.ok());
    ASSERT_FALSE(page->items.empty());
    const api::HistoryItem& item = page->items[0];
    EXPECT_EQ(item.kind, "directory_reference");
    std::vector<std::string> mimes;
    for (const api::HistoryPart& p : item.parts) mimes.push_back(p.mime);
    EXPECT_EQ(mimes, c.mimes);
    auto listing = client_.HistoryFolder(ctx_, item.id);
    ASSERT_TRUE(listing.ok()) << listing.error().message();
    std::vector<std::string> names;
    for (const api::FolderEntry& e : listing->entries) names.push_back(e.name);
    EXPECT_EQ(names, c.listed);
    EXPECT_FALSE(listing->truncated);
    ids.push_back(item.id);
  }
  (*sub)->Close();
  EXPECT_EQ(HistoryCount(), 3u);

  ASSERT_EQ(ids.size(), std::size(cases));
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    clipboard_->Copy("something else " + std::to_string(i));
    clipboard_->WaitProcessed();
    auto restored = client_.RestoreHistory(ctx_, ids[i], "restore-folder-" + std::to_string(i));
    ASSERT_TRUE(restored.ok()) << restored.status.error().message() << " "
                               << api::ReasonOf(restored.status);
    EXPECT_TRUE(restored->local_applied);
    const clip::Snapshot now = clipboard_->current();
    ASSERT_EQ(now.files.size(), cases[i].files.size());
    for (size_t f = 0; f < now.files.size(); ++f) {
      const clip::File& want = cases[i].files[f];
      EXPECT_EQ(now.files[f].name, want.name);
      EXPECT_EQ(now.files[f].directory, want.directory);
      if (want.directory) {
        EXPECT_EQ(now.files[f].path, *base::Canonical(want.path)) << "the folder where it lies";
      } else {
        EXPECT_EQ(base::ReadFile(now.files[f].path, 64).value_or(""), "notes") << "the file kept";
      }
    }
    clipboard_->WaitProcessed();
    EXPECT_EQ(HistoryCount(), 4u + i)
        << "the service's own write was captured: " << ::testing::PrintToString(lines_.lines());
  }
}

// The files and folders beneath root, by path, each folder ending in "/" and each file followed
// by its bytes.
std::vector<std::string> TreeOf(const std::string& root) {
  std::vector<std::string> got;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    got.push_back(e.is_directory()
                      ? rel + "/"
                      : rel + "=" + base::ReadFile(e.path().string(), 64).value_or(""));
  }
  std::sort(got.begin(), got.end());
  return got;
}

// A service that watches the clipboard only once clipboard_on_ is set (from its next opening).
class LandedCopyTest : public DaemonTest {
 protected:
  std::unique_ptr<ClipboardSource> MakeClipboard() override {
    if (!clipboard_on_) return nullptr;
    return DaemonTest::MakeClipboard();
  }
  bool clipboard_on_ = false;
};

// What another device sent over LAN direct lies in the landing folder, and its item refers to it
// there: its copy puts the received folder itself on the clipboard, alone or beside a received
// file, and the service does not take its own write in again.
TEST_F(LandedCopyTest, FoldersReceivedOverLanDirectAreCopiedBackFromTheLandingFolder) {
  engine::Options landing;
  WireLanLanding(dir_ + "/home", landing);
  auto dest = landing.lan_direct_destination();
  ASSERT_TRUE(dest) << dest.error().message();
  // What a pull publishes: a folder's tree and a file, directly in the landing folder.
  ASSERT_TRUE(base::MkdirAll(dest->directory + "/photos/2024", 0700));
  ASSERT_TRUE(base::AtomicReplace(dest->directory + "/photos/a.jpg", "aaa"));
  ASSERT_TRUE(base::AtomicReplace(dest->directory + "/photos/2024/b.jpg", "bb"));
  ASSERT_TRUE(base::AtomicReplace(dest->directory + "/notes.txt", "notes"));
  const std::vector<std::string> photos = {"2024/", "2024/b.jpg=bb", "a.jpg=aaa"};

  const struct Case {
    std::string name;
    std::vector<testing::LandedRoot> roots;
  } cases[] = {
      {"a folder", {{"photos", true}}},
      {"a file and a folder", {{"notes.txt", false}, {"photos", true}}},
  };
  testing::LandedItems landed_items(svc_->engine(), *dest);
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = landed_items.Keep(ctx_, c.roots);
    ASSERT_TRUE(id) << id.error().message();
    auto item = client_.GetHistory(ctx_, *id);
    ASSERT_TRUE(item.ok()) << item.error().message();
    EXPECT_EQ(item->kind, "directory_reference");
    ids.push_back(*id);
  }

  // Copied back by the next run of the service, as the store names them.
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  clipboard_on_ = true;
  Reopen();
  ASSERT_NE(clipboard_, nullptr);
  clipboard_->Copy("baseline");
  clipboard_->WaitProcessed();
  const std::string landed = *base::Canonical(dest->directory);
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    clipboard_->Copy("something else " + std::to_string(i));
    clipboard_->WaitProcessed();
    const size_t before = HistoryCount();
    auto restored = client_.RestoreHistory(ctx_, ids[i], "restore-landed-" + std::to_string(i));
    ASSERT_TRUE(restored.ok()) << restored.status.error().message() << " "
                               << api::ReasonOf(restored.status);
    EXPECT_TRUE(restored->local_applied);
    const clip::Snapshot now = clipboard_->current();
    ASSERT_EQ(now.files.size(), cases[i].roots.size());
    for (size_t f = 0; f < now.files.size(); ++f) {
      const testing::LandedRoot& want = cases[i].roots[f];
      EXPECT_EQ(now.files[f].name, want.name);
      EXPECT_EQ(now.files[f].directory, want.directory);
      EXPECT_EQ(now.files[f].path, landed + "/" + want.name) << "where it was received";
      if (want.directory) {
        EXPECT_EQ(TreeOf(now.files[f].path), photos);
      } else {
        EXPECT_EQ(base::ReadFile(now.files[f].path, 64).value_or(""), "notes");
      }
    }
    clipboard_->WaitProcessed();
    EXPECT_EQ(HistoryCount(), before)
        << "the service's own write was captured: " << ::testing::PrintToString(lines_.lines());
  }

  // What was removed from the landing folder since fails the copy, saying what is gone.
  const struct Gone {
    std::string removed;
    size_t item;
    std::string error;
  } gone[] = {
      {"notes.txt", 1, "the file is gone"},
      {"photos", 0, "the folder is gone"},
  };
  for (const Gone& g : gone) {
    SCOPED_TRACE(g.removed);
    ASSERT_TRUE(base::RemoveAll(dest->directory + "/" + g.removed));
    auto restored = client_.RestoreHistory(ctx_, ids[g.item], "restore-gone-" + g.removed);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(api::ReasonOf(restored.status), "source_changed");
    EXPECT_EQ(restored.status.error().message(), g.error);
  }
}

// A folder another device sent through the session arrives as a snapshot: its manifest and its
// files, stored by this device. Its copy puts the tree the manifest describes on the clipboard as
// folders and files on disk, alone or beside a file sent with it, and the service does not take
// its own write in again.
TEST_F(DaemonTest, FolderSnapshotsAreCopiedBackAsTheirTrees) {
  const struct Case {
    std::string name;
    std::vector<directory::Root> roots;
    std::vector<std::string> folders;  // root index "/" path
    std::vector<testing::SnapshotFile> files;
    std::vector<std::vector<std::string>> trees;  // each root's tree, as TreeOf lists it
  } cases[] = {
      {"a folder",
       {{"photos", true}},
       {"0/", "0/2024"},
       {{0, "a.jpg", "aaa"}, {0, "2024/b.jpg", "bb"}},
       {{"2024/", "2024/b.jpg=bb", "a.jpg=aaa"}}},
      {"a file and a folder",
       {{"notes.txt", false}, {"empty", true}},
       {"1/"},
       {{0, "", "notes"}},
       {{}, {}}},
  };
  clipboard_->Copy("baseline");
  clipboard_->WaitProcessed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = testing::KeepFolderSnapshot(svc_->engine(), ctx_, "snapshot-" + c.name, c.roots,
                                          c.folders, c.files);
    ASSERT_TRUE(id) << id.error().message();
    auto item = client_.GetHistory(ctx_, *id);
    ASSERT_TRUE(item.ok()) << item.error().message();
    EXPECT_EQ(item->kind, "directory");

    clipboard_->Copy("something else " + c.name);
    clipboard_->WaitProcessed();
    const size_t before = HistoryCount();
    auto restored = client_.RestoreHistory(ctx_, *id, "restore-" + c.name);
    ASSERT_TRUE(restored.ok()) << restored.status.error().message() << " "
                               << api::ReasonOf(restored.status);
    const clip::Snapshot now = clipboard_->current();
    EXPECT_TRUE(now.parts.empty()) << "the manifest is no clipboard format";
    ASSERT_EQ(now.files.size(), c.roots.size());
    for (size_t r = 0; r < c.roots.size(); ++r) {
      EXPECT_EQ(now.files[r].name, c.roots[r].name);
      EXPECT_EQ(now.files[r].directory, c.roots[r].directory);
      if (c.roots[r].directory) {
        EXPECT_EQ(TreeOf(now.files[r].path), c.trees[r]);
      } else {
        EXPECT_EQ(base::ReadFile(now.files[r].path, 64).value_or(""), "notes");
      }
    }
    clipboard_->WaitProcessed();
    EXPECT_EQ(HistoryCount(), before)
        << "the service's own write was captured: " << ::testing::PrintToString(lines_.lines());
    // The tree is laid out for as long as the clipboard offers it.
    clipboard_->Copy("after " + c.name);
    clipboard_->WaitProcessed();
    EXPECT_FALSE(fs::exists(now.files[0].path)) << "the tree outlived its copy";
  }
}

// A copy that cannot be taken in is logged with its reason and recorded as a blocked capture.
TEST_F(DaemonTest, ACopyThatCannotBeReadIsLoggedAndAudited) {
  clipboard_->Copy("baseline");
  clipboard_->WaitProcessed();
  struct Case {
    std::string name;
    clip::File file;
    std::string error;
  } cases[] = {
      {"a device", {"null", "/dev/null", 0, false}, "a file is not a regular file"},
      {"a folder gone", {"gone", dir_ + "/gone", 0, true}, "a folder cannot be read"},
      {"a file gone", {"gone.txt", dir_ + "/gone.txt", 3, false}, "a file cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip::Snapshot s;
    s.files = {c.file};
    sourceapp::Application app;
    app.platform = "linux";
    app.identifier = "files";
    app.attribution = "clipboard_owner";
    s.source_application = app;
    const size_t lines_before = lines_.lines().size();
    clipboard_->CopySnapshot(s);
    clipboard_->WaitProcessed();
    EXPECT_EQ(HistoryCount(), 0u);
    std::vector<std::string> lines = lines_.lines();
    bool logged = false;
    for (size_t i = lines_before; i < lines.size(); ++i) {
      logged = logged || (lines[i].find("import the clipboard") != std::string::npos &&
                          lines[i].find(c.error) != std::string::npos);
    }
    EXPECT_TRUE(logged) << "no log line names the failure";
    ASSERT_TRUE(svc_->engine().FlushAudit(ctx_));
    auto [page, st] = svc_->engine().ListAuditTraces(ctx_, {});
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_FALSE(page.Traces.empty());
    EXPECT_EQ(page.Traces.front().EntryType, "capture_block");
    EXPECT_EQ(page.Traces.front().Impact, "blocked");
    EXPECT_EQ(page.Traces.front().PrimaryReason, "source_changed");
    EXPECT_EQ(page.Traces.front().SourceAppID, "files");
  }
}

// A file the user may not read: one without read permission, or where permissions do not stop
// the user (root), a kernel setting that is write-only even for root.
std::string UnreadableFile(const std::string& dir) {
  const std::string path = dir + "/unreadable.txt";
  EXPECT_TRUE(base::AtomicReplace(path, "secret", 0000));
  if (!base::File::Open(path, base::OpenMode::kRead)) return path;
  return "/proc/sys/vm/drop_caches";
}

// What cannot be read of a copy is left out with a logged reason, and the rest is kept.
TEST_F(DaemonTest, ACopyKeepsWhatCanBeReadAndLogsWhatWasLeftOut) {
  clipboard_->Copy("baseline");
  clipboard_->WaitProcessed();
  const std::string unreadable = UnreadableFile(dir_);
  struct Case {
    std::string name;
    clip::File left_out;
    std::string reason;
  } cases[] = {
      {"a file without read permission",
       {"unreadable.txt", unreadable, 6, false},
       "a file cannot be read: permission denied"},
      {"a device", {"null", "/dev/null", 0, false}, "a file is not a regular file"},
      {"a file gone",
       {"gone.txt", dir_ + "/gone.txt", 3, false},
       "a file cannot be read: it is gone"},
      {"a folder gone", {"gone", dir_ + "/gone", 0, true}, "a folder cannot be read: it is gone"},
  };
  size_t kept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "kept" + std::to_string(kept) + ".txt";
    const std::string body = "kept by case " + c.name;
    ASSERT_TRUE(base::AtomicReplace(dir_ + "/" + name, body));
    clip::Snapshot s;
    s.files = {{name, dir_ + "/" + name, static_cast<int64_t>(body.size()), false}, c.left_out};
    const size_t lines_before = lines_.lines().size();
    clipboard_->CopySnapshot(s);
    clipboard_->WaitProcessed();
    ASSERT_EQ(HistoryCount(), ++kept) << ::testing::PrintToString(lines_.lines());
    auto page = client_.ListHistory(ctx_, "", "");
    ASSERT_TRUE(page.ok());
    const api::HistoryItem& item = page->items.at(0);
    ASSERT_EQ(item.parts.size(), 1u);
    EXPECT_EQ(item.parts[0].size, static_cast<int64_t>(body.size()));
    auto content = client_.HistoryContent(ctx_, item.id, 0);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(content->Name, name);
    base::StringWriter w;
    ASSERT_TRUE(base::Copy(w, *content));
    EXPECT_EQ(w.str(), body);

    std::vector<std::string> lines = lines_.lines();
    std::vector<std::string> left_out;
    for (size_t i = lines_before; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].find("import the clipboard"), std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].find(c.left_out.path), std::string::npos) << "a path was logged";
      if (lines[i].find("a part of a copy was left out") != std::string::npos) {
        left_out.push_back(lines[i]);
      }
    }
    ASSERT_EQ(left_out.size(), 1u) << ::testing::PrintToString(lines);
    for (std::string_view want :
         {std::string_view("file=2"), std::string_view("of=2"), std::string_view(c.reason)}) {
      EXPECT_NE(left_out[0].find(want), std::string::npos) << want << " in " << left_out[0];
    }
  }
}

TEST_F(DaemonTest, AConcealedCopyIsRecordedAsABlockAndNotKept) {
  clipboard_->Copy("baseline");
  clipboard_->WaitProcessed();
  size_t before = HistoryCount();
  clipboard_->CopyConcealed();
  ASSERT_TRUE(svc_->engine().FlushAudit(ctx_));
  auto [page, st] = svc_->engine().ListAuditTraces(ctx_, {});
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_FALSE(page.Traces.empty());
  EXPECT_EQ(page.Traces.front().EntryType, "capture_block");
  EXPECT_EQ(page.Traces.front().OSMarker, "concealed");
  EXPECT_EQ(page.Traces.front().PrimaryReason, "concealed_type");
  EXPECT_EQ(HistoryCount(), before);
}

// The service loads the built-in plugins (the guard, the classifier, the previews and the image
// export): a copied colour code is classified, a copied secret is kept out of history, and every
// call of the guard is counted for the performance report.
TEST_F(DaemonTest, CopiesPassThroughTheBuiltInPlugins) {
  EXPECT_EQ(svc_->plugin_host().Plugins().size(), 4u);
  clipboard_->Copy("baseline");
  clipboard_->WaitProcessed();
  clipboard_->Copy("#A1b2C3");
  clipboard_->WaitProcessed();
  auto page = client_.ListHistory(ctx_, "", "");
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].tags, (std::vector<std::string>{"builtin:color", "builtin:text"}));

  clipboard_->Copy("aws AKIAABCDEFGHIJKLMNOP here");
  clipboard_->WaitProcessed();
  EXPECT_EQ(HistoryCount(), 1u) << "a secret reached history";
  EXPECT_GE(svc_->perf_tracker().Calls("builtin.security"), 2u);
  EXPECT_GE(svc_->perf_tracker().Calls("builtin.classify"), 1u);
}

// The size of the load test: ZUVI_SERVICE_LOAD_REQUESTS requests (10000 for the full figure)
// with copies for as long as they last; unset, a size the sanitizer suite runs in seconds (a
// sanitized capture takes tens of milliseconds, so the copies are capped).
struct LoadTestSize {
  int requests = 320;
  int max_copies = 60;
};
LoadTestSize LoadTestSizeFromEnv() {
  const char* v = std::getenv("ZUVI_SERVICE_LOAD_REQUESTS");
  if (v == nullptr || std::atoi(v) <= 0) return {};
  return {std::atoi(v), std::numeric_limits<int>::max()};
}

// Sixteen clients making mixed requests while the clipboard changes every 10 ms: every request
// is answered and every copy is captured.
TEST_F(DaemonTest, ConcurrentClientsAndCopiesLoseNothing) {
  constexpr int kClients = 16;
  const LoadTestSize size = LoadTestSizeFromEnv();
  const int total = size.requests;
  // The first state is the baseline the engine starts from; the second is captured.
  clipboard_->Copy("baseline");
  clipboard_->Copy("an item to read");
  clipboard_->WaitProcessed();
  auto all_items = [this] {
    std::vector<std::string> ids;
    api::HistoryQuery q;
    q.limit = 200;
    for (;;) {
      auto page = client_.QueryHistory(ctx_, q);
      EXPECT_TRUE(page.ok()) << page.error().message();
      if (!page.ok()) break;
      for (const api::HistoryItem& item : page->items) ids.push_back(item.id);
      if (page->next_cursor.empty()) break;
      q.cursor = page->next_cursor;
    }
    return ids;
  };
  const std::vector<std::string> before = all_items();
  ASSERT_FALSE(before.empty());
  const std::string known = before.front();
  auto search = base::json::Parse(R"({"text_terms":["copy"]})");
  ASSERT_TRUE(search);

  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::atomic<int> clients_left{kClients};
  std::mutex failure_mu;
  std::string first_failure;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      api::Client client(dir_ + "/run/zuvi.sock");
      for (int i = next++; i < total; i = next++) {
        base::Status st;
        switch (i % 8) {
          case 0:
            st = client.Service(ctx_).status;
            break;
          case 1:
            st = client.ListHistory(ctx_, "", "").status;
            break;
          case 2:
            st = client.Status(ctx_).status;
            break;
          case 3:
            st = client.HistoryTags(ctx_).status;
            break;
          case 4:
            st = client.GetHistory(ctx_, known).status;
            break;
          case 5: {
            api::HistorySearchRequest req;
            req.query = *search;
            st = client.SearchHistory(ctx_, req).status;
            break;
          }
          case 6:
            st = client.Config(ctx_).status;
            break;
          default: {
            api::HistoryQuery q;
            q.kinds = {"text"};
            q.limit = 20;
            st = client.QueryHistory(ctx_, q).status;
            break;
          }
        }
        if (!st) {
          failures.fetch_add(1);
          std::lock_guard lock(failure_mu);
          if (first_failure.empty()) first_failure = st.error().message();
        }
      }
      clients_left.fetch_sub(1);
    });
  }
  int copies = 0;
  while (clients_left.load() > 0 && copies < size.max_copies) {
    clipboard_->Copy("copy number " + std::to_string(copies++));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& t : clients) t.join();
  clipboard_->WaitProcessed();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(all_items().size(), before.size() + static_cast<size_t>(copies))
      << copies << " copies during " << total << " requests";
}

TEST_F(DaemonTest, ShutdownEndsHeldLeasesAndStopsServing) {
  auto lease = client_.AcquireLease(ctx_, svc_->id());
  ASSERT_TRUE(lease) << lease.error().message();
  std::thread stopper([this] { (void)svc_->Shutdown(); });
  // The lease connection ends when the service retires.
  stopper.join();
  EXPECT_TRUE(svc_->retiring());
  EXPECT_TRUE(client_.Service(ctx_).error().Is(api::kErrServiceNotRunning));
}

// A profile is one service's at a time within a process too: another open of it is refused as in
// use, and once the service has shut down (before it is destroyed) the profile opens and serves
// again.
TEST_F(DaemonTest, AProfileOpensAgainOnceItsServiceHasShutDown) {
  const auto options = [this] {
    ServiceOptions o;
    o.state_dir = dir_ + "/home";
    o.directory = o.state_dir;
    o.socket_path = dir_ + "/run/again.sock";
    return o;
  };
  auto refused = Service::Open(ctx_, options());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kErrDataDirInUse)) << refused.error().message();
  EXPECT_FALSE(fs::exists(dir_ + "/run/again.sock"));

  ASSERT_TRUE(svc_->Shutdown());
  auto again = Service::Open(ctx_, options());
  ASSERT_TRUE(again) << again.error().message();
  auto answered = api::Client(dir_ + "/run/again.sock").Service(ctx_);
  ASSERT_TRUE(answered.ok()) << answered.error().message();
  EXPECT_EQ(answered->id, (*again)->id());
  EXPECT_TRUE((*again)->Shutdown());
}

// A copy the service was taking in as it stopped is said to be dropped: it is no failed copy, and
// the audit, which takes no more records, is not asked to keep it.
TEST_F(DaemonTest, ACopyBeingTakenInAtAStopIsLoggedAsDropped) {
  clipboard_->Copy("baseline");
  clipboard_->WaitProcessed();
  clipboard_->CopyAtStop("copied as the service stopped");
  ASSERT_TRUE(svc_->Shutdown());
  const std::vector<std::string> lines = lines_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find(
                                       "a copy waiting to be taken in was dropped: the service "
                                       "is stopping") != std::string::npos &&
                                   l.find("at-stop-1") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(lines);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("import the clipboard"), std::string::npos) << l;
    EXPECT_EQ(l.find("record a failed copy"), std::string::npos) << l;
    EXPECT_EQ(l.find("observe the clipboard"), std::string::npos) << l;
  }
}

// While it shuts down the service still describes itself, as retiring, so that the desktop waits
// for it instead of starting another one.
TEST_F(DaemonTest, AServiceShuttingDownAnswersThatItIsRetiring) {
  auto before = client_.Service(ctx_);
  ASSERT_TRUE(before.ok()) << before.error().message();
  EXPECT_FALSE(before->retiring);
  clipboard_->HoldWatcherExit();
  std::thread stopper([this] { (void)svc_->Shutdown(); });
  clipboard_->WaitWatcherExiting();
  auto during = client_.Service(ctx_);
  clipboard_->ReleaseWatcherExit();
  stopper.join();
  ASSERT_TRUE(during.ok()) << during.error().message();
  EXPECT_TRUE(during->retiring);
  EXPECT_EQ(during->id, before->id);
  EXPECT_EQ(during->pid, before->pid);
  EXPECT_TRUE(client_.Service(ctx_).error().Is(api::kErrServiceNotRunning));
}

// The user's Lua plugins that the configuration lists run on copies with their configured
// settings, and are listed as Lua plugins.
constexpr std::string_view kTaggerScript =
    "local P = {id='me.tagger', version='1', api_version=1, capabilities={'processor'}}\n"
    "local tag = 'unset'\n"
    "function P.init(h, cfg) tag = cfg.tag or 'unset' end\n"
    "function P.process(c) c:add_tag(tag) end\n"
    "return P\n";

void InstallLuaPlugin(const std::string& state_dir, std::string_view id, std::string_view script) {
  const std::string dir = state_dir + "/plugins/lua/" + std::string(id);
  fs::create_directories(dir);
  ASSERT_TRUE(base::AtomicReplace(dir + "/spec.toml", "id = \"" + std::string(id) +
                                                          "\"\nversion = \"1\"\napi_version = 1\n"
                                                          "capabilities = [\"processor\"]\n"));
  ASSERT_TRUE(base::AtomicReplace(dir + "/main.lua", script));
}

class LuaPluginServiceTest : public DaemonTest {
 protected:
  void PrepareProfile(const std::string& state_dir) override {
    InstallLuaPlugin(state_dir, "me.tagger", kTaggerScript);
    ASSERT_TRUE(base::AtomicReplace(state_dir + "/config.toml",
                                    "[plugins]\nlua = [\"me.tagger\"]\n"
                                    "[plugins.instances.\"me.tagger\".config]\ntag = \"seen\"\n"));
  }
};

TEST_F(LuaPluginServiceTest, AConfiguredLuaPluginTagsCopies) {
  clipboard_->Copy("baseline");
  clipboard_->WaitProcessed();
  clipboard_->Copy("plain words");
  clipboard_->WaitProcessed();
  auto page = client_.ListHistory(ctx_, "", "");
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->items.size(), 1u);
  const std::vector<std::string>& tags = page->items[0].tags;
  EXPECT_NE(std::find(tags.begin(), tags.end(), "seen"), tags.end())
      << ::testing::PrintToString(tags);

  auto listed = client_.Plugins(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  auto it = std::find_if(listed->begin(), listed->end(),
                         [](const api::PluginInfo& p) { return p.id == "me.tagger"; });
  ASSERT_NE(it, listed->end());
  EXPECT_EQ(it->kind, "lua");
  EXPECT_EQ(it->running_version, "1");
  EXPECT_TRUE(it->configured_enabled);
  EXPECT_FALSE(it->restart_required);
}

// A listed Lua plugin whose script does not load keeps the service from starting, with a message
// naming the plugin; so does one that is listed but not installed.
TEST(LuaPluginStartTest, ABrokenOrMissingLuaPluginIsAStartUpError) {
  struct Case {
    std::string name;
    std::string script;  // empty: not installed
    std::string_view code;
    std::string message;
  } cases[] = {
      {"syntax error", "local P = {id='me.tagger'", engine::codes::kInvalidArgument,
       "Lua plugin me.tagger could not be loaded"},
      {"not installed", "", engine::codes::kNotFound,
       "Lua plugin me.tagger is not installed (plugins/lua/me.tagger is missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/zuvi-service-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string state = dir + "/home";
    fs::create_directories(state);
    if (!c.script.empty()) InstallLuaPlugin(state, "me.tagger", c.script);
    ASSERT_TRUE(base::AtomicReplace(state + "/config.toml", "[plugins]\nlua = [\"me.tagger\"]\n"));
    ServiceOptions o;
    o.state_dir = state;
    o.directory = state;
    o.socket_path = dir + "/run/zuvi.sock";
    auto svc = Service::Open(base::Context::Background(), std::move(o));
    ASSERT_FALSE(svc);
    const engine::Error* e = engine::FindError(svc.error());
    ASSERT_NE(e, nullptr) << svc.error().message();
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->message, c.message);
    EXPECT_FALSE(fs::exists(dir + "/run/zuvi.sock"));
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace zuvi::daemon
