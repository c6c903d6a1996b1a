#include <gtest/gtest.h>

#include <optional>

#include "base/fs.h"
#include "engine/climigration/abandon.h"
#include "engine/climigration/import.h"
#include "engine/climigration/state.h"
#include "engine/core/error.h"
#include "engine/engine.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/v1migration_test_util.h"

namespace zuvi::climigration {
namespace {

namespace fx = v1fixture;
using v1migration::testing::Pass;
using v1migration::testing::TempDir;

std::string ReadText(const std::string& path) {
  auto t = base::ReadFile(path, 1 << 20);
  return t ? *t : "<missing>";
}

TEST(StateTest, ReadTable) {
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    bool ok;
    std::string status;
  } cases[] = {
      {"no file", "", true, ""},
      {"pending only", "{\"status\":\"pending\"}", true, "pending"},
      {"complete imported", "{\"status\":\"complete\",\"outcome\":\"imported\"}", true, "complete"},
      {"complete no_source", "{\"status\":\"complete\",\"outcome\":\"no_source\"}", true,
       "complete"},
      {"complete without outcome", "{\"status\":\"complete\"}", false, ""},
      {"complete with other outcome", "{\"status\":\"complete\",\"outcome\":\"x\"}", false, ""},
      {"empty status", "{\"outcome\":\"fresh\"}", false, ""},
      {"not JSON", "{", false, ""},
      {"unknown keys ignored", "{\"status\":\"pending\",\"extra\":1}", true, "pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.file.empty()) {
      ASSERT_TRUE(base::AtomicReplace(dir.path() + "/cli-migration.json", c.file));
    }
    auto s = Read(dir.path());
    ASSERT_EQ(s.has_value(), c.ok);
    if (s) {
      EXPECT_EQ(s->status, c.status);
    } else {
      EXPECT_EQ(s.error().message(),
                "invalid CLI initialization state; run `zuvi init` or `zuvi migrate`");
    }
  }
}

TEST(StateTest, ProfileCompletesFromTheSetupFile) {
  struct Case {
    const char* name;
    std::string state, setup;
    State want;
    bool ok = true;
  } cases[] = {
      {"nothing", "", "", State{}},
      {"setup complete", "", "{\"complete\":true,\"source\":\"/old\"}",
       State{.status = "complete", .outcome = "fresh"}},
      {"setup incomplete", "", "{\"complete\":false}", State{}},
      {"pending completed", "{\"status\":\"pending\"}", "{\"complete\":true,\"source\":\"/old\"}",
       State{.status = "pending", .outcome = "fresh", .initialized = true, .source = "/old"}},
      {"pending keeps its source", "{\"status\":\"pending\",\"source\":\"/mine\"}",
       "{\"complete\":false,\"source\":\"/old\"}", State{.status = "pending", .source = "/mine"}},
      {"bad setup file", "{\"status\":\"pending\"}", "{\"complete\":\"yes\"}", State{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.state.empty()) {
      ASSERT_TRUE(base::AtomicReplace(dir.path() + "/cli-migration.json", c.state));
    }
    if (!c.setup.empty()) {
      ASSERT_TRUE(base::AtomicReplace(dir.path() + "/desktop-setup.json", c.setup));
    }
    auto s = Profile(dir.path());
    ASSERT_EQ(s.has_value(), c.ok);
    if (s) {
      EXPECT_EQ(*s, c.want);
    }
  }
}

TEST(StateTest, WriteIsOneLineAndAtomic) {
  TempDir dir;
  const std::string profile = dir.path() + "/a/b";
  State s{.status = "pending", .initialized = true, .source = "/old", .source_id = "id"};
  ASSERT_TRUE(Write(profile, s));
  EXPECT_EQ(ReadText(profile + "/cli-migration.json"),
            "{\"status\":\"pending\",\"initialized\":true,\"source\":\"/old\",\"source_id\":"
            "\"id\"}\n");
  EXPECT_EQ(*Read(profile), s);
  // A state file that cannot be replaced: the old name stays as it was, no temporary is left.
  const std::string blocked = dir.path() + "/blocked";
  ASSERT_TRUE(base::MkdirAll(blocked + "/cli-migration.json/inner"));
  auto st = Write(blocked, s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("publish CLI migration state: "));
  auto entries = base::ReadDir(blocked);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u);
  // A profile path under a file cannot be created.
  ASSERT_TRUE(base::AtomicReplace(dir.path() + "/file", std::string_view("x")));
  EXPECT_FALSE(Write(dir.path() + "/file/profile", s));
}

TEST(AbandonTest, DropsOnlyAPendingMigration) {
  const std::string src = "/old/v1";
  struct Case {
    const char* name;
    std::optional<State> before;  // nullopt: no state file
    std::optional<State> after;   // nullopt: no state file
    bool ok;
  } cases[] = {
      {"pending in a new profile", State{.status = "pending", .source = src, .source_id = "abc"},
       std::nullopt, true},
      {"pending in a profile set up before",
       State{.status = "pending", .initialized = true, .source = src, .keyslot_sha256 = "d"},
       State{.status = "complete", .outcome = "fresh"}, true},
      {"pending after an earlier import",
       State{.status = "pending", .outcome = "imported", .initialized = true, .source = src},
       State{.status = "complete", .outcome = "imported"}, true},
      {"complete", State{.status = "complete", .outcome = "fresh"},
       State{.status = "complete", .outcome = "fresh"}, false},
      {"no state", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string profile = dir.path() + "/profile";
    ASSERT_TRUE(base::MkdirAll(profile));
    if (c.before) ASSERT_TRUE(Write(profile, *c.before));
    auto got = Abandon(base::Context::Background(), profile);
    ASSERT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(got->source, src);
    } else {
      EXPECT_TRUE(got.error().Is(kErrNothingPending)) << got.error().message();
    }
    EXPECT_EQ(base::Stat(profile + "/cli-migration.json").has_value(), c.after.has_value());
    if (c.after) EXPECT_EQ(*Read(profile), *c.after);
  }
  // A profile that does not exist is not created.
  TempDir dir;
  auto got = Abandon(base::Context::Background(), dir.path() + "/none");
  EXPECT_TRUE(!got && got.error().Is(kErrNothingPending));
  EXPECT_FALSE(base::Stat(dir.path() + "/none"));
}

TEST(StateTest, KeyslotDigestLimit) {
  TempDir dir;
  ASSERT_TRUE(base::MkdirAll(dir.path() + "/vault"));
  const std::string slot = dir.path() + "/vault/keyslot.json";
  ASSERT_TRUE(base::AtomicReplace(slot, std::string(kMaxKeyslotBytes, ' ')));
  EXPECT_EQ(KeyslotSHA256(dir.path())->size(), 64u);
  EXPECT_TRUE(ValidateSource(dir.path(), dir.path() + "-target", false));
  ASSERT_TRUE(base::AtomicReplace(slot, std::string(kMaxKeyslotBytes + 1, ' ')));
  EXPECT_EQ(KeyslotSHA256(dir.path()).error().message(), "cannot read the v1 key slot");
  auto v = ValidateSource(dir.path(), dir.path() + "-target", false);
  ASSERT_FALSE(v);
  EXPECT_EQ(AsImportFailure(v.error())->reason, "source_invalid");
}

class ImportTest : public ::testing::Test {
 protected:
  fx::Written Make(uint64_t seed, std::string name) {
    fx::Fixture f;
    f.seed = seed;
    fx::Entry e;
    e.id = "e1";
    e.reps = {{.mime = "text/plain", .data = fx::B("hello " + name)}};
    f.entries = {e};
    auto w = fx::Write(f, dir_.path() + "/" + name);
    EXPECT_TRUE(w);
    return *w;
  }
  std::unique_ptr<v1migration::Source> Open(const fx::Written& w, std::string_view pass) {
    auto src = v1migration::Source::Open(ctx_, w.root, "s", Pass(pass), {});
    EXPECT_TRUE(src) << (src ? "" : src.error().message());
    return src ? std::move(*src) : nullptr;
  }
  ImportOptions Options(const fx::Written& w) {
    ImportOptions o;
    o.source_dir = w.root;
    o.source_service = "s";
    o.keyslot_sha256 = *KeyslotSHA256(w.root);
    o.target = target_;
    return o;
  }

  TempDir dir_;
  std::string target_ = dir_.path() + "/profile";
  base::Context ctx_ = base::Context::Background();
};

TEST_F(ImportTest, CompleteRunRecordsTheSource) {
  const fx::Written w = Make(1, "old");
  auto digest = ValidateSource(w.root, target_, false);
  ASSERT_TRUE(digest) << digest.error().message();
  auto src = Open(w, "correct horse");
  ASSERT_TRUE(src);
  const std::string id = src->ID();
  v1migration::Report report;
  auto st = Import(ctx_, src, Options(w), report);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(report.status, "complete");
  EXPECT_EQ(report.imported, 1);
  EXPECT_EQ(ReadText(target_ + "/cli-migration.json"),
            "{\"status\":\"complete\",\"outcome\":\"imported\",\"source_id\":\"" + id + "\"}\n");
}

// A state file that is garbage, of the wrong types or nested too deep is reported and kept aside,
// and the run goes on as without one.
TEST_F(ImportTest, ADamagedStateIsKeptAsideAndReported) {
  const fx::Written w = Make(1, "old");
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"garbage", "\x01\x02 not json"},
      {"wrong types", "{\"status\":7,\"outcome\":[\"imported\"]}"},
      {"100,000 levels deep", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::RemoveAll(target_);
    ASSERT_TRUE(base::MkdirAll(target_));
    ASSERT_TRUE(base::AtomicReplace(target_ + "/cli-migration.json", c.file));
    auto src = Open(w, "correct horse");
    ASSERT_TRUE(src);
    ImportOptions o = Options(w);
    std::vector<std::string> told;
    o.damaged_state = [&](const std::string& kept, const base::Error& why) {
      told.push_back(kept + ": " + why.message());
    };
    v1migration::Report report;
    auto st = Import(ctx_, src, o, report);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(report.status, "complete");
    const std::string kept = target_ + "/cli-migration.json.damaged";
    EXPECT_EQ(told, std::vector<std::string>{kept + ": invalid CLI initialization state; run "
                                                    "`zuvi init` or `zuvi migrate`"});
    EXPECT_EQ(ReadText(kept), c.file);
    auto now = Read(target_);
    ASSERT_TRUE(now) << now.error().message();
    EXPECT_EQ(now->status, "complete");
  }
}

TEST_F(ImportTest, DryRunWritesNothing) {
  const fx::Written w = Make(1, "old");
  auto src = Open(w, "correct horse");
  ImportOptions o = Options(w);
  o.dry_run = true;
  v1migration::Report report;
  ASSERT_TRUE(Import(ctx_, src, o, report));
  EXPECT_EQ(report.status, "ready");
  EXPECT_FALSE(base::Stat(target_));
}

TEST_F(ImportTest, PendingSourceMismatch) {
  const fx::Written a = Make(1, "a");
  const fx::Written b = Make(2, "b");
  // A pending migration of a recorded by its key slot only.
  ASSERT_TRUE(Write(target_, State{.status = "pending", .keyslot_sha256 = *KeyslotSHA256(a.root)}));
  auto v = ValidateSource(b.root, target_, false);
  ASSERT_FALSE(v);
  EXPECT_EQ(AsImportFailure(v.error())->reason, "source_mismatch");
  EXPECT_TRUE(ValidateSource(a.root, target_, false));

  auto src_b = Open(b, "correct horse");
  v1migration::Report report;
  auto st = Import(ctx_, src_b, Options(b), report);
  ASSERT_FALSE(st);
  EXPECT_EQ(AsImportFailure(st.error())->reason, "source_mismatch");
  EXPECT_EQ(st.error().message(),
            "complete the pending source before importing a different source");

  // Recorded by source ID: another opened source is refused, the same one proceeds.
  auto src_a = Open(a, "correct horse");
  ASSERT_TRUE(Write(target_, State{.status = "pending", .source_id = src_a->ID()}));
  src_b = Open(b, "correct horse");
  st = Import(ctx_, src_b, Options(b), report);
  ASSERT_FALSE(st);
  EXPECT_EQ(AsImportFailure(st.error())->reason, "source_mismatch");
  EXPECT_TRUE(Import(ctx_, src_a, Options(a), report));
}

TEST_F(ImportTest, BusyTargetFailsTheProbeBeforeAnyState) {
  const fx::Written w = Make(1, "old");
  // A first import creates zuvi.db; then an engine holding the directory stands for the service.
  {
    auto src = Open(w, "correct horse");
    v1migration::Report report;
    ASSERT_TRUE(Import(ctx_, src, Options(w), report));
  }
  const std::string before = ReadText(target_ + "/cli-migration.json");
  engine::Options eo;
  eo.data_dir = *base::Canonical(target_);
  eo.migration_mode = true;
  auto held = engine::Engine::New(ctx_, std::move(eo));
  ASSERT_TRUE(held) << held.error().message();
  auto src = Open(w, "correct horse");
  v1migration::Report report;
  auto st = Import(ctx_, src, Options(w), report);
  ASSERT_FALSE(st);
  const ImportFailure* f = AsImportFailure(st.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reason, "target_unavailable");
  EXPECT_EQ(engine::ErrorOf(f->cause).code, "in_use");
  EXPECT_EQ(ReadText(target_ + "/cli-migration.json"), before);
  EXPECT_TRUE((*held)->Close(ctx_));
}

TEST_F(ImportTest, CancelledRunStaysPending) {
  const fx::Written w = Make(1, "old");
  auto src = Open(w, "correct horse");
  auto [ctx, cancel] = base::WithCancel(ctx_);
  ImportOptions o = Options(w);
  o.progress = [cancel = cancel](const v1migration::Progress&) { cancel(); };
  v1migration::Report report;
  auto st = Import(ctx, src, o, report);
  ASSERT_FALSE(st);
  EXPECT_EQ(report.status, "cancelled");
  EXPECT_EQ(Read(target_)->status, "pending");
  EXPECT_EQ(Read(target_)->source, w.root);
}

TEST_F(ImportTest, FailingPublishKeepsItPending) {
  const fx::Written w = Make(1, "old");
  auto src = Open(w, "correct horse");
  ImportOptions o = Options(w);
  o.write = [](std::string_view, const State&) -> base::Status { return base::Err("disk full"); };
  v1migration::Report report;
  auto st = Import(ctx_, src, o, report);
  ASSERT_FALSE(st);
  EXPECT_EQ(AsImportFailure(st.error())->reason, "state_unavailable");
  EXPECT_EQ(st.error().message(), "cannot publish migration state");
  EXPECT_EQ(Read(target_)->status, "pending");
}

TEST_F(ImportTest, DamagedRecordStaysPendingUntilRepaired) {
  fx::Fixture f;
  fx::Entry good;
  good.id = "good";
  good.reps = {{.mime = "text/plain", .data = fx::B("fine")}};
  fx::Entry bad;
  bad.id = "bad";
  bad.created_ms += 1;
  bad.reps = {{.mime = "text/plain", .data = fx::B("damaged"), .corrupt = true}};
  f.entries = {good, bad};
  const std::string root = dir_.path() + "/damaged";
  auto w = fx::Write(f, root);
  ASSERT_TRUE(w);
  auto src = Open(*w, "correct horse");
  v1migration::Report report;
  ASSERT_TRUE(Import(ctx_, src, Options(*w), report));
  EXPECT_EQ(report.status, "partial");
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(Read(target_)->status, "pending");

  // The same source repaired: the rerun imports the rest and completes.
  f.entries[1].reps[0].corrupt = false;
  ASSERT_TRUE(fx::Write(f, root));
  auto repaired = Open(*w, "correct horse");
  ASSERT_TRUE(Import(ctx_, repaired, Options(*w), report));
  EXPECT_EQ(report.status, "complete");
  EXPECT_EQ(report.skipped, 1);
  EXPECT_EQ(report.imported, 1);
  EXPECT_EQ(Read(target_)->status, "complete");
}

TEST_F(ImportTest, UnopenableSourceLeavesTheProfileAsItWas) {
  const fx::Written w = Make(1, "old");
  {
    auto src = Open(w, "correct horse");
    v1migration::Report report;
    ASSERT_TRUE(Import(ctx_, src, Options(w), report));
  }
  const std::string names[] = {"/zuvi.db", "/config.toml", "/cli-migration.json"};
  std::vector<std::string> before;
  for (const std::string& n : names) before.push_back(ReadText(target_ + n));
  auto wrong = v1migration::Source::Open(ctx_, w.root, "s", Pass("wrong"), {});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Is(v1migration::kErrCredentials));
  auto digest = ValidateSource(w.root, target_, false);
  ASSERT_TRUE(digest);
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(ReadText(target_ + names[i]), before[i]) << names[i];
  }
}

TEST_F(ImportTest, OverlappingDirectories) {
  const fx::Written w = Make(1, "old");
  auto v = ValidateSource(w.root, w.root + "/profile", false);
  ASSERT_FALSE(v);
  EXPECT_EQ(AsImportFailure(v.error())->reason, "source_target_overlap");
  auto missing = ValidateSource(dir_.path() + "/nothing", target_, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(AsImportFailure(missing.error())->reason, "source_invalid");
}

}  // namespace
}  // namespace zuvi::climigration
