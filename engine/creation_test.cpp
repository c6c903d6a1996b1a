#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <functional>

#include "base/fs.h"
#include "engine/core/dir_lock.h"
#include "engine/core/startup_phase.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "internal/store/damage_test_util.h"
#include "internal/store/store.h"
#include "platform/file_size_limit_test_util.h"
#include "platform/forked_child.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::MessageOf;
using testing::TempDir;

class CreationTest : public ::testing::Test {
 protected:
  Options Migration() {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.migration_mode = true;
    return o;
  }
  TempDir dir_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(CreationTest, MigrationModeOpensLocksAndClosesEverything) {
  auto engine = Engine::New(ctx_, Migration());
  ASSERT_TRUE(engine.has_value()) << engine.error().message();
  Engine& e = **engine;
  EXPECT_EQ(e.InstanceID().size(), 16u);
  EXPECT_EQ(e.InstanceID().find_first_not_of("0123456789abcdef"), std::string::npos);

  auto state = e.GetState(ctx_);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->lifecycle, Lifecycle::kCreated);
  EXPECT_EQ(state->runtime, RuntimeState::kActive);
  EXPECT_EQ(state->settings.revision, 1u);
  EXPECT_EQ(state->settings.value, DefaultSettings());

  EXPECT_TRUE(std::filesystem::exists(dir_.Sub("profile/zuvi.db")));
  EXPECT_TRUE(std::filesystem::exists(dir_.Sub("profile/identity/device.key")));
  EXPECT_EQ(base::Stat(dir_.Sub("profile"))->mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("profile/audit")));

  base::Status started = e.Start(ctx_);
  EXPECT_EQ(CodeOf(started), "invalid_state");
  EXPECT_EQ(MessageOf(started.error()), "an offline migration session cannot start");

  auto second = Engine::New(ctx_, Migration());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(ErrorOf(second.error()),
            (Error{"in_use", "the data directory is used by another instance"}));
  EXPECT_TRUE(e.GetState(ctx_).has_value());  // the first is untouched

  ASSERT_TRUE(e.Close(ctx_).has_value());
  auto after = e.GetState(ctx_);
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(IsShared(after.error(), ErrClosed()));
  EXPECT_EQ(CodeOf(e.Start(ctx_)), "closed");
  EXPECT_TRUE(e.Close(ctx_).has_value());  // again: the same outcome

  auto reopened = Engine::New(ctx_, Migration());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_NE((*reopened)->InstanceID(), e.InstanceID());
  EXPECT_TRUE((*reopened)->Close(ctx_).has_value());
}

// A damaged database is named with what showed the damage, unlike a database that cannot be
// opened for other reasons, and is left as it is.
TEST_F(CreationTest, DamagedDatabaseIsNamedAndLeftAsItIs) {
  {
    auto engine = Engine::New(ctx_, Migration());
    ASSERT_TRUE(engine.has_value()) << engine.error().message();
    ASSERT_TRUE((*engine)->Close(ctx_).has_value());
  }
  const std::string db = dir_.Sub("profile/zuvi.db");
  {
    auto f = base::File::Open(db, base::OpenMode::kReadWrite);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write(base::AsBytes(std::string(100, 'x'))));
  }
  const auto before = base::ReadFile(db, 64 << 20);
  ASSERT_TRUE(before);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the failed open left the lock free
    auto engine = Engine::New(ctx_, Migration());
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(CodeOf(engine), "unavailable");
    EXPECT_EQ(MessageOf(engine.error()),
              "cannot open the database: the database file " + db +
                  " is damaged (file is not a database (26)); it is left as it is and nothing is "
                  "written to it; new copies are not kept. To save what is readable, quit zuvi and "
                  "its service, then load what sqlite3 can still read into a new zuvi.db (README: "
                  "\"A damaged history database\")");
  }
  EXPECT_EQ(base::ReadFile(db, 64 << 20).value_or(""), *before);
}

// A damaged page of the history in a file closed cleanly: the engine starts, names the damage
// from the first start on (in its state, and in what a write or a damaged read answers), keeps
// the readable items reachable and writes nothing, at the next start too.
TEST_F(CreationTest, ADamagedHistoryStartsWithWhatIsReadable) {
  constexpr int kItems = 300;
  const std::string db = dir_.Sub("profile/zuvi.db");
  std::string sound;
  {
    auto engine = Engine::New(ctx_, Migration());
    ASSERT_TRUE(engine.has_value()) << engine.error().message();
    ASSERT_TRUE((*engine)->Close(ctx_).has_value());
    store::testing::FillHistory(db, kItems);
    sound = base::ReadFile(db, 64 << 20).value_or("");
  }
  for (const char* table : {"clip_item_parts", "clip_items"}) {
    SCOPED_TRACE(table);
    ASSERT_TRUE(base::AtomicReplace(db, sound));
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    store::testing::ZeroPage(db, store::testing::FirstLeafPage(db, table));
    const auto damaged = base::ReadFile(db, 64 << 20);
    ASSERT_TRUE(damaged);
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      auto engine = Engine::New(ctx_, Migration());
      ASSERT_TRUE(engine.has_value()) << engine.error().message();
      Engine& e = **engine;
      // The next start knows the damage before anything reads it.
      if (start == 1) {
        auto known = e.GetState(ctx_);
        ASSERT_TRUE(known.has_value()) << known.error().message();
        EXPECT_NE(known->history_damage.find("the database file " + db + " is damaged"),
                  std::string::npos)
            << known->history_damage;
      }
      // Reading every item meets the damage, if the start did not.
      int readable = 0;
      for (int n = 0; n < kItems; ++n) {
        if (e.GetItem(ctx_, "item-" + std::to_string(n)).has_value()) ++readable;
      }
      EXPECT_GT(readable, 0);
      auto state = e.GetState(ctx_);
      ASSERT_TRUE(state.has_value()) << state.error().message();
      EXPECT_NE(state->history_damage.find("the database file " + db + " is damaged"),
                std::string::npos)
          << state->history_damage;
      EXPECT_NE(state->history_damage.find("new copies are not kept"), std::string::npos);
      ASSERT_TRUE(e.Close(ctx_).has_value());
      EXPECT_EQ(base::ReadFile(db, 64 << 20).value_or(""), *damaged)
          << "the damaged file was written to";
    }
  }
}

TEST_F(CreationTest, LockHeldByAnotherProcessIsRefusedUntilItDies) {
  const std::string data = dir_.Sub("profile");
  ASSERT_TRUE(base::MkdirAll(data).has_value());
  auto child = platform::ForkedChild::Start([&](platform::ChildLink& link) -> int {
    auto lock = LockDir(data + "/zuvi.lock");
    link.Report(lock.has_value());
    link.Hold();  // holds the lock until killed
  });
  ASSERT_TRUE(child) << child.error().message();
  auto locked = (*child)->WaitReport();
  ASSERT_TRUE(locked) << locked.error().message();
  ASSERT_TRUE(*locked);

  auto refused = Engine::New(ctx_, Migration());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(CodeOf(refused), "in_use");

  ASSERT_TRUE((*child)->Kill());
  ASSERT_TRUE((*child)->Wait());
  auto engine = Engine::New(ctx_, Migration());  // the leftover zuvi.lock does not block
  ASSERT_TRUE(engine.has_value()) << engine.error().message();
  EXPECT_TRUE((*engine)->Close(ctx_).has_value());
}

// A profile that cannot be written says why, beside what could not be done: a read-only profile
// (its lock cannot be made) and a full disk (met as the database opens).
TEST_F(CreationTest, ProfileFailuresNameTheirDiskCause) {
  namespace fs = std::filesystem;
  std::string read_only = dir_.Sub("read-only");
  ASSERT_TRUE(base::MkdirAll(read_only, 0700).has_value());
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes into a directory whose mode forbids it; sysfs makes no new file for anyone.
  if (base::AtomicReplace(read_only + "/probe", "x")) read_only = "/sys";
  Options ro = Migration();
  ro.data_dir = read_only;
  auto refused = Engine::New(ctx_, std::move(ro));
  fs::permissions(dir_.Sub("read-only"), fs::perms::owner_all);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(ErrorOf(refused.error()),
            (Error{"unavailable", "cannot lock the data directory: the profile is read-only"}));

  Options full = Migration();
  full.open_storage = [](const std::string& path,
                         base::Clock&) -> base::Result<std::unique_ptr<Storage>> {
    return base::Err(base::PathError("write", path + "-wal", ENOSPC));
  };
  auto no_space = Engine::New(ctx_, std::move(full));
  ASSERT_FALSE(no_space.has_value());
  EXPECT_EQ(ErrorOf(no_space.error()),
            (Error{"unavailable", "cannot open the database: no space left on the disk"}));

  // A disk that is full as the database opens: whatever write of the open meets it (the log, its
  // index) names the cause.
  {
    Options made = Migration();
    made.data_dir = dir_.Sub("full");
    std::unique_ptr<Engine> engine;
    ASSERT_TRUE(testing::OpenEngine(ctx_, std::move(made), engine));
    ASSERT_TRUE(engine->Close(ctx_).has_value());
  }
  Options filled = Migration();
  filled.data_dir = dir_.Sub("full");
  auto no_room = [&] {
    platform::testing::FileSizeLimit limit(4096);
    EXPECT_TRUE(limit.set());
    return Engine::New(ctx_, std::move(filled));
  }();
  ASSERT_FALSE(no_room.has_value());
  EXPECT_EQ(ErrorOf(no_room.error()),
            (Error{"unavailable", "cannot open the database: no space left on the disk"}));

  // Something else in the database's place, which SQLite would wait on for ever.
  Options fifo = Migration();
  fifo.data_dir = dir_.Sub("fifo");
  ASSERT_TRUE(base::MkdirAll(fifo.data_dir, 0700).has_value());
  ASSERT_EQ(std::system(("mkfifo -m 600 '" + fifo.data_dir + "/zuvi.db'").c_str()), 0);
  auto not_regular = Engine::New(ctx_, std::move(fifo));
  ASSERT_FALSE(not_regular.has_value());
  EXPECT_EQ(ErrorOf(not_regular.error()),
            (Error{"unavailable", "cannot open the database: " + dir_.Sub("fifo/zuvi.db") +
                                      " is not a regular file"}));

  // Another cause keeps the words alone.
  Options other = Migration();
  other.open_storage = [](const std::string&,
                          base::Clock&) -> base::Result<std::unique_ptr<Storage>> {
    return base::Err("store: something else");
  };
  auto plain = Engine::New(ctx_, std::move(other));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(ErrorOf(plain.error()), (Error{"unavailable", "cannot open the database"}));
}

TEST_F(CreationTest, ForeignOrMissingKeyIsRefused) {
  Options other = Migration();
  other.data_dir = dir_.Sub("other");
  Options seed = Migration();
  for (Options* o : {&other, &seed}) {
    std::unique_ptr<Engine> made;
    ASSERT_TRUE(testing::OpenEngine(ctx_, std::move(*o), made));
    ASSERT_TRUE(made->Close(ctx_).has_value());
  }

  const std::string key = dir_.Sub("profile/identity/device.key");
  std::filesystem::copy_file(dir_.Sub("other/identity/device.key"), key,
                             std::filesystem::copy_options::overwrite_existing);
  auto mismatch = Engine::New(ctx_, Migration());
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(ErrorOf(mismatch.error()),
            (Error{"identity_mismatch", "the device identity does not match this data directory"}));

  std::filesystem::remove(key);
  auto missing = Engine::New(ctx_, Migration());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(ErrorOf(missing.error()), (Error{"unavailable", "cannot open the device identity"}));
  // Nothing stayed open: the lock is free.
  auto lock = LockDir(dir_.Sub("profile/zuvi.lock"));
  EXPECT_TRUE(lock.has_value());
}

TEST_F(CreationTest, InvalidOptions) {
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    Error want;
  };
  const Case cases[] = {
      {"no data dir",
       [](Options& o) { o.data_dir.clear(); },
       {"invalid_argument", "DataDir is required"}},
      {"bad settings",
       [](Options& o) {
         o.settings = DefaultSettings();
         o.settings.history.max_items = -1;
       },
       {"invalid_argument", "history: invalid count or retention"}},
      {"unknown backend",
       [](Options& o) {
         o.settings = DefaultSettings();
         o.settings.backend_policies["x.y"] = {};
       },
       {"invalid_argument", "backend_policies: unknown sync backend"}},
      {"disabled backend",
       [](Options& o) {
         o.plugins = {{"x.y", "", true, {"sync_backend"}}};
         o.settings = DefaultSettings();
         o.settings.backend_policies["x.y"] = {};
       },
       {"invalid_argument", "backend_policies: unknown sync backend"}},
      {"lua backend",
       [](Options& o) {
         o.lua_plugins = {{"x.lua", {"sync_backend"}, false}};
       },
       {"invalid_argument", "plugin \"x.lua\": Lua cannot be a sync backend"}},
      {"stored bytes",
       [](Options& o) { o.resources.max_stored_bytes = 1024; },
       {"invalid_argument", "MaxStoredBytes must hold limits.max_total_bytes"}},
      {"negative policy",
       [](Options& o) { o.resources.max_received = -1; },
       {"invalid_argument", "resource policy values must not be negative"}},
      {"negative history",
       [](Options& o) { o.history.max_bytes = -1; },
       {"invalid_argument", "history options must not be negative"}},
      {"history too big",
       [](Options& o) { o.history.max_bytes = 8589934593; },
       {"invalid_argument", "history MaxBytes must not exceed MaxStoredBytes"}},
  };
  for (const Case& c : cases) {
    Options o = Migration();
    c.change(o);
    auto got = Engine::New(ctx_, std::move(o));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(ErrorOf(got.error()), c.want) << c.name;
  }
  // Failures after the lock leave nothing held.
  auto lock = LockDir(dir_.Sub("profile/zuvi.lock"));
  EXPECT_TRUE(lock.has_value());

  auto [ended, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_EQ(CodeOf(Engine::New(ended, Migration())), "cancelled");
}

TEST_F(CreationTest, BackendPoliciesOrderAndDeviceInfo) {
  Options o = Migration();
  o.plugins = {{"a", "", false, {}},
               {"", "b", false, {"sync_backend"}},
               {"c", "", false, {}},
               {"d.off", "", true, {"sync_backend"}}};
  o.plugin_order = {"b", "a"};
  o.local_device_info = {"laptop", "Windows"};
  auto engine = Engine::New(ctx_, std::move(o));
  ASSERT_TRUE(engine.has_value()) << engine.error().message();
  Core& core = (*engine)->core();
  std::vector<std::string> order;
  for (const auto& p : core.plugin_instances) order.push_back(p.id.empty() ? p.declared_id : p.id);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "d.off", "b", "a"}));
  EXPECT_EQ(core.local_device_info, (DeviceInfo{"unknown", "unknown"}));
  auto state = (*engine)->GetState(ctx_);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->settings.value.backend_policies,
            (std::map<std::string, BackendSyncPolicy>{{"b", DefaultBackendPolicy()}}));
  EXPECT_TRUE((*engine)->Close(ctx_).has_value());
}

TEST_F(CreationTest, InboxLeftoversAreCleared) {
  const std::string inbox = dir_.Sub("profile/inbox");
  ASSERT_TRUE(base::MkdirAll(inbox + "/zuvi-recv/x").has_value());
  ASSERT_TRUE(base::MkdirAll(inbox + "/zuvi-content-1a2b").has_value());
  ASSERT_TRUE(base::MkdirAll(inbox + "/file-cache").has_value());
  ASSERT_TRUE(base::AtomicReplace(inbox + "/zuvi-content-x", "keep").has_value());
  auto engine = Engine::New(ctx_, Migration());
  ASSERT_TRUE(engine.has_value());
  EXPECT_FALSE(std::filesystem::exists(inbox + "/zuvi-recv"));
  EXPECT_FALSE(std::filesystem::exists(inbox + "/zuvi-content-1a2b"));
  EXPECT_TRUE(std::filesystem::exists(inbox + "/file-cache"));
  EXPECT_TRUE(std::filesystem::exists(inbox + "/zuvi-content-x"));
  EXPECT_TRUE((*engine)->Close(ctx_).has_value());

  std::filesystem::remove_all(inbox);
  std::filesystem::create_directory_symlink(dir_.path(), inbox);
  auto linked = Engine::New(ctx_, Migration());
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(ErrorOf(linked.error()), (Error{"unavailable", "cannot clear temporary content"}));
}

}  // namespace
}  // namespace zuvi::engine

namespace zuvi::engine {
namespace {

class FailingPlugins final : public PluginHost {
 public:
  base::Status Load(const base::Context&) override {
    return base::Err(NewErr(codes::kLimitExceeded, "too many sync backends are enabled"));
  }
  void NotifyObservers(std::string_view, const std::vector<std::string>&) override {}
  void Close(const base::Context&) override { ++closed; }
  int closed = 0;
};

class PhaseRecorder final : public StartupRecorder {
 public:
  void Begin(std::string_view phase) override { log.push_back("+" + std::string(phase)); }
  void End(std::string_view phase, const base::Status& result) override {
    log.push_back((result ? "-" : "!") + std::string(phase));
  }
  std::vector<std::string> log;
};

TEST_F(CreationTest, PluginLoadFailureClosesTheHalfBuiltEngine) {
  Options o = Migration();
  o.neighbours.plugins = std::make_unique<FailingPlugins>();
  PhaseRecorder recorder;
  base::Context ctx =
      base::WithValue(ctx_, kStartupRecorderKey, static_cast<StartupRecorder*>(&recorder));
  auto got = Engine::New(ctx, std::move(o));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(ErrorOf(got.error()), (Error{"limit_exceeded", "too many sync backends are enabled"}));
  EXPECT_EQ(recorder.log,
            (std::vector<std::string>{"+store_open", "-store_open", "+history_open",
                                      "-history_open", "+identity_open", "-identity_open",
                                      "+plugins_load", "!plugins_load"}));
  auto lock = LockDir(dir_.Sub("profile/zuvi.lock"));
  EXPECT_TRUE(lock.has_value());
}

// A caller that holds the data directory's lock already hands it over: an engine opens under it
// (again after one failed, as a caller that retries does), another engine is refused all along,
// and an engine's close leaves the lock to its caller. A lock that holds nothing is refused.
TEST_F(CreationTest, ALockTheCallerHoldsIsUsedAndLeftToIt) {
  ASSERT_TRUE(base::MkdirAll(dir_.Sub("profile")).has_value());
  auto held = LockDir(dir_.Sub("profile/zuvi.lock"));
  ASSERT_TRUE(held.has_value()) << held.error().message();
  const auto under_held = [&] {
    Options o = Migration();
    o.data_dir_lock = &*held;
    return o;
  };

  Options failing = under_held();
  failing.neighbours.plugins = std::make_unique<FailingPlugins>();
  EXPECT_EQ(CodeOf(Engine::New(ctx_, std::move(failing))), "limit_exceeded");
  EXPECT_TRUE(held->held());
  EXPECT_EQ(CodeOf(Engine::New(ctx_, Migration())), "in_use") << "the failure let the lock go";

  auto engine = Engine::New(ctx_, under_held());
  ASSERT_TRUE(engine.has_value()) << engine.error().message();
  EXPECT_EQ(CodeOf(Engine::New(ctx_, Migration())), "in_use");
  ASSERT_TRUE((*engine)->Close(ctx_).has_value());
  EXPECT_TRUE(held->held());
  EXPECT_EQ(CodeOf(Engine::New(ctx_, Migration())), "in_use") << "the close let the lock go";

  ASSERT_TRUE(held->Release().has_value());
  Options unheld = Migration();
  unheld.data_dir_lock = &*held;
  auto refused = Engine::New(ctx_, std::move(unheld));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(ErrorOf(refused.error()),
            (Error{"invalid_argument", "the data directory's lock given is not held"}));
  auto own = Engine::New(ctx_, Migration());  // takes the lock itself now that it is free
  ASSERT_TRUE(own.has_value()) << own.error().message();
  EXPECT_TRUE((*own)->Close(ctx_).has_value());
}

}  // namespace
}  // namespace zuvi::engine
