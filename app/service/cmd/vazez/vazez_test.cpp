// The service as the desktop meets it: started as a child process with a profile of its own and
// driven through the local API client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/service/cmd/vazez/two_services_test_util.h"
#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/localapi/localapi.h"
#include "internal/store/damage_test_util.h"
#include "internal/store/store.h"
#include "platform/process.h"

namespace zuvi {
namespace {

namespace fs = std::filesystem;
using vazeztest::BinDir;
using vazeztest::Eventually;
using vazeztest::kReadyMs;
using vazeztest::TextSubmission;

constexpr std::string_view kReleaseLine = "hdvd-tpfgnct-jnrjumi-xuuajdmchv-o3\n";

class VazezTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-vazez-XXXXXX";
    home_ = mkdtemp(tmpl);
    sock_ = home_ + "/zuvi.sock";
  }
  void TearDown() override { fs::remove_all(home_); }

  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    return vazeztest::ServiceEnv(home_, sock_, std::move(extra));
  }
  std::unique_ptr<platform::Process> Spawn(std::vector<std::string> args,
                                           std::vector<std::string> env) {
    return vazeztest::SpawnVazez(std::move(args), std::move(env));
  }
  // Starts vazez and waits until it answers as that child.
  std::unique_ptr<platform::Process> Start(std::vector<std::string> args = {},
                                           std::vector<std::string> env = {}) {
    return vazeztest::StartVazez(sock_, std::move(args), env.empty() ? Env() : std::move(env));
  }

  api::Instance Instance() {
    auto inst = client_.Service(ctx_);
    EXPECT_TRUE(inst.ok()) << inst.error().message();
    return inst.value;
  }

  void ExpectEveryReadableItemListed(size_t listable);

  // A profile the service made and left, its history then filled as FillHistory fills it (the
  // first item copied at first_ms); the client speaks to its socket. Gives the database's bytes.
  std::optional<std::string> FilledProfile(int items, int64_t first_ms) {
    client_ = api::Client(sock_);
    auto first = Start();
    EXPECT_NE(first, nullptr);
    if (first == nullptr) return std::nullopt;
    EXPECT_TRUE(client_.StopService(ctx_, Instance().id));
    EXPECT_EQ(*first->Wait(), 0);
    store::testing::FillHistory(home_ + "/zuvi.db", items, first_ms);
    auto bytes = base::ReadFile(home_ + "/zuvi.db", 64 << 20);
    EXPECT_TRUE(bytes) << bytes.error().message();
    if (!bytes) return std::nullopt;
    return *bytes;
  }

  std::string home_;
  std::string sock_;
  base::Context ctx_ = base::Context::Background();
  api::Client client_{""};
};

class RunningVazez : public VazezTest {
 protected:
  void SetUp() override {
    VazezTest::SetUp();
    client_ = api::Client(sock_);
    proc_ = Start();
    ASSERT_NE(proc_, nullptr);
    id_ = Instance().id;
  }
  void TearDown() override {
    if (proc_) {
      (void)client_.StopService(ctx_, id_);
      auto rc = proc_->Wait();
      EXPECT_TRUE(rc && *rc == 0) << (rc ? *rc : -1000);
    }
    VazezTest::TearDown();
  }

  // Submits text and returns the history ID it committed.
  std::string SubmitText(std::string_view text, std::string request_id) {
    api::SubmitInput in = TextSubmission(text, std::move(request_id));
    in.local_only = true;
    auto res = client_.Submit(ctx_, in);
    EXPECT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->phase, "committed") << (res->error ? res->error->message : "");
    return res->history_id;
  }

  std::unique_ptr<platform::Process> proc_;
  std::string id_;
};

// A 40 MiB text submitted through the local API is kept byte for byte, and the service's peak
// resident size stays under 200 MiB. In a sanitized build the size says nothing: skipped there.
TEST_F(RunningVazez, ALargeSubmissionIsKeptWithinTheServicesMemoryBound) {
  if (!vazeztest::ResidentSizesTellMemoryUse()) GTEST_SKIP() << "sanitized: sizes say nothing";
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const std::string text = vazeztest::WordsText(40 * kMiB);
  const std::string id = SubmitText(text, "large");
  ASSERT_FALSE(id.empty());
  const uint64_t peak = vazeztest::PeakResidentBytes(proc_->pid());
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak, 200 * kMiB) << peak / kMiB << " MiB";
  base::StringWriter w;
  ASSERT_TRUE(client_.CopyHistoryContent(ctx_, id, 0, w));
  EXPECT_TRUE(w.str() == text) << w.str().size() << " bytes back";
}

TEST_F(VazezTest, OwnedServiceReportsItsOwnerAndEndsWithTheOwnerPipe) {
  client_ = api::Client(sock_);
  auto p = Start({"--desktop-owned"});
  ASSERT_NE(p, nullptr);
  api::Instance in = Instance();
  EXPECT_EQ(in.mode, "desktop");
  EXPECT_EQ(in.pid, p->pid());
  EXPECT_EQ(in.directory, home_);
  EXPECT_EQ(in.id.size(), 16u);
  EXPECT_FALSE(in.retiring);
  EXPECT_GT(in.started_at_ms, 0);
  ASSERT_TRUE(p->stdin_pipe().Close());
  auto rc = p->Wait();
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 0);
  EXPECT_FALSE(fs::exists(sock_));
  EXPECT_TRUE(client_.Service(ctx_).error().Is(api::kErrServiceNotRunning));
}

TEST_F(VazezTest, ReleaseLineMakesTheServiceStandaloneForGood) {
  client_ = api::Client(sock_);
  auto p = Start({"--desktop-owned"});
  ASSERT_NE(p, nullptr);
  api::Instance before = Instance();
  ASSERT_TRUE(p->stdin_pipe().WriteString(kReleaseLine));
  ASSERT_TRUE(Eventually([&] { return Instance().mode == "standalone"; }));
  // The owner pipe's end no longer stops a released service.
  ASSERT_TRUE(p->stdin_pipe().Close());
  api::Instance after = Instance();
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.pid, before.pid);
  EXPECT_EQ(after.directory, before.directory);
  // Stopping needs this generation's ID.
  base::Status wrong = client_.StopService(ctx_, "0000000000000000");
  EXPECT_EQ(api::ReasonOf(wrong), "generation_changed");
  ASSERT_TRUE(client_.StopService(ctx_, after.id));
  auto rc = p->Wait();
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 0);
}

TEST_F(VazezTest, SecondInstanceOfAProfileExitsWith75) {
  client_ = api::Client(sock_);
  auto first = Start();
  ASSERT_NE(first, nullptr);
  // Its standard error joined to its output.
  auto second =
      vazeztest::SpawnVazez({}, Env(), "vazez", {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
  ASSERT_NE(second, nullptr);
  const std::string said = vazeztest::ReadOutput(*second);
  auto rc = second->Wait();
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 75);
  // It says which profile is in use, and by which process.
  EXPECT_EQ(said, "vazez: the profile " + home_ + " is in use by the service of process " +
                      std::to_string(first->pid()) + " (answering on " + sock_ + ")\n");
  // Started as the desktop starts it, it also says so in its log.
  auto logged = Spawn({}, Env({"ZUVI_DESKTOP_DAEMON_LOG=1"}));
  ASSERT_NE(logged, nullptr);
  EXPECT_EQ(*logged->Wait(), 75);
  const std::string log = base::ReadFile(home_ + "/desktop-daemon.log", 1 << 20).value_or("");
  EXPECT_NE(log.find("vazez failed to start"), std::string::npos) << log;
  EXPECT_NE(log.find("is in use by the service of process " + std::to_string(first->pid())),
            std::string::npos)
      << log;
  // The first one still serves, on its own socket.
  EXPECT_EQ(Instance().pid, first->pid());
  ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
  EXPECT_EQ(*first->Wait(), 0);
}

// A Lua plugin whose settings hold a secret, as an installed plugin's directory.
constexpr std::string_view kSecretLuaScript =
    "local P = {id='me.tagger', version='1', api_version=1, capabilities={'processor'}}\n"
    "function P.process(c) c:add_tag('installed') end\n"
    "return P\n";
constexpr std::string_view kSecretLuaSpec =
    "id = \"me.tagger\"\nversion = \"1\"\napi_version = 1\ncapabilities = [\"processor\"]\n";
constexpr std::string_view kSecretSettingsSchema =
    R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
    R"("type":"object","additionalProperties":false,"properties":{)"
    R"("token":{"type":"string","writeOnly":true}}})";

// The copy the running peer-to-peer plugin was started from, in the temporary directory tmp
// ("" while there is none).
std::string RunningPeerPluginCopy(const std::string& tmp) {
  std::error_code ec;
  for (const fs::directory_entry& d : fs::directory_iterator(tmp, ec)) {
    const fs::path copy = d.path() / "zuvi-plugin-builtin.p2p";
    if (d.path().filename().string().starts_with("zuvi-plugin-") && fs::exists(copy)) {
      return copy.string();
    }
  }
  return "";
}

// A second start on a profile in use ends with 75 and leaves what the running service has as it
// is: a configuration save it staged, the copy its peer-to-peer plugin runs from (old enough to
// be swept were it nobody's) and config.toml, which holds a secret typed in the clear that only
// the profile's own service seals.
TEST_F(VazezTest, ASecondStartLeavesTheRunningServicesFilesAsTheyAre) {
  const std::string tmp = home_ + "/tmp";
  ASSERT_TRUE(base::MkdirAll(tmp, 0700));
  const std::vector<std::string> env = Env({"TMPDIR=" + tmp});
  client_ = api::Client(sock_);
  auto first = Start({}, env);
  ASSERT_NE(first, nullptr);

  const std::string src = home_ + "/src";
  ASSERT_TRUE(base::MkdirAll(src, 0700));
  ASSERT_TRUE(base::AtomicReplace(src + "/spec.toml", kSecretLuaSpec));
  ASSERT_TRUE(base::AtomicReplace(src + "/main.lua", kSecretLuaScript));
  ASSERT_TRUE(base::AtomicReplace(src + "/settings.schema.json", kSecretSettingsSchema));
  api::PluginInstallRequest install;
  install.repository = src;
  install.ref = twoservices::Sha256Hex(kSecretLuaScript);
  install.enable = true;
  auto installed = client_.InstallPlugin(ctx_, install);
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  const std::string config = home_ + "/config.toml";
  std::string text = base::ReadFile(config, 1 << 20).value_or("");
  ASSERT_FALSE(text.empty());
  text += "\n[plugins.instances.\"me.tagger\".config]\ntoken = \"typed-in-the-clear\"\n";
  ASSERT_TRUE(base::AtomicReplace(config, text, 0600));

  const std::string staged_save = home_ + "/.zuvi-config-0123456789abcdef";
  ASSERT_TRUE(base::AtomicReplace(staged_save, text, 0600));
  std::string plugin_copy;
  ASSERT_TRUE(Eventually([&] { return !(plugin_copy = RunningPeerPluginCopy(tmp)).empty(); }))
      << "the peer-to-peer plugin was not started";
  fs::last_write_time(fs::path(plugin_copy).parent_path(),
                      fs::file_time_type::clock::now() - std::chrono::minutes(5));

  auto second = Spawn({}, env);
  ASSERT_NE(second, nullptr);
  auto rc = second->Wait();
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 75);
  EXPECT_TRUE(fs::exists(staged_save)) << "the second start removed a staged save";
  EXPECT_TRUE(fs::exists(plugin_copy)) << "the second start removed a running plugin's copy";
  EXPECT_TRUE(base::ReadFile(config, 1 << 20).value_or("") == text)
      << "the second start rewrote the running service's configuration";
  EXPECT_EQ(Instance().pid, first->pid());
  ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
  EXPECT_EQ(*first->Wait(), 0);
}

// A peer-to-peer plugin that does not come up leaves the service running without it, on a profile
// it holds all along: a second start finds the profile in use, and once the service has stopped
// the profile opens again.
TEST_F(VazezTest, AServiceStartedWithoutItsPeerPluginHoldsItsProfile) {
  // The service beside a peer-to-peer plugin that ends at once.
  const std::string bin = home_ + "/bin";
  ASSERT_TRUE(base::MkdirAll(bin, 0700));
  std::error_code ec;
  fs::create_hard_link(BinDir() + "/vazez", bin + "/vazez", ec);
  if (ec) fs::copy_file(BinDir() + "/vazez", bin + "/vazez", ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(base::AtomicReplace(bin + "/zuvi-p2p", "#!/bin/sh\nexit 3\n", 0700));
  platform::SpawnOptions o;
  o.argv = {bin + "/vazez"};
  o.env = Env({"ZUVI_DESKTOP_DAEMON_LOG=1"});
  auto first = platform::Spawn(o);
  ASSERT_TRUE(first) << first.error().message();
  client_ = api::Client(sock_);
  ASSERT_TRUE(Eventually([&] {
    auto inst = client_.Service(ctx_);
    return inst.ok() && inst->pid == (*first)->pid();
  })) << "vazez did not become ready";
  const std::string log = base::ReadFile(home_ + "/desktop-daemon.log", 1 << 20).value_or("");
  EXPECT_NE(log.find("peer-to-peer sync is unavailable"), std::string::npos) << log;

  auto second = Spawn({}, Env());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second->Wait(), 75);
  ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
  EXPECT_EQ(*(*first)->Wait(), 0);

  auto again = Start();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
  EXPECT_EQ(*again->Wait(), 0);
}

// A damaged database ends the start with the file named and what showed the damage, and the file
// stays as it was.
TEST_F(VazezTest, ADamagedDatabaseIsNamedAndLeftAsItIs) {
  client_ = api::Client(sock_);
  auto first = Start();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
  ASSERT_EQ(*first->Wait(), 0);
  const std::string db = home_ + "/zuvi.db";
  {
    auto f = base::File::Open(db, base::OpenMode::kReadWrite);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write(base::AsBytes(std::string(100, 'x'))));
  }
  const auto before = base::ReadFile(db, 64 << 20);
  ASSERT_TRUE(before);

  auto p = vazeztest::SpawnVazez({}, Env(), "vazez", {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
  ASSERT_NE(p, nullptr);
  const std::string said = vazeztest::ReadOutput(*p);
  EXPECT_EQ(*p->Wait(), 1);
  EXPECT_NE(said.find("cannot open the database: the database file " + db +
                      " is damaged (file is not a database (26)); it is left as it is and nothing "
                      "is written to it"),
            std::string::npos)
      << said;
  EXPECT_EQ(base::ReadFile(db, 64 << 20).value_or(""), *before);
}

// A socket path longer than a socket address holds, given or made from a long profile directory,
// ends the start before the database is opened: the path and the limit are named on standard
// error and in the log, and the exit status says the start failed.
TEST_F(VazezTest, ASocketPathTooLongForASocketEndsTheStartBeforeTheDatabaseOpens) {
  const std::string deep = home_ + "/" + std::string(120, 'd');
  struct Case {
    const char* name;
    std::string home;
    std::string sock;  // empty: ZUVI_SOCK unset
    std::string named;
  } cases[] = {
      {"ZUVI_SOCK", home_, deep + "/zuvi.sock", deep + "/zuvi.sock"},
      {"ZUVI_HOME", deep, "", deep + "/zuvi.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env =
        vazeztest::ServiceEnv(c.home, c.sock, {"ZUVI_DESKTOP_DAEMON_LOG=1"});
    if (c.sock.empty()) std::erase(env, "ZUVI_SOCK=");
    auto p = vazeztest::SpawnVazez({}, env, "vazez", {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    ASSERT_NE(p, nullptr);
    const std::string said = vazeztest::ReadOutput(*p);
    EXPECT_EQ(*p->Wait(), 1);
    const std::string why = "the socket path " + c.named + " is " + std::to_string(c.named.size()) +
                            " bytes long; a Unix socket path holds at most 107 bytes";
    EXPECT_NE(said.find("vazez: " + why), std::string::npos) << said;
    const std::string log = base::ReadFile(c.home + "/desktop-daemon.log", 1 << 20).value_or("");
    EXPECT_NE(log.find("vazez failed to start"), std::string::npos) << log;
    EXPECT_NE(log.find(why), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(c.home + "/zuvi.db"));
  }
}

// Pages through the history's listing and its search at several sizes, by their cursors, and
// counts it: each must answer with every one of the `listable` items once.
void VazezTest::ExpectEveryReadableItemListed(size_t listable) {
  const base::json::Value everything = base::json::Parse("{}").value();
  for (const int64_t limit : {7, 100, 200}) {
    SCOPED_TRACE(limit);
    std::set<std::string> listed, found;
    size_t listings = 0, hits = 0;
    api::HistoryQuery q;
    q.limit = limit;
    do {
      auto page = client_.QueryHistory(ctx_, q);
      ASSERT_TRUE(page.ok()) << listed.size() << " listed: " << page.error().message();
      for (const api::HistoryItem& item : page->items) listed.insert(item.id);
      listings += page->items.size();
      q.cursor = page->next_cursor;
    } while (!q.cursor.empty() && listings <= listable);
    EXPECT_EQ(listed.size(), listable);
    EXPECT_EQ(listings, listable);
    api::HistorySearchRequest search{everything, "", limit};
    do {
      auto page = client_.SearchHistory(ctx_, search);
      ASSERT_TRUE(page.ok()) << found.size() << " found: " << page.error().message();
      for (const api::HistorySearchHit& hit : page->hits) found.insert(hit.item.id);
      hits += page->hits.size();
      search.cursor = page->next_cursor;
    } while (!search.cursor.empty() && hits <= listable);
    EXPECT_EQ(found, listed);
    EXPECT_EQ(hits, listable);
  }
  auto counts = client_.CountHistorySearches(ctx_, {everything});
  ASSERT_TRUE(counts.ok()) << counts.error().message();
  EXPECT_EQ(counts->counts, std::vector<int64_t>{static_cast<int64_t>(listable)});
  EXPECT_TRUE(client_.HistoryTags(ctx_).ok());
}

// A damaged page of the history (its items or their contents) in a file closed cleanly: the
// service serves what is readable, names the damage where it meets it, in the status and in what
// it refuses, and keeps doing so at the next start instead of refusing to start; the file stays as
// it was. A lost page of what the service derives from the items (the order index, the revision's
// row, the short-term index's file) is made again: nothing is said damaged and every copy is kept.
TEST_F(VazezTest, ADamagedHistoryStaysReachableAndSaysSo) {
  constexpr int kItems = 300;
  const std::string db = home_ + "/zuvi.db";
  std::optional<std::string> sound;
  ASSERT_NO_FATAL_FAILURE(sound = FilledProfile(kItems, 1000));
  ASSERT_TRUE(sound);
  const std::string named = "the database file " + db + " is damaged";

  const std::string short_db = home_ + "/zuvi.short.db";
  const auto sound_short = base::ReadFile(short_db, 64 << 20);
  ASSERT_TRUE(sound_short);
  // Which page: of the items' contents, of their rows, of the order index every listing of a
  // sound file walks, of the revision's one row, or of the short-term index's file.
  struct Case {
    const char* table;
    std::string file;
    bool items_lost;
    bool content_lost;
    bool mended;
  } cases[] = {
      {"clip_item_parts", db, false, true, false},        {"clip_items", db, true, true, false},
      {"clip_item_order_time", db, false, false, true},   {"history_state", db, false, false, true},
      {"short_multi_docs", short_db, false, false, true},
  };
  for (const Case& c : cases) {
    const char* table = c.table;
    SCOPED_TRACE(table);
    ASSERT_TRUE(base::AtomicReplace(db, *sound));
    ASSERT_TRUE(base::AtomicReplace(short_db, *sound_short));
    for (const std::string& f : {db, short_db}) {
      fs::remove(f + "-wal");
      fs::remove(f + "-shm");
    }
    store::testing::ZeroPage(c.file, store::testing::FirstLeafPage(c.file, table));
    const bool items_lost = c.items_lost;
    const bool content_lost = c.content_lost;
    const auto damaged = base::ReadFile(db, 64 << 20);
    ASSERT_TRUE(damaged);
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      auto p = Start();
      ASSERT_NE(p, nullptr) << "the service did not start over a damaged history";
      auto page = client_.ListHistory(ctx_, "", "");
      ASSERT_TRUE(page.ok()) << page.error().message();
      EXPECT_FALSE(page->items.empty());
      int readable = 0;
      for (int n = 0; n < kItems; ++n) {
        base::StringWriter w;
        base::Status copied = client_.CopyHistoryContent(ctx_, "item-" + std::to_string(n), 0, w);
        if (copied) {
          ++readable;
          continue;
        }
        EXPECT_NE(copied.error().message().find(named), std::string::npos)
            << copied.error().message();
      }
      EXPECT_GT(readable, 0);
      if (content_lost) EXPECT_LT(readable, kItems);

      if (c.mended) {
        // Made again: a sound history that keeps every copy (one more at each start).
        ExpectEveryReadableItemListed(static_cast<size_t>(kItems + start));
        auto status = client_.Status(ctx_);
        ASSERT_TRUE(status.ok()) << status.error().message();
        EXPECT_EQ(status->history_damage, "");
        EXPECT_EQ(status->history_unreadable, 0);
        api::SubmitInput in =
            TextSubmission("a new copy", std::string("kept-") + table + std::to_string(start));
        in.local_only = true;
        auto res = client_.Submit(ctx_, in);
        ASSERT_TRUE(res.ok()) << res.error().message();
        EXPECT_NE(res->phase, "failed") << (res->error ? res->error->message : "");
        ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
        EXPECT_EQ(*p->Wait(), 0);
        continue;
      }
      auto status = client_.Status(ctx_);
      ASSERT_TRUE(status.ok()) << status.error().message();
      EXPECT_NE(status->history_damage.find(named), std::string::npos) << status->history_damage;
      EXPECT_NE(status->history_damage.find("new copies are not kept"), std::string::npos);
      EXPECT_NE(status->history_damage.find("A damaged history database"), std::string::npos);
      // A lost page of item rows loses those items; one of contents loses no item (each is
      // listed, without what the page held), nor does one of the order index.
      EXPECT_EQ(status->history_unreadable > 0, items_lost) << status->history_unreadable;
      const auto listable = static_cast<size_t>(kItems - status->history_unreadable);
      if (items_lost) EXPECT_EQ(listable, static_cast<size_t>(readable));
      ExpectEveryReadableItemListed(listable);

      // Every new copy is refused with the cause, and tells whoever follows the history to read
      // its state again (the stream is open once a refusal arrives on it).
      std::mutex mu;
      bool history_event = false;
      auto [events_ctx, cancel] = base::WithCancel(ctx_);
      std::thread reader([&, events_ctx = events_ctx] {
        (void)client_.Events(events_ctx, [&](const api::Event& e) {
          std::lock_guard lock(mu);
          if (e.kind == "history") history_event = true;
        });
      });
      int tries = 0;
      EXPECT_TRUE(Eventually([&] {
        api::SubmitInput in = TextSubmission(
            "a new copy", "new-" + std::to_string(start) + "-" + std::to_string(++tries));
        in.local_only = true;
        auto res = client_.Submit(ctx_, in);
        const std::string refusal =
            !res.ok() ? res.error().message() : (res->error ? res->error->message : "");
        EXPECT_TRUE(!res.ok() || res->phase == "failed") << "a new copy was kept";
        EXPECT_NE(refusal.find(named), std::string::npos) << refusal;
        std::lock_guard lock(mu);
        return history_event;
      })) << "no history event after a refused copy";
      cancel();
      reader.join();
      // The audit names the storage, not a transport, as the refusal's reason (its recorder
      // writes behind the refusal).
      api::AuditQuery refused;
      refused.reason_code = "storage_error";
      EXPECT_TRUE(Eventually([&] {
        auto traces = client_.ListAuditTraces(ctx_, refused);
        const base::json::Value* found = traces.ok() ? traces->Find("traces") : nullptr;
        return found != nullptr && !found->items().empty();
      })) << base::json::Marshal(client_.ListAuditTraces(ctx_, {}).value).value_or("");

      ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
      EXPECT_EQ(*p->Wait(), 0);
      EXPECT_EQ(base::ReadFile(db, 64 << 20).value_or(""), *damaged)
          << "the damaged file was written to";
    }
  }
}

// The README's recovery saves a damaged history into a new file: the service's first start over
// it rebuilds what is derived from the items, so that every search answers, each count is the
// number of items found, and nothing says the new file is damaged.
TEST_F(VazezTest, ASavedHistoryAnswersEverySearch) {
  if (!store::testing::HaveSqlite3()) GTEST_SKIP() << store::testing::kNoSqlite3;
  constexpr int kItems = 300;
  const std::string db = home_ + "/zuvi.db";
  // Copied now, so that the retention keeps them once the file is sound again.
  std::optional<std::string> sound;
  ASSERT_NO_FATAL_FAILURE(sound = FilledProfile(kItems, base::RealClock().Now()));
  ASSERT_TRUE(sound);
  const auto query = [](std::string_view term) {
    return base::json::Parse(term.empty() ? std::string("{}")
                                          : "{\"text_terms\":[\"" + std::string(term) + "\"]}")
        .value();
  };
  // A page of the full-text index's terms, and one of the item rows.
  for (const auto& [table, last] : {std::pair<const char*, bool>{"history_search_fts_data", true},
                                    std::pair<const char*, bool>{"clip_items", false}}) {
    SCOPED_TRACE(table);
    ASSERT_TRUE(base::AtomicReplace(db, *sound));
    for (const char* gone : {"-wal", "-shm", ".damaged", ".damaged-wal"}) fs::remove(db + gone);
    store::testing::ZeroPage(db, store::testing::LeafPage(db, table, last));
    ASSERT_EQ(store::testing::SaveWhatIsReadable(home_), 0);

    auto p = Start();
    ASSERT_NE(p, nullptr);
    size_t items = 0;
    api::HistoryQuery q;
    q.limit = 200;
    do {
      auto page = client_.QueryHistory(ctx_, q);
      ASSERT_TRUE(page.ok()) << page.error().message();
      items += page->items.size();
      q.cursor = page->next_cursor;
    } while (!q.cursor.empty() && items <= kItems);
    EXPECT_GT(items, 0u);
    std::vector<base::json::Value> queries = {query("")};
    std::vector<int64_t> found = {static_cast<int64_t>(items)};
    // Every term the texts hold (each item's text is one letter, repeated).
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      const std::string term(3, letter);
      SCOPED_TRACE(term);
      queries.push_back(query(term));
      api::HistorySearchRequest search{queries.back(), "", 200};
      int64_t hits = 0;
      do {
        auto page = client_.SearchHistory(ctx_, search);
        ASSERT_TRUE(page.ok()) << page.error().message();
        hits += static_cast<int64_t>(page->hits.size());
        search.cursor = page->next_cursor;
      } while (!search.cursor.empty() && hits <= kItems);
      EXPECT_GT(hits, 0);
      found.push_back(hits);
    }
    auto counts = client_.CountHistorySearches(ctx_, queries);
    ASSERT_TRUE(counts.ok()) << counts.error().message();
    EXPECT_EQ(counts->counts, found);
    auto status = client_.Status(ctx_);
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(status->history_damage, "");
    ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
    EXPECT_EQ(*p->Wait(), 0);
  }
}

TEST_F(VazezTest, UnopenableDaemonLogExitsWith74) {
  ASSERT_TRUE(base::MkdirAll(home_ + "/desktop-daemon.log"));
  auto p = Spawn({}, Env({"ZUVI_DESKTOP_DAEMON_LOG=1"}));
  ASSERT_NE(p, nullptr);
  auto rc = p->Wait();
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 74);
}

TEST_F(VazezTest, DaemonLogIsWrittenWhenAsked) {
  client_ = api::Client(sock_);
  auto p = Start({}, Env({"ZUVI_DESKTOP_DAEMON_LOG=1"}));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(fs::is_regular_file(home_ + "/desktop-daemon.log"));
  ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
  EXPECT_EQ(*p->Wait(), 0);
}

TEST_F(VazezTest, BadArgumentsAreRefused) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--login"}, {"--desktop-owned", "--login", "/tmp"}}) {
    auto p = Spawn(args, Env());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p->Wait(), 64) << args[0];
  }
}

// The test build takes the peer-to-peer plugin's probe interval from ZUVI_P2P_KEEPALIVE_MS and
// ends with a usage error, before it starts, when that is not a number of milliseconds.
TEST_F(VazezTest, TheTestBuildRefusesAProbeIntervalThatIsNotANumber) {
  for (const char* bad : {"2s", "-5", "1e3", " 1000"}) {
    auto p = vazeztest::SpawnVazez({}, Env({std::string("ZUVI_P2P_KEEPALIVE_MS=") + bad}),
                                   "vazez-loopback-lan");
    ASSERT_NE(p, nullptr);
    auto [ctx, cancel] = base::WithTimeout(ctx_, 60'000);
    if (!p->WaitExited(ctx)) {
      ADD_FAILURE() << "the service started with ZUVI_P2P_KEEPALIVE_MS=" << bad;
      (void)p->Kill();
    }
    EXPECT_EQ(*p->Wait(), 64) << bad;
  }
}

TEST_F(VazezTest, LoginInstanceKeepsItsRecord) {
  std::string dir = home_ + "/login";
  std::string sock = dir + "/zuvi.sock";
  std::vector<std::string> env = Env();
  std::erase_if(env, [](const std::string& e) {
    return e.starts_with("ZUVI_HOME=") || e.starts_with("ZUVI_SOCK=");
  });
  auto p = Spawn({"--login", dir}, env);
  ASSERT_NE(p, nullptr);
  api::Client c(sock);
  ASSERT_TRUE(Eventually([&] { return c.Service(ctx_).ok(); }));
  api::Instance in = c.Service(ctx_).value;
  EXPECT_EQ(in.mode, "standalone");
  EXPECT_EQ(in.directory, dir);
  auto record = base::ReadFile(dir + "/vazez-login-instance", 1024);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, in.id);
  // A second login start finds the profile in use and leaves the record alone.
  auto second = Spawn({"--login", dir}, env);
  ASSERT_NE(second, nullptr);
  auto rc = second->Wait();
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 75);
  EXPECT_EQ(base::ReadFile(dir + "/vazez-login-instance", 1024).value_or(""), in.id);
  ASSERT_TRUE(c.StopService(ctx_, in.id));
  EXPECT_EQ(*p->Wait(), 0);
  EXPECT_FALSE(fs::exists(dir + "/vazez-login-instance"));
}

TEST_F(VazezTest, KilledServiceRestartsOverItsStaleSocketWithEveryCommittedCapture) {
  client_ = api::Client(sock_);
  auto p = Start();
  ASSERT_NE(p, nullptr);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    api::SubmitInput in;
    in.request_id = "before-kill-" + std::to_string(i);
    in.local_only = true;
    clip::Part part{"text/plain", {}, "", 0, ""};
    std::string text = "capture " + std::to_string(i);
    part.data.assign(text.begin(), text.end());
    in.snapshot.parts.push_back(part);
    auto res = client_.Submit(ctx_, in);
    ASSERT_TRUE(res.ok()) << res.error().message();
    ASSERT_EQ(res->phase, "committed");
    ids.push_back(res->history_id);
  }
  ASSERT_TRUE(p->Kill());
  (void)p->Wait();
  ASSERT_TRUE(fs::exists(sock_)) << "a killed service leaves its socket file";
  auto again = Start();
  ASSERT_NE(again, nullptr);
  for (const std::string& id : ids) {
    auto item = client_.GetHistory(ctx_, id);
    EXPECT_TRUE(item.ok()) << id << ": " << item.error().message();
  }
  ASSERT_TRUE(client_.StopService(ctx_, Instance().id));
  EXPECT_EQ(*again->Wait(), 0);
}

TEST_F(RunningVazez, HistoryRoutesServeAnItemThroughItsWholeLife) {
  std::string id = SubmitText("hello from the test", "r-1");
  ASSERT_FALSE(id.empty());

  auto page = client_.ListHistory(ctx_, "", "");
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].id, id);
  EXPECT_EQ(page->items[0].kind, "text");
  EXPECT_GT(page->revision, 0u);

  api::HistoryQuery q;
  q.kinds = {"image"};
  auto none = client_.QueryHistory(ctx_, q);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->items.empty());

  auto item = client_.GetHistory(ctx_, id);
  ASSERT_TRUE(item.ok());
  ASSERT_EQ(item->parts.size(), 1u);

  auto content = client_.HistoryContent(ctx_, id, 0);
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_TRUE(content->MIME.starts_with("text/plain"));
  base::StringWriter w;
  ASSERT_TRUE(client_.CopyHistoryContent(ctx_, id, 0, w));
  EXPECT_EQ(w.str(), "hello from the test");
  base::StringWriter none_w;
  EXPECT_EQ(api::ReasonOf(client_.CopyHistoryContent(ctx_, id, 7, none_w)), "not_found");

  api::HistoryUpdate stale{item->revision + 100, std::vector<std::string>{"favorite"}, {}};
  EXPECT_EQ(api::ReasonOf(client_.UpdateHistory(ctx_, id, stale).status), "conflict");
  api::HistoryUpdate fav{item->revision, std::vector<std::string>{"favorite", "work"}, {}};
  auto updated = client_.UpdateHistory(ctx_, id, fav);
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  // The classifier's kind tag stays, though the list leaves it out: it is not the user's.
  EXPECT_EQ(updated->tags, (std::vector<std::string>{"builtin:text", "favorite", "work"}));
  auto tags = client_.HistoryTags(ctx_);
  ASSERT_TRUE(tags.ok());
  // The user's own tag, and the classifier's tag of a text.
  EXPECT_EQ(*tags, (std::vector<std::string>{"builtin:text", "work"}));
  auto tagged = client_.ListHistory(ctx_, "", "work");
  ASSERT_TRUE(tagged.ok());
  EXPECT_EQ(tagged->items.size(), 1u);

  api::HistorySearchRequest search;
  auto query = base::json::Parse(R"({"text_terms":["hello"]})");
  ASSERT_TRUE(query);
  search.query = *query;
  auto hits = client_.SearchHistory(ctx_, search);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  ASSERT_EQ(hits->hits.size(), 1u);
  EXPECT_EQ(hits->hits[0].item.id, id);
  auto counts =
      client_.CountHistorySearches(ctx_, {*query, *base::json::Parse(R"({"text_terms":["zz"]})")});
  ASSERT_TRUE(counts.ok()) << counts.error().message();
  EXPECT_EQ(counts->counts, (std::vector<int64_t>{1, 0}));

  EXPECT_EQ(api::ReasonOf(client_.DeleteHistory(ctx_, id, updated->revision + 5)), "conflict");
  ASSERT_TRUE(client_.DeleteHistory(ctx_, id, updated->revision));
  EXPECT_EQ(api::ReasonOf(client_.GetHistory(ctx_, id).status), "not_found");
}

TEST_F(RunningVazez, SubmissionsAndOperationsAreReported) {
  std::string id = SubmitText("submitted", "r-sub");
  auto again = client_.Submission(ctx_, "r-sub");
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->phase, "committed");
  EXPECT_EQ(again->history_id, id);
  EXPECT_FALSE(client_.Submission(ctx_, "never-sent").ok());

  api::SubmitInput empty;
  empty.request_id = "r-empty";
  EXPECT_EQ(api::ReasonOf(client_.Submit(ctx_, empty).status), "invalid_argument");

  auto ops = client_.Operations(ctx_, true, "");
  ASSERT_TRUE(ops.ok()) << ops.error().message();
  auto caps = client_.Capabilities(ctx_);
  ASSERT_TRUE(caps.ok());
  EXPECT_NE(caps->Find("effective"), nullptr);
  auto cache = client_.FileCache(ctx_);
  ASSERT_TRUE(cache.ok()) << cache.error().message();
  EXPECT_FALSE(cache->custom_destination);
}

TEST_F(RunningVazez, EventStreamReportsCapturesAndConfigurationChanges) {
  std::mutex mu;
  std::vector<api::Event> seen;
  auto [ctx, cancel] = base::WithCancel(ctx_);
  std::thread reader([&, ctx = ctx] {
    (void)client_.Events(ctx, [&](const api::Event& e) {
      std::lock_guard lock(mu);
      seen.push_back(e);
    });
  });
  auto has = [&](std::string_view kind, std::string_view info) {
    std::lock_guard lock(mu);
    for (const api::Event& e : seen) {
      if (e.kind == kind && e.info.find(info) != std::string::npos && e.time > 0) return true;
    }
    return false;
  };
  // The stream is open once a first capture arrives on it.
  int n = 0;
  ASSERT_TRUE(Eventually([&] {
    ++n;
    std::string id = SubmitText("event " + std::to_string(n), "ev-" + std::to_string(n));
    return has("history", id);
  }));

  auto cfg = client_.Config(ctx_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->revision.size(), 64u);
  EXPECT_EQ(cfg->scope, "default_directory_only");
  auto text = base::ReadFile(home_ + "/config.toml", 1 << 20);
  ASSERT_TRUE(text);
  EXPECT_EQ(api::ReasonOf(client_.SaveConfig(ctx_, std::string(64, '0'), *text).status),
            "conflict");
  EXPECT_EQ(api::ReasonOf(client_.SaveConfig(ctx_, cfg->revision, "[history\nbroken").status),
            "invalid_argument");
  auto saved = client_.SaveConfig(ctx_, cfg->revision, *text + "\n# edited\n");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_NE(saved->revision, cfg->revision);
  EXPECT_TRUE(Eventually([&] { return has("config", ""); }));
  cancel();
  reader.join();
}

TEST_F(RunningVazez, LeasesAreCountedWhileHeld) {
  auto lease = client_.AcquireLease(ctx_, id_);
  ASSERT_TRUE(lease) << lease.error().message();
  EXPECT_FALSE((*lease)->ID().empty());
  EXPECT_EQ(Instance().leases, 1);
  auto second = client_.AcquireLease(ctx_, id_);
  ASSERT_TRUE(second);
  EXPECT_EQ(Instance().leases, 2);
  auto last = (*lease)->Release(ctx_);
  ASSERT_TRUE(last.ok()) << last.error().message();
  EXPECT_FALSE(*last);
  // Closing the connection ends a lease too.
  (*second)->Close();
  EXPECT_TRUE(Eventually([&] { return Instance().leases == 0; }));

  auto replaced = client_.AcquireLease(ctx_, "0000000000000000");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().Is(api::kErrServiceReplaced));
}

TEST_F(RunningVazez, ClipboardRoutesSayTheClipboardIsUnsupported) {
  EXPECT_EQ(api::ReasonOf(client_.EnableDesktopClipboard(ctx_)), "clipboard_unsupported");
  EXPECT_EQ(api::ReasonOf(client_.ApplyDesktopClipboard(ctx_, "x", false).status),
            "clipboard_unsupported");
  EXPECT_EQ(api::ReasonOf(client_.MatchDesktopClipboard(ctx_, "m").status),
            "clipboard_unsupported");
  EXPECT_EQ(api::ReasonOf(client_.Clipboard(ctx_).status), "clipboard_unsupported");
  EXPECT_EQ(api::ReasonOf(client_.SetClipboard(ctx_, std::string("x"), {})),
            "clipboard_unsupported");
  // Everything else is still served.
  EXPECT_TRUE(client_.Status(ctx_).ok());
}

}  // namespace
}  // namespace zuvi
