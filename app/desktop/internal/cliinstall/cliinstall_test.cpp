#include "app/desktop/internal/cliinstall/cliinstall.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/internal/cliinstall/internal.h"
#include "base/fs.h"
#include "base/io.h"
#include "platform/file_links.h"
#include "platform/process.h"

namespace zuvi::cliinstall {
namespace {

// A home directory with an application directory holding the desktop executable and the two
// bundled tools; the environment names the home and a search path of its own.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::MkdirAll(app_, 0755));
    ASSERT_TRUE(base::MkdirAll(other_bin_, 0755));
    Executable(app_ + "/duvi-rererid", "#!/bin/sh\n");
    // The tool prints its arguments, so the launchers can be run for real.
    Executable(app_ + "/zuvi", "#!/bin/sh\necho \"tool:$*\"\n");
    Executable(app_ + "/vazez", "#!/bin/sh\n");
    path_ = other_bin_ + ":/nonexistent-dir:relative/dir";
  }
  void TearDown() override { (void)base::RemoveAll(home_); }

  static void Executable(const std::string& path, std::string_view body) {
    ASSERT_TRUE(base::AtomicReplace(path, body, 0755));
  }

  Installer Make(std::string executable = {}) {
    if (executable.empty()) executable = app_ + "/duvi-rererid";
    return Installer(executable, [this](std::string_view name) -> std::string {
      if (name == "HOME") return home_;
      if (name == "PATH") return path_;
      return {};
    });
  }

  std::vector<std::string> Names() {
    std::vector<std::string> out;
    auto entries = base::ReadDir(bin_);
    EXPECT_TRUE(entries);
    if (entries) {
      for (const base::DirEntry& e : *entries) out.push_back(e.name);
    }
    return out;
  }

  // Every name in the bin directory with its content (or link target), for "nothing changed".
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> out;
    auto entries = base::ReadDir(bin_);
    if (!entries) return out;
    for (const base::DirEntry& e : *entries) {
      const std::string p = bin_ + "/" + e.name;
      if (e.type == base::FileType::kSymlink) {
        out[e.name] = "-> " + platform::ReadSymlink(p).value_or("?");
      } else {
        out[e.name] = base::ReadFile(p, 1 << 20).value_or("?");
      }
    }
    if (auto profile = base::ReadFile(profile_, 1 << 20)) out["~/.profile"] = *profile;
    return out;
  }

  static void ExpectProblem(const Outcome& o, const base::ErrorKind& kind,
                            const std::string& detail) {
    ASSERT_TRUE(o.error.has_value());
    EXPECT_TRUE(o.error->Is(kind)) << o.error->message();
    const Problem* p = ProblemOf(*o.error);
    ASSERT_NE(p, nullptr) << o.error->message();
    EXPECT_EQ(p->kind, &kind);
    EXPECT_EQ(p->Detail, detail);
  }

  std::string home_ = ::testing::TempDir() + base::UniqueName("zuvi-cliinstall-");
  std::string app_ = home_ + "/opt/app";
  std::string bin_ = home_ + "/.local/bin";
  std::string profile_ = home_ + "/.profile";
  std::string other_bin_ = home_ + "/usr-bin";
  std::string path_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(InstallerTest, InstallCreatesLauncherLinkRecordAndPathBlock) {
  ASSERT_TRUE(base::AtomicReplace(profile_, "export EDITOR=vi\n", 0640));
  Installer inst = Make();
  const Outcome before = inst.Read(ctx_);
  EXPECT_FALSE(before.error.has_value());
  EXPECT_EQ(before.status, (Status{bin_, false, false}));

  const Outcome o = inst.Install(ctx_);
  ASSERT_FALSE(o.error.has_value()) << o.error->message();
  EXPECT_EQ(o.status, (Status{bin_, true, true}));

  EXPECT_EQ(*platform::ReadSymlink(bin_ + "/.duvi-rererid"), app_);
  for (const char* name : {"zuvi", "zarnpad"}) {
    EXPECT_EQ(*base::ReadFile(bin_ + "/" + name, 4096), LauncherScript()) << name;
    EXPECT_EQ(base::Stat(bin_ + "/" + name)->mode & 0777, 0755u) << name;
  }
  auto record = base::ReadFile(bin_ + "/.zuvi-cli-install", 32768);
  ASSERT_TRUE(record);
  for (const char* name : {".duvi-rererid", "zuvi", "zarnpad"}) {
    EXPECT_NE(record->find("\"" + std::string(name) + "\":\"" +
                           *platform::FileIdentity(bin_ + "/" + name) + "\""),
              std::string::npos)
        << *record;
  }
  EXPECT_NE(record->find("\"cli\":\"" + app_ + "/zuvi\""), std::string::npos) << *record;
  EXPECT_EQ(*base::ReadFile(bin_ + "/.zuvi-cli-path", 4096), bin_);
  EXPECT_EQ(*base::ReadFile(profile_, 4096), "export EDITOR=vi\n" + internal::PathBlock(bin_));
  EXPECT_EQ(base::Stat(profile_)->mode & 0777, 0640u);  // the profile keeps its permissions

  const Outcome after = inst.Read(ctx_);
  EXPECT_FALSE(after.error.has_value());
  EXPECT_EQ(after.status, (Status{bin_, true, true}));
  // No temporary file is left behind.
  EXPECT_EQ(Names(),
            (std::vector<std::string>{".duvi-rererid", ".zuvi-cli-install", ".zuvi-cli-path",
                                      ".zuvi-cli.lock", "zarnpad", "zuvi"}));
}

TEST_F(InstallerTest, LaunchersRunTheBundledToolWithTheirArguments) {
  ASSERT_FALSE(Make().Install(ctx_).error.has_value());
  for (const char* name : {"zuvi", "zarnpad"}) {
    platform::SpawnOptions opts;
    opts.argv = {bin_ + "/" + name, "list", "two words"};
    opts.env = {"PATH=/usr/bin:/bin"};
    auto proc = platform::Spawn(opts);
    ASSERT_TRUE(proc) << proc.error().message();
    auto out = base::ReadAll((*proc)->stdout_pipe(), 4096);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "tool:list two words\n") << name;
    EXPECT_EQ(*(*proc)->Wait(), 0);
  }
}

TEST_F(InstallerTest, ReinstallChangesNothing) {
  Installer inst = Make();
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  const auto first = Snapshot();
  const Outcome again = inst.Install(ctx_);
  ASSERT_FALSE(again.error.has_value()) << again.error->message();
  EXPECT_EQ(again.status, (Status{bin_, true, true}));
  EXPECT_EQ(Snapshot(), first);
}

TEST_F(InstallerTest, ReinstallRestoresAMissingEntry) {
  Installer inst = Make();
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  ASSERT_TRUE(base::Remove(bin_ + "/zarnpad"));
  EXPECT_EQ(inst.Read(ctx_).status, (Status{bin_, true, false}));
  const Outcome o = inst.Install(ctx_);
  ASSERT_FALSE(o.error.has_value()) << o.error->message();
  EXPECT_EQ(inst.Read(ctx_).status, (Status{bin_, true, true}));
}

TEST_F(InstallerTest, ForeignFilesInTheWayAreRefusedAndNothingChanges) {
  struct Case {
    const char* name;
    std::string path;  // what is put in the way
    bool link;
  } cases[] = {
      {"script", bin_ + "/zarnpad", false},
      {"link", bin_ + "/.duvi-rererid", true},
      {"record", bin_ + "/.zuvi-cli-install", false},
      {"marker", bin_ + "/.zuvi-cli-path", false},
      {"command on PATH", other_bin_ + "/zuvi", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::RemoveAll(bin_));
    ASSERT_TRUE(base::MkdirAll(bin_, 0755));
    (void)base::Remove(other_bin_ + "/zuvi");
    ASSERT_TRUE(base::AtomicReplace(profile_, "# mine\n"));
    if (c.link) {
      ASSERT_TRUE(platform::CreateSymlink("/elsewhere", c.path));
    } else {
      ASSERT_TRUE(base::AtomicReplace(c.path, "#!/bin/sh\necho someone else\n", 0755));
    }
    const auto before = Snapshot();
    const Outcome o = Make().Install(ctx_);
    ExpectProblem(o, kErrExistingCommand, c.path);
    EXPECT_FALSE(o.status.Complete);
    auto after = Snapshot();
    after.erase(".zuvi-cli.lock");  // the lock file may have been made
    EXPECT_EQ(after, before);
  }
}

TEST_F(InstallerTest, ACopyOfALauncherIsNotTheInstallersOwn) {
  Installer inst = Make();
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  // Same bytes, another file: the recorded identity no longer matches.
  ASSERT_TRUE(base::Remove(bin_ + "/zuvi"));
  ASSERT_TRUE(base::AtomicReplace(bin_ + "/zuvi", LauncherScript(), 0755));
  ExpectProblem(inst.Read(ctx_), kErrExistingCommand, bin_ + "/zuvi");
  ExpectProblem(inst.Install(ctx_), kErrExistingCommand, bin_ + "/zuvi");
}

TEST_F(InstallerTest, NonExecutableOrDirectoryNamesOnPathAreNoCommands) {
  ASSERT_TRUE(base::AtomicReplace(other_bin_ + "/zuvi", "notes", 0644));
  ASSERT_TRUE(base::MkdirAll(other_bin_ + "/zarnpad"));
  const Outcome o = Make().Install(ctx_);
  EXPECT_FALSE(o.error.has_value()) << o.error->message();
}

TEST_F(InstallerTest, UninstallRestoresTheProfile) {
  const std::string original = "# my profile\nexport PATH=\"$HOME/go/bin:$PATH\"\n";
  ASSERT_TRUE(base::AtomicReplace(profile_, original, 0600));
  Installer inst = Make();
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  ASSERT_NE(*base::ReadFile(profile_, 4096), original);
  const Outcome o = inst.Remove(ctx_);
  ASSERT_FALSE(o.error.has_value()) << o.error->message();
  EXPECT_EQ(o.status, (Status{bin_, false, false}));
  EXPECT_EQ(*base::ReadFile(profile_, 4096), original);
  EXPECT_EQ(base::Stat(profile_)->mode & 0777, 0600u);
  for (const char* name :
       {".duvi-rererid", "zuvi", "zarnpad", ".zuvi-cli-install", ".zuvi-cli-path"}) {
    EXPECT_FALSE(base::Lstat(bin_ + "/" + name)) << name;
  }
  EXPECT_EQ(inst.Read(ctx_).status, (Status{bin_, false, false}));
}

TEST_F(InstallerTest, UninstallRemovesAProfileTheInstallerCreated) {
  Installer inst = Make();
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  EXPECT_EQ(*base::ReadFile(profile_, 4096), internal::PathBlock(bin_));
  ASSERT_FALSE(inst.Remove(ctx_).error.has_value());
  EXPECT_FALSE(base::Lstat(profile_));
}

TEST_F(InstallerTest, ProfileEditedAfterInstallKeepsTheEdits) {
  ASSERT_TRUE(base::AtomicReplace(profile_, "a=1"));  // no final newline
  Installer inst = Make();
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  auto text = *base::ReadFile(profile_, 4096);
  ASSERT_TRUE(base::AtomicReplace(profile_, text + "b=2\n"));
  ASSERT_FALSE(inst.Remove(ctx_).error.has_value());
  EXPECT_EQ(*base::ReadFile(profile_, 4096), "a=1\nb=2\n");
}

TEST_F(InstallerTest, BinDirectoryAlreadyOnPathLeavesTheProfileAlone) {
  path_ = bin_ + "/:" + path_;
  ASSERT_TRUE(base::AtomicReplace(profile_, "x\n"));
  Installer inst = Make();
  const Outcome o = inst.Install(ctx_);
  ASSERT_FALSE(o.error.has_value()) << o.error->message();
  EXPECT_EQ(o.status, (Status{bin_, true, true}));
  EXPECT_EQ(*base::ReadFile(profile_, 4096), "x\n");
  EXPECT_FALSE(base::Lstat(bin_ + "/.zuvi-cli-path"));
  EXPECT_EQ(inst.Read(ctx_).status, (Status{bin_, true, true}));
  ASSERT_FALSE(inst.Remove(ctx_).error.has_value());
  EXPECT_EQ(*base::ReadFile(profile_, 4096), "x\n");
}

TEST_F(InstallerTest, ReadIsIncompleteWhileTheBinDirectoryIsOffPath) {
  Installer inst = Make();
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  // The user took the block out of the profile by hand.
  ASSERT_TRUE(base::AtomicReplace(profile_, "# emptied\n"));
  EXPECT_EQ(inst.Read(ctx_).status, (Status{bin_, true, false}));
  // Installing again puts it back, once.
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  EXPECT_EQ(*base::ReadFile(profile_, 4096), "# emptied\n" + internal::PathBlock(bin_));
  EXPECT_EQ(inst.Read(ctx_).status, (Status{bin_, true, true}));
}

TEST_F(InstallerTest, ConcurrentInstallsWaitForEachOther) {
  // Under the lock the later one finds the earlier one's entries registered and adds nothing.
  Installer inst = Make();
  Outcome a, b;
  std::thread other([&] { a = inst.Install(ctx_); });
  b = inst.Install(ctx_);
  other.join();
  EXPECT_FALSE(a.error.has_value()) << a.error->message();
  EXPECT_FALSE(b.error.has_value()) << b.error->message();
  EXPECT_EQ(inst.Read(ctx_).status, (Status{bin_, true, true}));
  EXPECT_EQ(*base::ReadFile(profile_, 4096), internal::PathBlock(bin_));
}

TEST_F(InstallerTest, FailedInstallRollsBack) {
  // The profile cannot be written (it is a directory): everything made so far is undone.
  ASSERT_TRUE(base::MkdirAll(profile_));
  const Outcome o = Make().Install(ctx_);
  ASSERT_TRUE(o.error.has_value());
  EXPECT_FALSE(o.status.Complete);
  EXPECT_EQ(Names(), (std::vector<std::string>{".zuvi-cli.lock"}));
}

TEST_F(InstallerTest, RemoveLeavesForeignFilesAloneAndReportsThem) {
  Installer inst = Make();
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  ASSERT_TRUE(base::Remove(bin_ + "/zarnpad"));
  ASSERT_TRUE(base::AtomicReplace(bin_ + "/zarnpad", "user's own", 0755));
  const Outcome o = inst.Remove(ctx_);
  ExpectProblem(o, kErrExistingCommand, bin_ + "/zarnpad");
  EXPECT_EQ(o.status, (Status{bin_, false, false}));
  EXPECT_EQ(*base::ReadFile(bin_ + "/zarnpad", 4096), "user's own");
  EXPECT_FALSE(base::Lstat(bin_ + "/zuvi"));
  EXPECT_FALSE(base::Lstat(bin_ + "/.duvi-rererid"));
  EXPECT_FALSE(base::Lstat(bin_ + "/.zuvi-cli-install"));
}

TEST_F(InstallerTest, RemoveWithoutBinDirectoryOrRecord) {
  Installer inst = Make();
  Outcome o = inst.Remove(ctx_);
  EXPECT_FALSE(o.error.has_value());
  EXPECT_EQ(o.status, (Status{bin_, false, false}));
  EXPECT_FALSE(base::Lstat(bin_));
  // Without a record nothing is removed, not even a file that looks like a launcher.
  ASSERT_TRUE(base::MkdirAll(bin_));
  ASSERT_TRUE(base::AtomicReplace(bin_ + "/zuvi", LauncherScript(), 0755));
  o = inst.Remove(ctx_);
  ExpectProblem(o, kErrExistingCommand, bin_ + "/zuvi");
  EXPECT_TRUE(base::Lstat(bin_ + "/zuvi"));
}

TEST_F(InstallerTest, DamagedRecordIsNotTheInstallers) {
  ASSERT_TRUE(base::MkdirAll(bin_));
  for (std::string text :
       {std::string("{not json"), std::string("{\"cli\":\"/other/zuvi\",\"entries\":{}}"),
        "{\"cli\":\"" + app_ + "/zuvi\"}"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(base::AtomicReplace(bin_ + "/.zuvi-cli-install", text));
    const Outcome o = Make().Read(ctx_);
    ExpectProblem(o, kErrExistingCommand, bin_ + "/.zuvi-cli-install");
    EXPECT_TRUE(o.status.Installed);
  }
}

TEST_F(InstallerTest, MissingBundledToolIsReported) {
  ASSERT_TRUE(base::Remove(app_ + "/vazez"));
  Outcome o = Make().Install(ctx_);
  ExpectProblem(o, kErrBundleUnavailable, app_ + "/vazez");
  EXPECT_FALSE(base::Lstat(bin_));
  o = Make(home_ + "/missing/duvi-rererid").Read(ctx_);
  ASSERT_TRUE(o.error.has_value());
  EXPECT_TRUE(o.error->Is(kErrBundleUnavailable));
  EXPECT_EQ(ProblemOf(*o.error), nullptr);
  EXPECT_EQ(o.status.Bin, bin_);
}

TEST_F(InstallerTest, RemoveWorksWithoutTheBundle) {
  Installer inst = Make();
  ASSERT_FALSE(inst.Install(ctx_).error.has_value());
  ASSERT_TRUE(base::Remove(app_ + "/zuvi"));
  // The link now leads to a directory without the tool; its target is unchanged, so it is ours.
  const Outcome o = inst.Remove(ctx_);
  EXPECT_FALSE(o.error.has_value()) << o.error->message();
  EXPECT_FALSE(base::Lstat(bin_ + "/.duvi-rererid"));
}

TEST_F(InstallerTest, VersionedLayoutLinksThroughCurrent) {
  const std::string versions = home_ + "/versions";
  ASSERT_TRUE(base::MkdirAll(versions + "/1.2.0", 0755));
  for (const char* name : {"duvi-rererid", "zuvi", "vazez"}) {
    Executable(versions + "/1.2.0/" + name, "#!/bin/sh\n");
  }
  ASSERT_TRUE(base::AtomicReplace(versions + "/1.2.0/install.json", "{}"));
  ASSERT_TRUE(platform::CreateSymlink("1.2.0", versions + "/current"));
  const Outcome o = Make(versions + "/current/duvi-rererid").Install(ctx_);
  ASSERT_FALSE(o.error.has_value()) << o.error->message();
  EXPECT_EQ(*platform::ReadSymlink(bin_ + "/.duvi-rererid"), versions + "/current");
}

TEST_F(InstallerTest, EndedContextIsReturnedFirst) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  Installer inst = Make();
  for (const Outcome& o : {inst.Read(ctx), inst.Install(ctx), inst.Remove(ctx)}) {
    ASSERT_TRUE(o.error.has_value());
    EXPECT_TRUE(o.error->Is(base::kCanceled));
  }
  EXPECT_FALSE(base::Lstat(bin_));
}

TEST_F(InstallerTest, UnknownHome) {
  Installer inst("/x", [](std::string_view) { return std::string(); });
  const Outcome o = inst.Read(ctx_);
  ASSERT_TRUE(o.error.has_value());
  EXPECT_EQ(o.status, Status{});
}

TEST(PathBlockTest, QuotesTheDirectory) {
  EXPECT_EQ(internal::PathBlock("/home/a'b/.local/bin"),
            "# >>> zuvi command-line tools >>>\n"
            "export PATH='/home/a'\\''b/.local/bin':\"$PATH\"\n"
            "# <<< zuvi command-line tools <<<\n");
}

}  // namespace
}  // namespace zuvi::cliinstall
