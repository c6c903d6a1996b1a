#include <gtest/gtest.h>

#include "app/desktop/internal/appupdates/appupdates.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/desktopupdate/release_test_util.h"
#include "platform/process.h"

namespace zuvi::appupdates {
namespace {

using desktopupdate::testing::TarEntry;

constexpr std::string_view kTarget = "linux-amd64";

std::string Program(std::string_view version) {
  return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + std::string(version) +
         "; exit 0; fi\nexit 2\n";
}

// A release archive of the stand-in program at version "<v>-build.<b>".
std::string Release(std::string_view v, int64_t b, std::vector<TarEntry> extra = {}) {
  std::vector<TarEntry> entries = {
      {"./", "", 0755, true},
      {"./duvi-rererid", Program(std::string(v) + "-build." + std::to_string(b)), 0755},
      {"./release-identity.json", desktopupdate::testing::IdentityJson(v, b, kTarget)},
      {"./share/readme.txt", "hello"}};
  for (TarEntry& e : extra) entries.push_back(std::move(e));
  return desktopupdate::testing::TarGz(entries);
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = base::UniqueName(::testing::TempDir() + "zuvi-install-");
    ASSERT_TRUE(base::Mkdir(dir_, 0700));
    ASSERT_TRUE(base::Mkdir(dir_ + "/stage", 0700));
    app_ = dir_ + "/zuvi";
    ASSERT_TRUE(base::Mkdir(app_, 0755));
    ASSERT_TRUE(base::AtomicReplace(app_ + "/duvi-rererid", Program("2.4.0-build.7"), 0755));
    ASSERT_TRUE(base::AtomicReplace(app_ + "/release-identity.json",
                                    desktopupdate::testing::IdentityJson("2.4.0", 7, kTarget),
                                    0644));
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  // The staged archive of bytes, as the download leaves it.
  std::unique_ptr<desktopupdate::ArchiveFile> Staged(const std::string& bytes) {
    base::Result<std::unique_ptr<desktopupdate::ArchiveFile>> f =
        desktopupdate::ArchiveFile::Create(dir_ + "/stage");
    EXPECT_TRUE(f);
    EXPECT_TRUE((*f)->file().Write(base::AsBytes(bytes)));
    EXPECT_TRUE((*f)->Seek(0, base::SeekFrom::kStart));
    return std::move(*f);
  }
  InstallRequest Request(const std::string& archive, std::string version = "2.5.0-build.9") {
    InstallRequest r;
    r.install_dir = app_;
    r.current_version = "2.4.0-build.7";
    r.version = std::move(version);
    r.target = std::string(kTarget);
    r.key = signer_.public_key();
    r.artifact = signer_.ArtifactFor(archive, "https://releases.invalid/a.tar.gz");
    return r;
  }
  // What the installed program answers to --version.
  std::string InstalledVersion() {
    platform::SpawnOptions o;
    o.argv = {app_ + "/duvi-rererid", "--version"};
    o.env = {"PATH=/usr/bin:/bin"};
    base::Result<std::unique_ptr<platform::Process>> p = platform::Spawn(o);
    if (!p) return "spawn failed: " + p.error().message();
    base::Result<std::string> out = base::ReadAll((*p)->stdout_pipe(), 4096);
    base::Result<int> code = (*p)->Wait();
    if (!out || !code || *code != 0) return "failed";
    return *out;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    if (auto e = base::ReadDir(dir_)) {
      for (const auto& d : *e) out.push_back(d.name);
    }
    return out;
  }

  std::string dir_;
  std::string app_;
  desktopupdate::testing::Signer signer_{3};
};

TEST_F(InstallTest, InstallThenRestoreLeaveAWorkingProgramEachTime) {
  ASSERT_EQ(InstalledVersion(), "2.4.0-build.7\n");
  const std::string archive = Release("2.5.0", 9);
  auto staged = Staged(archive);
  base::Status st = Install(base::Context::Background(), *staged, Request(archive));
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(InstalledVersion(), "2.5.0-build.9\n");
  base::Result<std::string> readme = base::ReadFile(app_ + "/share/readme.txt", 100);
  ASSERT_TRUE(readme);
  EXPECT_EQ(*readme, "hello");
  EXPECT_EQ(Names(), (std::vector<std::string>{"stage", "zuvi", "zuvi.previous"}));

  ASSERT_TRUE(Restore(app_));
  EXPECT_EQ(InstalledVersion(), "2.4.0-build.7\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"stage", "zuvi"}));
  base::Status again = Restore(app_);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kErrNoPrevious));

  // A second update after the restore installs cleanly again.
  auto staged2 = Staged(archive);
  ASSERT_TRUE(Install(base::Context::Background(), *staged2, Request(archive)));
  EXPECT_EQ(InstalledVersion(), "2.5.0-build.9\n");
}

TEST_F(InstallTest, RefusedArchivesInstallNothing) {
  const std::string good = Release("2.5.0", 9);
  struct Case {
    std::string name;
    std::string archive;  // what was staged
    std::function<void(InstallRequest&)> change;
    std::string error;
  } cases[] = {
      {"tampered archive",
       [&] {
         std::string t = good;
         t[t.size() / 2] ^= 1;
         return t;
       }(),
       [&](InstallRequest& r) { r.artifact = signer_.ArtifactFor(good, r.artifact.DownloadURL); },
       "update archive verification failed"},
      {"tampered manifest digest", good,
       [](InstallRequest& r) { r.artifact.SHA256 = std::string(64, '0'); },
       "update archive verification failed"},
      {"signed by another key", good,
       [&](InstallRequest& r) {
         r.artifact = desktopupdate::testing::Signer(4).ArtifactFor(good, "https://x.invalid/a");
       },
       "update archive verification failed"},
      {"older version", good, [](InstallRequest& r) { r.version = "2.3.9-build.99"; },
       "update is not newer than the installed version"},
      {"same version", good, [](InstallRequest& r) { r.version = "2.4.0-build.7"; },
       "update is not newer than the installed version"},
      {"installed version unknown", good, [](InstallRequest& r) { r.current_version = "dev"; },
       "update is not newer than the installed version"},
      {"identity of another build", good, [](InstallRequest& r) { r.version = "2.5.0-build.10"; },
       "signed update identity mismatch"},
      {"entry leaving the tree", Release("2.5.0", 9, {{"../evil", "x"}}), nullptr,
       "update archive holds an unsafe entry"},
      {"absolute entry", Release("2.5.0", 9, {{"/tmp/evil", "x"}}), nullptr,
       "update archive holds an unsafe entry"},
      // A folder the program was copied into (say a bin folder) is never swapped.
      {"directory without a release identity", good,
       [&](InstallRequest&) { ASSERT_TRUE(base::Remove(app_ + "/release-identity.json")); },
       "the program's directory is not an installed release (no release-identity.json)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto staged = Staged(c.archive);
    InstallRequest req = Request(c.archive);
    if (c.change) c.change(req);
    base::Status st = Install(base::Context::Background(), *staged, req);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(InstalledVersion(), "2.4.0-build.7\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"stage", "zuvi"}));
  }
}

}  // namespace
}  // namespace zuvi::appupdates
