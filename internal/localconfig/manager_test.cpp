#include "internal/localconfig/manager.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "internal/localconfig/json_form.h"
#include "internal/localconfig/template.h"
#include "platform/forked_child.h"
#include "platform/host.h"

namespace zuvi::config {
namespace {

std::string Sha256Hex(std::string_view bytes) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return base::EncodeHex(d);
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zuvi-config-" + std::to_string(platform::CurrentPid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "config.toml").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<Manager> OpenOrDie(Logf logf = nullptr) {
    auto m = Manager::Open(path_, std::move(logf));
    EXPECT_TRUE(m.has_value()) << m.error().message();
    return m.has_value() ? std::move(*m) : nullptr;
  }
  void WriteFile(std::string_view text) { ASSERT_TRUE(base::AtomicReplace(path_, text)); }
  std::string ReadBack() { return *base::ReadFile(path_, 1 << 20); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ManagerTest, OpenWritesTheTemplate) {
  auto m = OpenOrDie();
  EXPECT_EQ(m->Current(), Default());
  State s = m->State();
  EXPECT_EQ(s.revision, Sha256Hex(kTemplate));
  EXPECT_EQ(s.scope, "default_directory_only");
  EXPECT_EQ(s.path, path_);
  EXPECT_TRUE(s.deprecation_warnings.empty());
  EXPECT_TRUE(s.error.empty());
  EXPECT_EQ(ReadBack(), kTemplate);
  EXPECT_EQ(base::Stat(path_)->mode & 0777, 0600u);
}

TEST_F(ManagerTest, TemplateLeavesExistingFilesAlone) {
  for (std::string_view existing : {"", "not [valid"}) {
    WriteFile(existing);
    ASSERT_TRUE(WriteTemplate(path_));
    EXPECT_EQ(ReadBack(), existing);
  }
  EXPECT_FALSE(Manager::Open(path_).has_value());  // an invalid file cannot be opened
}

TEST_F(ManagerTest, OpenLogsDeprecations) {
  WriteFile("inbox = \"/old\"\n");
  std::vector<std::string> lines;
  auto m = OpenOrDie([&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(lines, std::vector<std::string>{"config: deprecated setting: inbox -> storage.inbox"});
  EXPECT_EQ(m->State().deprecation_warnings, std::vector<std::string>{"inbox -> storage.inbox"});
}

TEST_F(ManagerTest, ReplaceChecksTheRevision) {
  auto m = OpenOrDie();
  const std::string first = m->State().revision;
  auto s = m->Replace(first, "[desktop]\ncolor_mode = \"dark\"\n");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_NE(s->revision, first);
  EXPECT_EQ(m->Current().desktop.color_mode, "dark");
  EXPECT_EQ(ReadBack(), "[desktop]\ncolor_mode = \"dark\"\n");  // written byte for byte

  EXPECT_EQ(m->Replace(first, "").error().message(), "configuration changed; read it again");
  // Edited on disk before any reload: the current revision is stale too.
  WriteFile("[desktop]\ncolor_mode = \"light\"\n");
  EXPECT_EQ(m->Replace(s->revision, "").error().message(), "configuration changed; read it again");
  EXPECT_EQ(ReadBack(), "[desktop]\ncolor_mode = \"light\"\n");
  // Invalid text is refused before anything is locked or written.
  EXPECT_EQ(m->Replace(s->revision, "[desktop]\nmode = \"x\"\n").error().message(),
            "desktop.mode: must be \"normal\" or \"lightweight\"");
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".zuvi-config-"));
  }
}

TEST_F(ManagerTest, ReplaceWritesNormalisedTextForEarlierKeys) {
  auto m = OpenOrDie();
  auto s = m->Replace(m->State().revision, "[history]\nmax_bytes = \"2GiB\"\n");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  std::string written = ReadBack();
  EXPECT_EQ(written.find("[history]\n  auto_cleanup"), written.find("[history]"));
  EXPECT_NE(written.find("max_bytes = 2147483648"), std::string::npos);
  EXPECT_EQ(written.find("history.max_bytes"), std::string::npos);
  EXPECT_EQ(s->deprecation_warnings,
            std::vector<std::string>{"history.max_bytes -> storage.max_bytes"});
}

TEST_F(ManagerTest, RelayAccessKeyIsCarriedOnlyForTheSameRelay) {
  auto m = OpenOrDie();
  auto s = m->Replace(m->State().revision,
                      "[sync.relay]\nurl = \"https://relay.example.com\"\naccess_key = \"k1\"\n");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_TRUE(s->config.sync.relay.access_key_set);
  EXPECT_TRUE(s->config.sync.relay.access_key.empty());
  auto json = base::json::Marshal(*s);
  EXPECT_EQ(json->find("k1"), std::string::npos);

  // Same relay up to letter case and a trailing "/": the stored key stays, re-encoded.
  s = m->Replace(s->revision, "[sync.relay]\nurl = \"HTTPS://Relay.Example.com/\"\n");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(m->Current().sync.relay.access_key, "k1");
  EXPECT_NE(ReadBack().find("access_key = \"k1\""), std::string::npos);

  // An empty key written in the text clears it.
  auto cleared = Set("sync.relay.access_key", "\"\"", m->Current());
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  EXPECT_NE(cleared->find("access_key = \"\""), std::string::npos) << *cleared;
  s = m->Replace(s->revision, *cleared);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(m->Current().sync.relay.access_key, "");
  EXPECT_FALSE(s->config.sync.relay.access_key_set);

  // Another relay drops the key.
  s = m->Replace(s->revision,
                 "[sync.relay]\nurl = \"https://relay.example.com\"\naccess_key = \"k2\"\n");
  ASSERT_TRUE(s.has_value());
  s = m->Replace(s->revision, "[sync.relay]\nurl = \"https://other.example.com\"\n");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(m->Current().sync.relay.access_key, "");
}

TEST_F(ManagerTest, FailedReloadKeepsSettingsAndRecordsTheError) {
  auto m = OpenOrDie();
  int calls = 0;
  base::Status last;
  m->SetOnChange([&](const Config& prev, const Config& now, const base::Status& err) {
    ++calls;
    last = err;
    if (!err) {
      EXPECT_EQ(prev, now);
    }
  });
  const std::string bad = "[desktop]\ncolor_mode = \"purple\"\n";
  WriteFile(bad);
  EXPECT_FALSE(m->Reload().has_value());
  EXPECT_EQ(m->Current(), Default());
  State s = m->State();
  EXPECT_EQ(s.error, "desktop.color_mode: must be system, light or dark");
  EXPECT_EQ(s.revision, Sha256Hex(bad));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(last.has_value());

  WriteFile("[desktop]\ncolor_mode = \"light\"\n");
  EXPECT_TRUE(m->Reload().has_value());
  EXPECT_EQ(m->State().error, "");
  EXPECT_EQ(m->Current().desktop.color_mode, "light");
  EXPECT_EQ(calls, 2);
}

TEST_F(ManagerTest, RestartRequiredKeys) {
  WriteFile("[plugins]\nlua = [\"a.b\", \"c.d\"]\n");
  auto m = OpenOrDie();
  auto s = m->Replace(m->State().revision,
                      "[telemetry]\nendpoint = \"https://c.example.com\"\n"
                      "[plugins]\nlua = [\"c.d\", \"a.b\"]\n");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->restart_required, (std::vector<std::string>{"plugins.lua", "telemetry.endpoint"}));

  s = m->Replace(s->revision,
                 "[plugins]\nlua = [\"a.b\", \"c.d\"]\n"
                 "[plugins.instances.\"builtin.preview\".preview]\nrequest_timeout_sec = 9\n");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->restart_required, std::vector<std::string>{"plugins.settings"});

  // The default written out explicitly normalises alike; on_error of the preview plugin counts not.
  s = m->Replace(s->revision,
                 "[plugins]\nlua = [\"a.b\", \"c.d\"]\n"
                 "[plugins.instances.\"builtin.preview\"]\non_error = \"\"\n"
                 "[plugins.instances.\"builtin.preview\".preview]\nrequest_timeout_sec = 8\n");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->restart_required.empty());

  s = m->Replace(s->revision,
                 "[plugins]\nlua = [\"a.b\", \"c.d\"]\n[history]\nretention_days = 3\n"
                 "[plugins.instances.\"builtin.classify\"]\nenabled = false\n");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->restart_required, std::vector<std::string>{"plugins"});
}

TEST(Set, Cases) {
  Config c = Default();
  auto dark = Set("desktop.color_mode", "\"dark\"", c);
  ASSERT_TRUE(dark.has_value()) << dark.error().message();
  EXPECT_NE(dark->find("color_mode = \"dark\""), std::string::npos) << *dark;
  EXPECT_NE(dark->find("[storage]\n  max_bytes = 4294967296"), std::string::npos) << *dark;
  EXPECT_EQ(dark->find('#'), std::string::npos);

  EXPECT_EQ(Set("desktop.color_mode", "dark", c).error().message(),
            "value must use TOML syntax; quote strings");
  EXPECT_EQ(Set("desktop.color_mode.x", "\"dark\"", c).error().message(),
            "unknown configuration key");
  EXPECT_EQ(Set("a = 1", "1", c).error().message(), "unknown configuration key");
  EXPECT_EQ(Set("desktop.colour_mode", "\"dark\"", c).error().message(),
            "unknown key(s): desktop.colour_mode");
  EXPECT_EQ(Set("history.max_bytes", "5", c).error().message(),
            "history.max_bytes -> storage.max_bytes");
  EXPECT_EQ(Set("desktop.mode", "\"x\"", c).error().message(),
            "desktop.mode: must be \"normal\" or \"lightweight\"");
  auto quoted = Set("plugins.instances.\"builtin.p2p\".sync.text", "false", c);
  ASSERT_TRUE(quoted.has_value()) << quoted.error().message();
}

// A manager's Watch on a thread of its own, on a manual clock, counting the events for the file
// and the reloads; ended and joined on destruction.
class Watching {
 public:
  explicit Watching(Manager& m) {
    m.SetOnChange([this](const Config&, const Config&, const base::Status&) { Count(reloads_); });
    auto [ctx, cancel] = base::WithCancel(base::Context::Background(clock_));
    cancel_ = cancel;
    thread_ = std::thread(
        [this, &m, ctx = ctx] { EXPECT_TRUE(m.Watch(ctx, [this] { Count(events_); })); });
  }
  ~Watching() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    cancel_();
    thread_.join();
  }
  base::ManualClock& clock() { return clock_; }
  int events() { return Read(events_); }
  int reloads() { return Read(reloads_); }
  // Waits, at most ms, until the counter reaches want.
  bool WaitForEvents(int want, int ms = 10'000) { return WaitFor(events_, want, ms); }
  bool WaitForReloads(int want, int ms = 10'000) { return WaitFor(reloads_, want, ms); }
  // Saves with save until the watch has seen an event for the file (it may start after the first).
  void SaveUntilSeen(const std::function<void()>& save) {
    for (int i = 0; i < 200; ++i) {
      save();
      if (WaitForEvents(1, 50)) return;
    }
    ADD_FAILURE() << "the watch never saw a save";
  }

 private:
  void Count(int& counter) {
    std::lock_guard lock(mu_);
    ++counter;
    cv_.notify_all();
  }
  int Read(const int& counter) {
    std::lock_guard lock(mu_);
    return counter;
  }
  bool WaitFor(const int& counter, int want, int ms) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return counter >= want; });
  }

  base::ManualClock clock_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  int events_ = 0, reloads_ = 0;
  std::thread thread_;
};

// The watcher reloads once, kWatchDebounceMs after the last of a burst of saves, and ignores other
// files of the directory.
TEST_F(ManagerTest, WatchDebouncesSaves) {
  auto m = OpenOrDie();
  Watching w(*m);
  ASSERT_TRUE(base::AtomicReplace((dir_ / "other.txt").string(), "x"));
  w.SaveUntilSeen([&] { WriteFile("[desktop]\ncolor_mode = \"dark\"\n"); });
  const int seen = w.events();
  // A save before the watch started was read as it started, before any event.
  const int at_start = w.reloads();
  w.clock().Advance(100);
  WriteFile("[desktop]\ncolor_mode = \"light\"\n");
  ASSERT_TRUE(w.WaitForEvents(seen + 1));
  w.clock().Advance(kWatchDebounceMs - 1);
  EXPECT_EQ(w.clock().PendingTimers(), 1u);
  EXPECT_EQ(w.reloads(), at_start);
  w.clock().Advance(1);
  ASSERT_TRUE(w.WaitForReloads(at_start + 1));
  EXPECT_EQ(m->Current().desktop.color_mode, "light");
  w.Stop();
  EXPECT_EQ(w.reloads(), at_start + 1);
}

// A save made after the file was read and before the watch began is taken in as the watch starts,
// though no event will ever come for it; an unchanged file is not reloaded then. The clock never
// moves, so no debounced reload comes.
TEST_F(ManagerTest, WatchTakesInASaveMadeBeforeItStarted) {
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved before the watch" : "unchanged");
    auto m = OpenOrDie();
    const std::string text = ReadBack();
    if (saved) WriteFile("[desktop]\ncolor_mode = \"dark\"\n");
    Watching w(*m);
    if (saved) {
      EXPECT_TRUE(w.WaitForReloads(1));
      EXPECT_EQ(m->Current().desktop.color_mode, "dark");
    } else {
      // The same text saved again, until the watch sees it: by then it has started.
      w.SaveUntilSeen([&] { WriteFile(text); });
    }
    w.Stop();
    EXPECT_EQ(w.reloads(), saved ? 1 : 0);
  }
}

// Two processes replace the same revision at once: exactly one wins, the other is told the
// configuration changed, and the file holds one complete text.
TEST_F(ManagerTest, TwoProcessesReplaceAtOnce) {
  auto m = OpenOrDie();
  const std::string rev = m->State().revision;
  const std::string texts[2] = {
      "[desktop]\ncolor_mode = \"dark\"\n# " + std::string(200000, 'a') + "\n",
      "[desktop]\ncolor_mode = \"light\"\n# " + std::string(200000, 'b') + "\n"};
  std::unique_ptr<platform::ForkedChild> children[2];
  for (int i = 0; i < 2; ++i) {
    auto child = platform::ForkedChild::Start([&, i](platform::ChildLink& link) -> int {
      auto m = Manager::Open(path_);
      link.Report(m.has_value());
      if (!m || !link.AwaitRelease()) link.Exit(3);  // wait for the start signal
      auto r = (*m)->Replace(rev, texts[i]);
      if (r) link.Exit(0);
      link.Exit(r.error().message() == "configuration changed; read it again" ? 1 : 2);
    });
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_TRUE((*child)->WaitReport().value_or(false));
    children[i] = std::move(*child);
  }
  for (auto& child : children) ASSERT_TRUE(child->Release());  // both start now
  int codes[2];
  for (int i = 0; i < 2; ++i) {
    auto code = children[i]->Wait();
    ASSERT_TRUE(code) << code.error().message();
    codes[i] = *code;
  }
  EXPECT_EQ(std::min(codes[0], codes[1]), 0);
  EXPECT_EQ(std::max(codes[0], codes[1]), 1);
  const std::string on_disk = ReadBack();
  EXPECT_EQ(on_disk, codes[0] == 0 ? texts[0] : texts[1]);
}

}  // namespace
}  // namespace zuvi::config
