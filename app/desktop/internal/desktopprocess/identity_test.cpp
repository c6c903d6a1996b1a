#include "app/desktop/internal/desktopprocess/identity.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "base/clock.h"
#include "base/fs.h"
#include "platform/host.h"

namespace zuvi::desktopprocess {
namespace {

namespace fs = std::filesystem;

// Writes other bytes over path in place and puts its modification time back; returns once its
// status change time has moved (past the file system's timestamp granularity).
void RewriteKeepingTime(const std::string& path, std::string_view bytes) {
  const auto mtime = fs::last_write_time(path);
  const int64_t ctime = base::Stat(path).value().ctime_ns;
  {
    auto f = base::File::Open(path, base::OpenMode::kWrite | base::OpenMode::kTruncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write(base::AsBytes(bytes)));
    ASSERT_TRUE(f->Close());
  }
  fs::last_write_time(path, mtime);
  while (base::Stat(path).value().ctime_ns == ctime) fs::permissions(path, fs::perms::owner_all);
}

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-ident-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string dir_;
};

TEST_F(IdentityTest, RolesAreExactNames) {
  for (const char* bad : {"tray", "Helper", "", "gui "}) {
    auto id = Identity(dir_, bad);
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error().message(), "invalid desktop role");
  }
  auto id = Identity(dir_, "quick-panel");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(id->pid, platform::CurrentPid());
  EXPECT_EQ(id->profile, base::Canonical(dir_).value());
  EXPECT_EQ(id->binary_sha256.size(), 64u);
  EXPECT_TRUE(id->started_at.ends_with("Z"));
  EXPECT_EQ(DecodeInfo(EncodeInfo(*id)).value(), *id);
}

TEST_F(IdentityTest, SameIdentityIgnoresProcessAndTimeButNotProfileCase) {
  Info a{"gui", 1, "2026-01-01T00:00:00Z", "/home/u/zuvi", "/opt/z/duvi-rererid", "ab"};
  Info b = a;
  b.pid = 2;
  b.started_at = "2026-02-02T00:00:00.5Z";
  EXPECT_TRUE(SameIdentity(a, b));
  b.profile = "/home/u/Zuvi";
  EXPECT_FALSE(SameIdentity(a, b));
  b = a;
  b.binary_sha256 = "cd";
  EXPECT_FALSE(SameIdentity(a, b));
  b = a;
  b.role = "stack";
  EXPECT_FALSE(SameIdentity(a, b));
}

TEST_F(IdentityTest, TimesAreRfc3339WithoutTrailingZeros) {
  EXPECT_EQ(FormatTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatTime(1'700'000'000'500'000'000), "2023-11-14T22:13:20.5Z");
  EXPECT_EQ(FormatTime(1'700'000'000'000'000'001), "2023-11-14T22:13:20.000000001Z");
}

TEST_F(IdentityTest, TheExecutableCacheNoticesChangedContentOnly) {
  const std::string exe = dir_ + "/duvi-rererid";
  ASSERT_TRUE(base::AtomicReplace(exe, "build one"));
  ExecutableCache cache(exe);
  auto first = cache.Check();
  ASSERT_TRUE(first) << first.error().message();
  // Touched: the stamp changes, the content does not.
  fs::last_write_time(exe, fs::last_write_time(exe) + std::chrono::seconds(5));
  EXPECT_TRUE(cache.Check());
  // Overwritten in place with other content.
  {
    auto f = base::File::Open(exe, base::OpenMode::kWrite | base::OpenMode::kTruncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write(base::AsBytes("build two")));
  }
  auto changed = cache.Check();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "desktop executable changed; restart the application");
}

// A digest kept beside the profile serves a later process only for the same file unchanged: the
// same path, inode, size, modification and status change times.
TEST_F(IdentityTest, AKeptDigestServesOnlyTheSameFileUnchanged) {
  const std::string exe = dir_ + "/duvi-rererid";
  const std::string digest = dir_ + "/kept.sha256";
  // Later than every change this test makes by more than the settling time.
  base::ManualClock later(base::RealClock().Now() + 60'000);
  auto hash_of = [&](const base::Clock& clock) -> std::string {
    ExecutableCache cache(exe, clock);
    cache.KeepDigestIn(digest);
    auto got = cache.Check();
    EXPECT_TRUE(got) << got.error().message();
    EXPECT_FALSE(cache.KeepError());
    return got ? got->second : std::string();
  };
  ASSERT_TRUE(base::AtomicReplace(exe, "build one"));
  const std::string one = FileHash(exe).value();
  EXPECT_EQ(hash_of(later), one);
  auto kept = base::ReadFile(digest, 4096);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->starts_with(one + " ")) << *kept;

  // What is kept is what a later process takes, without reading the executable.
  const std::string forged = std::string(64, 'f') + kept->substr(64);
  ASSERT_TRUE(base::AtomicReplace(digest, forged));
  EXPECT_EQ(hash_of(later), std::string(64, 'f'));

  // Other bytes of the same size written in place, the modification time put back: the status
  // change time moves (waited for past the file system's timestamp granularity), so the file
  // is read again.
  RewriteKeepingTime(exe, "build two");
  const std::string two = FileHash(exe).value();
  ASSERT_NE(two, one);
  EXPECT_EQ(hash_of(later), two);

  // Another build put at the same path (a new inode) is read too.
  ASSERT_TRUE(base::AtomicReplace(exe, "build one"));
  EXPECT_EQ(hash_of(later), one);

  // A file changed within the settling time is hashed but not kept: a change in the same
  // timestamp tick would leave its stamp as it was.
  ASSERT_TRUE(base::AtomicReplace(digest, forged));
  EXPECT_EQ(hash_of(base::RealClock()), one);
  EXPECT_EQ(base::ReadFile(digest, 4096).value(), forged);
}

// A peer at the expected path is trusted only while the file there is the build whose digest
// the identity names: the digest this process found for its own executable stands in for reading
// the file only while the file's stamp is unchanged.
TEST_F(IdentityTest, APeerIsTrustedOnlyWhileItsExecutableIsTheExpectedBuild) {
  // Later than every change this test makes by more than the settling time.
  base::ManualClock later(base::RealClock().Now() + 60'000);
  struct Case {
    const char* name;
    std::function<void(const std::string& exe)> change;
    bool trusted;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, true},
      {"touched, the same bytes",
       [](const std::string& exe) {
         fs::last_write_time(exe, fs::last_write_time(exe) + std::chrono::seconds(5));
       },
       true},
      {"other bytes of the same size, the modification time put back",
       [](const std::string& exe) { RewriteKeepingTime(exe, "build two"); }, false},
      {"another build of the same size put at the same path",
       [](const std::string& exe) { ASSERT_TRUE(base::AtomicReplace(exe, "build two")); }, false},
      {"the same build put at the same path again",
       [](const std::string& exe) { ASSERT_TRUE(base::AtomicReplace(exe, "build one")); }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = dir_ + "/" + std::to_string(n++);
    ASSERT_TRUE(base::MkdirAll(dir));
    const std::string exe = dir + "/duvi-rererid";
    ASSERT_TRUE(base::AtomicReplace(exe, "build one"));
    ExecutableCache self(exe, later);
    self.KeepDigestIn(dir + "/kept.sha256");
    auto found = self.Check();
    ASSERT_TRUE(found) << found.error().message();
    Info expected{"gui", 1, "2026-01-01T00:00:00Z", dir, found->first, found->second};
    ASSERT_EQ(VerifyPeerExe({exe, 7}, true, expected, self).value(), 7);
    c.change(exe);
    auto serving = VerifyPeerExe({exe, 7}, true, expected, self);
    auto calling = VerifyPeerExe({exe, 7}, false, expected, self);
    if (c.trusted) {
      EXPECT_EQ(serving.value_or(0), 7);
      EXPECT_EQ(calling.value_or(0), 7);
      continue;
    }
    ASSERT_FALSE(serving);
    EXPECT_EQ(serving.error().message(), "desktop IPC peer build mismatch");
    ASSERT_FALSE(calling);
    EXPECT_TRUE(calling.error().Is(kErrPreviousBuild));
  }
}

TEST_F(IdentityTest, ReplacedExecutablesAreRecognised) {
  const std::string exe = dir_ + "/duvi-rererid";
  ASSERT_TRUE(base::AtomicReplace(exe, "x"));
  ASSERT_TRUE(base::MkdirAll(dir_ + "/other"));
  struct Case {
    std::string peer;
    bool replaced;
  } cases[] = {
      {dir_ + "/.duvi-rererid.old-42", true},
      {dir_ + "/.duvi-rererid.old-4a", false},
      {dir_ + "/.duvi-rererid.old-", false},
      {dir_ + "/other/.duvi-rererid.old-42", false},
      {exe + " (deleted)", true},
      {dir_ + "/zuvi (deleted)", false},
      {exe, false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsReplacedExecutable(c.peer, exe), c.replaced) << c.peer;
  EXPECT_TRUE(IsMovedAsideName(".duvi-rererid.exe.old-1712", "duvi-rererid.exe"));
  EXPECT_FALSE(IsMovedAsideName(".duvi-rererid.exe.old-", "duvi-rererid.exe"));
  EXPECT_TRUE(MacOSBundleOldExecutable("/Apps/.Zuvi.app.update-1/old/Contents/MacOS/zuvi",
                                       "/Apps/Zuvi.app/Contents/MacOS/zuvi"));
  EXPECT_FALSE(MacOSBundleOldExecutable("/Apps/.Zuvi.app.update-/old/Contents/MacOS/zuvi",
                                        "/Apps/Zuvi.app/Contents/MacOS/zuvi"));
  EXPECT_FALSE(MacOSBundleOldExecutable("/Else/.Zuvi.app.update-1/old/Contents/MacOS/zuvi",
                                        "/Apps/Zuvi.app/Contents/MacOS/zuvi"));
}

TEST_F(IdentityTest, PeerChecksTellAReplacedBuildFromAForeignProgram) {
  auto self = Identity(dir_, "gui");
  ASSERT_TRUE(self);
  const std::string moved = fs::path(self->binary_path).parent_path().string() + "/." +
                            fs::path(self->binary_path).filename().string() + ".old-7";
  // The calling side may retire a replaced build; the serving side only refuses.
  auto calling = VerifyPeerExe({self->binary_path + " (deleted)", 7}, false, *self);
  ASSERT_FALSE(calling);
  EXPECT_TRUE(calling.error().Is(kErrPreviousBuild));
  EXPECT_EQ(calling.error().message(),
            "desktop role belongs to a previous build: desktop IPC peer executable replaced");
  auto serving = VerifyPeerExe({moved, 7}, true, *self);
  ASSERT_FALSE(serving);
  EXPECT_EQ(serving.error().message(), "desktop IPC peer executable mismatch");
  // Same path, other content.
  Info other = *self;
  other.binary_sha256 = std::string(64, '0');
  auto build = VerifyPeerExe({self->binary_path, 7}, false, other);
  ASSERT_FALSE(build);
  EXPECT_TRUE(build.error().Is(kErrPreviousBuild));
  EXPECT_EQ(build.error().message(),
            "desktop role belongs to a previous build: desktop IPC peer build mismatch");
  auto build_serving = VerifyPeerExe({self->binary_path, 7}, true, other);
  ASSERT_FALSE(build_serving);
  EXPECT_EQ(build_serving.error().message(), "desktop IPC peer build mismatch");
  EXPECT_EQ(VerifyPeerExe({self->binary_path, 7}, true, *self).value(), 7);
}

TEST_F(IdentityTest, TheRuntimeDirectoryIsPrivateAndNeverALink) {
  auto rt = RuntimeDir(dir_);
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_EQ(base::Lstat(*rt)->mode & 0777, 0700u);
  fs::permissions(*rt, fs::perms::owner_all | fs::perms::group_read);
  ASSERT_TRUE(RuntimeDir(dir_));
  EXPECT_EQ(base::Lstat(*rt)->mode & 0777, 0700u);
  ASSERT_TRUE(base::RemoveAll(*rt));
  ASSERT_TRUE(base::MkdirAll(dir_ + "/real"));
  fs::create_directory_symlink(dir_ + "/real", *rt);
  for (const char* role : {"gui", "helper"}) {
    auto linked = Identity(dir_, role);
    ASSERT_TRUE(linked);
    auto r = RuntimeDir(linked->profile);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "desktop runtime directory must not be a symlink");
    auto probe = Probe(base::Context::Background(), dir_, role);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().message(), "desktop runtime directory must not be a symlink");
  }
  fs::remove(*rt);
  ASSERT_TRUE(base::AtomicReplace(*rt, "file"));
  EXPECT_FALSE(RuntimeDir(dir_));
}

TEST_F(IdentityTest, EndpointsNameTheProfileAndRole) {
  const std::string a = Endpoint("/home/u/.local/state/zuvi/desktop-runtime", "gui");
  const std::string b = Endpoint("/home/u/.local/state/zuvi/desktop-runtime/", "gui");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Endpoint("/home/u/.local/state/Zuvi/desktop-runtime", "gui"));
  const std::string name = fs::path(a).filename().string();
  EXPECT_EQ(name.size(), std::string("duvi-rererid-").size() + 32 + std::string("-gui").size());
  EXPECT_TRUE(name.starts_with("duvi-rererid-"));
  EXPECT_TRUE(name.ends_with("-gui"));
}

}  // namespace
}  // namespace zuvi::desktopprocess
