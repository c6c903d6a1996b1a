#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/setupflow/state.h"
#include "base/fs.h"
#include "engine/climigration/state.h"
#include "engine/engine.h"
#include "internal/servicelaunch/servicelaunch.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/v1migration_test_util.h"

namespace zuvi::setupflow {
namespace {

namespace fx = v1fixture;
using v1migration::testing::Pass;
using v1migration::testing::TempDir;

constexpr const char* kSourceError = "v1 migration: unsupported or damaged source format";

std::string ReadText(const std::string& path) {
  auto t = base::ReadFile(path, 1 << 20);
  return t ? *t : "<missing>";
}

void WriteText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(base::AtomicReplace(path, text));
}

// Every name below dir with its content ("<dir>" for a directory).
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  auto entries = base::ReadDir(dir);
  if (!entries) return out;
  for (const auto& e : *entries) {
    const std::string path = dir + "/" + e.name;
    auto info = base::Lstat(path);
    if (info && info->IsDir()) {
      out[e.name] = "<dir>";
      for (auto& [k, v] : Snapshot(path)) out[e.name + "/" + k] = v;
    } else {
      out[e.name] = ReadText(path);
    }
  }
  return out;
}

std::string Message(const base::Status& st) { return st ? "" : st.error().message(); }

class SetupFlowTest : public ::testing::Test {
 protected:
  TempDir dir_;  // first: the paths below are made from it
  std::string Path(std::string_view name) const { return dir_.path() + "/" + std::string(name); }
  std::string profile_ = dir_.path() + "/profile";
  base::Context ctx_ = base::Context::Background();

  void Populate(const std::map<std::string, std::string>& files) {
    ASSERT_TRUE(base::MkdirAll(profile_, 0700));
    for (const auto& [name, text] : files) WriteText(profile_ + "/" + name, text);
  }
  std::unique_ptr<Flow> MustOpen() {
    auto flow = Flow::Open(profile_);
    EXPECT_TRUE(flow) << (flow ? "" : flow.error().message());
    return flow ? std::move(*flow) : nullptr;
  }
  fx::Written MakeSource(std::string name) {
    fx::Fixture f;
    f.seed = 7;
    fx::Entry e;
    e.id = "e1";
    e.reps = {{.mime = "text/plain", .data = fx::B("hello from " + name)}};
    f.entries = {e};
    auto w = fx::Write(f, Path(name));
    EXPECT_TRUE(w) << (w ? "" : w.error().message());
    return w ? *w : fx::Written{};
  }
};

TEST_F(SetupFlowTest, SituationsDecideRequiredAndAdmission) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string open_error;  // empty: Open succeeds
    bool required;
    std::string admission;              // empty: admitted
    std::string setup_file_after_open;  // "<missing>" when Open must not write it
  } cases[] = {
      {"new profile, no database", {}, "", true, std::string(kErrSetupRequired.text()), "{}\n"},
      {"new to the desktop, non-empty database",
       {{"zuvi.db", "db"}},
       "",
       false,
       "",
       "{\"complete\":true}\n"},
      {"setup finished",
       {{"cli-migration.json", R"({"status":"complete","outcome":"fresh"})"}},
       "",
       false,
       "",
       "<missing>"},
      {"migration begun from the desktop",
       {{"cli-migration.json", R"({"status":"pending","initialized":true,"resume_desktop":true})"}},
       "",
       true,
       std::string(kErrMigrationPending.text()),
       "<missing>"},
      {"command-line migration on an initialised profile",
       {{"cli-migration.json", R"({"status":"pending","initialized":true})"}},
       "",
       false,
       "",
       "<missing>"},
      {"command-line migration on a profile never initialised",
       {{"cli-migration.json", R"({"status":"pending"})"}},
       "",
       true,
       std::string(kErrMigrationPending.text()),
       "<missing>"},
      {"migration imported",
       {{"cli-migration.json", R"({"status":"complete","outcome":"imported"})"}},
       "",
       false,
       "",
       "<missing>"},
      {"desktop setup record left by an unfinished wizard",
       {{"desktop-setup.json", "{}\n"}, {"zuvi.db", "db"}},
       "",
       true,
       std::string(kErrSetupRequired.text()),
       "{}\n"},
      {"empty database",
       {{"zuvi.db", ""}},
       "invalid existing v2 database",
       false,
       "invalid existing v2 database",
       "<missing>"},
      {"setup record is a list",
       {{"desktop-setup.json", "[]"}},
       "invalid desktop setup state",
       false,
       "invalid desktop setup state",
       "[]"},
      {"setup record with a wrong type",
       {{"desktop-setup.json", R"({"dismissed_announcements":"x"})"}},
       "invalid desktop setup state",
       false,
       "invalid desktop setup state",
       R"({"dismissed_announcements":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::RemoveAll(profile_));
    Populate(c.files);
    EXPECT_EQ(Message(CheckAdmission(profile_)), c.admission) << "before Open";
    auto flow = Flow::Open(profile_);
    if (!c.open_error.empty()) {
      ASSERT_FALSE(flow);
      EXPECT_EQ(flow.error().message(), c.open_error);
    } else {
      ASSERT_TRUE(flow) << flow.error().message();
      EXPECT_EQ((*flow)->Required(), c.required);
    }
    EXPECT_EQ(ReadText(profile_ + "/desktop-setup.json"), c.setup_file_after_open);
    EXPECT_EQ(Message(CheckAdmission(profile_)), c.admission) << "after Open";
  }
}

TEST_F(SetupFlowTest, AdmissionOfPathsThatAreNoProfile) {
  EXPECT_TRUE(CheckAdmission(Path("missing")).error().Is(kErrSetupRequired));
  WriteText(Path("file"), "x");
  EXPECT_EQ(Message(CheckAdmission(Path("file"))), "invalid profile directory");
}

TEST_F(SetupFlowTest, AdmissionWritesNothing) {
  const std::map<std::string, std::string> layouts[] = {
      {},
      {{"zuvi.db", "db"}},
      {{"zuvi.db", "db"}, {"desktop-setup.json", R"({"complete":true})"}},
      {{"cli-migration.json", R"({"status":"pending"})"}},
      {{"desktop-setup.json", R"({"source":"/old"})"}},
  };
  for (const auto& files : layouts) {
    ASSERT_TRUE(base::RemoveAll(profile_));
    Populate(files);
    const auto before = Snapshot(profile_);
    (void)CheckAdmission(profile_);
    EXPECT_EQ(Snapshot(profile_), before);
  }
}

TEST_F(SetupFlowTest, OpenAdoptsAPendingMigrationsSource) {
  Populate({{"cli-migration.json", R"({"status":"pending","source":"/from/cli"})"},
            {"desktop-setup.json", R"({"source":"/from/desktop"})"}});
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->State().source, "/from/cli");
  EXPECT_TRUE(flow->MigrationPending());
  // Only in memory: the record on disk is the wizard's own.
  EXPECT_EQ(ReadText(profile_ + "/desktop-setup.json"), R"({"source":"/from/desktop"})");
}

TEST_F(SetupFlowTest, StateRoundTripsThroughAPrivateAtomicSave) {
  const fx::Written source = MakeSource("old");
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  ASSERT_TRUE(flow->SelectSource(source.root));
  ASSERT_TRUE(flow->DismissAnnouncement(" a-1 "));
  ASSERT_TRUE(flow->DismissLightweightClosePrompt());

  EXPECT_EQ(ReadText(profile_ + "/desktop-setup.json"),
            "{\"source\":\"" + source.root +
                "\",\"dismissed_announcements\":[\"a-1\"],"
                "\"dismissed_lightweight_close_prompt\":true}\n");
  EXPECT_EQ(base::Stat(profile_ + "/desktop-setup.json")->mode & 0777, 0600u);
  for (const auto& [name, _] : Snapshot(profile_)) {
    EXPECT_NE(name.rfind(".desktop-setup-", 0), 0u) << name << " left behind";
  }
  auto again = MustOpen();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->State(), flow->State());
}

TEST_F(SetupFlowTest, FailedSaveKeepsStateAndLeavesNoTemporary) {
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  ASSERT_TRUE(flow->DismissAnnouncement("kept"));
  const State before = flow->State();
  // A directory in the record's place makes the rename fail after the temporary was written.
  ASSERT_TRUE(base::Remove(profile_ + "/desktop-setup.json"));
  ASSERT_TRUE(base::MkdirAll(profile_ + "/desktop-setup.json/blocker", 0700));

  EXPECT_FALSE(flow->DismissAnnouncement("lost"));
  EXPECT_FALSE(flow->DismissLightweightClosePrompt());
  EXPECT_EQ(flow->State(), before);
  for (const auto& [name, _] : Snapshot(profile_)) {
    EXPECT_NE(name.rfind(".desktop-setup-", 0), 0u) << name << " left behind";
  }
  // Nothing to write: a repeated or blank ID succeeds without touching the file.
  EXPECT_TRUE(flow->DismissAnnouncement("kept"));
  EXPECT_TRUE(flow->DismissAnnouncement(" \t "));
}

TEST_F(SetupFlowTest, DismissedAnnouncementsKeepTheLatest200) {
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(flow->DismissAnnouncement("id-" + std::to_string(i)));
  const auto ids = flow->State().dismissed_announcements;
  ASSERT_EQ(ids.size(), 200u);
  EXPECT_EQ(ids.front(), "id-1");
  EXPECT_EQ(ids.back(), "id-200");
  auto again = MustOpen();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->State().dismissed_announcements, ids);
}

TEST_F(SetupFlowTest, DetectAndSelectSource) {
  const fx::Written source = MakeSource("old");
  WriteText(Path("plain-file"), "x");
  ASSERT_TRUE(base::MkdirAll(Path("no-vault"), 0700));
  ASSERT_TRUE(base::MkdirAll(Path("keyslot-dir/vault/keyslot.json"), 0700));
  struct Case {
    std::string dir;
    bool found;
    std::string error;
  } cases[] = {
      {Path("missing"), false, ""},
      {Path("plain-file"), false, kSourceError},
      {Path("no-vault"), false, kSourceError},
      {Path("keyslot-dir"), false, kSourceError},
      {source.root, true, ""},
  };
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    auto found = Detect(c.dir);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(*found, c.found);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message(), c.error);
    }
    const auto st = flow->SelectSource(c.dir);
    EXPECT_EQ(Message(st), c.found ? "" : kSourceError);
  }
  EXPECT_EQ(flow->State().source, source.root);
}

TEST_F(SetupFlowTest, CompleteTable) {
  struct Case {
    const char* name;
    std::string migration;  // cli-migration.json; empty: none
    bool skip;
    std::string error;
    std::string after;  // cli-migration.json afterwards
  } cases[] = {
      {"no state", "", false, "", "{\"status\":\"complete\",\"outcome\":\"fresh\"}\n"},
      {"pending without skip", R"({"status":"pending"})", false,
       std::string(kErrMigrationPending.text()), R"({"status":"pending"})"},
      // The command-line tool's own migration stays for it to finish; the profile is usable.
      {"pending from the command line, skipped", R"({"status":"pending","initialized":true})", true,
       "", R"({"status":"pending","initialized":true})"},
      {"pending from the desktop, skipped",
       R"({"status":"pending","initialized":true,"resume_desktop":true})", true, "",
       "{\"status\":\"complete\",\"outcome\":\"fresh\"}\n"},
      {"already imported", R"({"status":"complete","outcome":"imported"})", false, "",
       R"({"status":"complete","outcome":"imported"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::RemoveAll(profile_));
    Populate({});
    if (!c.migration.empty()) WriteText(profile_ + "/cli-migration.json", c.migration);
    auto flow = MustOpen();
    ASSERT_TRUE(flow);
    EXPECT_EQ(Message(flow->Complete(ctx_, c.skip)), c.error);
    EXPECT_EQ(ReadText(profile_ + "/cli-migration.json"), c.after);
    if (c.error.empty()) {
      EXPECT_FALSE(flow->Required());
      EXPECT_TRUE(CheckAdmission(profile_));
    }
  }
}

TEST_F(SetupFlowTest, MigrationBegunFromTheDesktopIsOwedUntilCompleted) {
  const fx::Written source = MakeSource("old");
  Populate({{"zuvi.db", "db"}});
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  ASSERT_FALSE(flow->Required());
  ASSERT_TRUE(flow->SelectSource(source.root));

  ASSERT_TRUE(flow->BeginMigration(ctx_));
  auto disk = climigration::Read(profile_);
  ASSERT_TRUE(disk);
  EXPECT_EQ(*disk, (climigration::State{.status = "pending",
                                        .outcome = "fresh",
                                        .initialized = true,
                                        .resume_desktop = true,
                                        .source = source.root}));
  EXPECT_TRUE(flow->Required());
  EXPECT_TRUE(CheckAdmission(profile_).error().Is(kErrMigrationPending));
  // Another Flow (the helper's) reads the same.
  EXPECT_TRUE(MustOpen()->Required());

  EXPECT_TRUE(flow->Complete(ctx_, false).error().Is(kErrMigrationPending));
  ASSERT_TRUE(flow->Complete(ctx_, true));
  EXPECT_FALSE(flow->Required());
  EXPECT_TRUE(CheckAdmission(profile_));
}

TEST_F(SetupFlowTest, TransitionsWaitForTheLockUntilTheContextEnds) {
  Populate({});
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  auto unlock = servicelaunch::Lock(profile_);
  ASSERT_TRUE(unlock);
  const auto before = Snapshot(profile_);
  {
    auto [ctx, cancel] = base::WithTimeout(ctx_, 50);
    EXPECT_TRUE(flow->Complete(ctx, false).error().Is(base::kDeadlineExceeded));
  }
  {
    auto [ctx, cancel] = base::WithTimeout(ctx_, 50);
    EXPECT_TRUE(flow->BeginMigration(ctx).error().Is(base::kDeadlineExceeded));
  }
  EXPECT_EQ(Snapshot(profile_), before);
  EXPECT_TRUE(flow->Required());
  (*unlock)();
  EXPECT_TRUE(flow->Complete(ctx_, false));
}

TEST_F(SetupFlowTest, RunImportsTheChosenSource) {
  const fx::Written source = MakeSource("old");
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  ASSERT_TRUE(flow->SelectSource(source.root));
  std::vector<v1migration::Progress> seen;
  v1migration::Report report;
  auto st = flow->Run(
      ctx_, Pass("correct horse"), {}, [&](const v1migration::Progress& p) { seen.push_back(p); },
      report);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(report.status, "complete");
  EXPECT_EQ(report.imported, 1);
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(climigration::Read(profile_)->outcome, "imported");
  EXPECT_FALSE(MustOpen()->Required());
  EXPECT_TRUE(CheckAdmission(profile_));
}

TEST_F(SetupFlowTest, RunReadsTheStoredKeyUnderTheDefaultService) {
  fx::Fixture f;
  f.seed = 3;
  f.passphrase = "";
  f.entries = {fx::Entry{.id = "e1", .reps = {{.mime = "text/plain", .data = fx::B("kept")}}}};
  auto source = fx::Write(f, Path("stored"));
  ASSERT_TRUE(source) << source.error().message();
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  ASSERT_TRUE(flow->SelectSource(source->root));
  std::vector<std::string> services;
  const auto store = v1migration::testing::StoreReader(*source);
  v1migration::CredentialReader reader = [&](std::string_view service, std::string_view name) {
    services.emplace_back(service);
    return store(service, name);
  };
  v1migration::Report report;
  auto st = flow->Run(ctx_, {}, reader, {}, report);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(report.status, "complete");
  ASSERT_FALSE(services.empty());
  EXPECT_EQ(services.front(), "RiraDeriDide");
}

TEST_F(SetupFlowTest, RunFailures) {
  const fx::Written source = MakeSource("old");
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  v1migration::Report report;

  // No source chosen yet.
  EXPECT_FALSE(flow->Run(ctx_, Pass("correct horse"), {}, {}, report));
  EXPECT_EQ(report.status, "failed");

  ASSERT_TRUE(flow->SelectSource(source.root));
  auto [done, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_TRUE(flow->Run(done, Pass("correct horse"), {}, {}, report).error().Is(base::kCanceled));
  EXPECT_EQ(report.status, "cancelled");

  v1migration::Report wrong;
  EXPECT_FALSE(flow->Run(ctx_, Pass("wrong"), {}, {}, wrong));
  EXPECT_EQ(wrong.status, "failed");
  EXPECT_EQ(wrong.imported, 0);
  EXPECT_TRUE(flow->Required());
}

TEST_F(SetupFlowTest, RunOnAProfileHeldByAnotherEngineIsTargetInUse) {
  const fx::Written source = MakeSource("old");
  auto flow = MustOpen();
  ASSERT_TRUE(flow);
  ASSERT_TRUE(flow->SelectSource(source.root));
  engine::Options options;
  options.data_dir = profile_;
  options.migration_mode = true;
  auto holder = engine::Engine::New(ctx_, std::move(options));
  ASSERT_TRUE(holder) << holder.error().message();

  v1migration::Report report;
  auto st = flow->Run(ctx_, Pass("correct horse"), {}, {}, report);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrMigrationTargetInUse)) << st.error().message();
  EXPECT_EQ(st.error().message(), "migration target is in use");
  EXPECT_TRUE(HeldBeforeSource(st.error()));
  EXPECT_EQ(report.status, "failed");
  EXPECT_EQ(report.imported, 0);
  EXPECT_TRUE(flow->Required());

  ASSERT_TRUE((*holder)->Close(ctx_));
  ASSERT_TRUE(flow->Run(ctx_, Pass("correct horse"), {}, {}, report));
  EXPECT_EQ(report.status, "complete");
}

}  // namespace
}  // namespace zuvi::setupflow
