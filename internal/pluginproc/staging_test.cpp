#include "internal/pluginproc/staging.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "base/encoding.h"
#include "base/fs.h"
#include "platform/host.h"

namespace zuvi::pluginproc {
namespace {

std::string Sha256Hex(const std::string& data) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), d);
  return base::EncodeHex(std::span<const uint8_t>(d, sizeof d));
}

class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("zuvi_staging_test_" + std::to_string(platform::CurrentPid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "tmp");
    std::filesystem::create_directories(root_ / "my.plugins");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = (root_ / "my.plugins" / name).string();
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  size_t StagingDirs() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "tmp")) {
      if (e.path().filename().string().starts_with("zuvi-plugin-")) ++n;
    }
    return n;
  }
  std::string Tmp() { return (root_ / "tmp").string(); }
  std::filesystem::path root_;
};

TEST_F(StagingTest, CopiesIntoAPrivateDirectoryUnderThePluginsName) {
  const std::string data = "#!/bin/sh\nexit 0\n";
  const std::string path = Write("tool.exe", data);
  std::string pin = Sha256Hex(data);
  std::transform(pin.begin(), pin.end(), pin.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  base::Result<Staged> s = StageExecutable(path, pin, "ex.tool", Tmp());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(std::filesystem::path(s->path).filename(), "zuvi-plugin-ex.tool.exe");
  base::Result<base::FileInfo> dir = base::Stat(s->dir);
  base::Result<base::FileInfo> file = base::Stat(s->path);
  ASSERT_TRUE(dir && file);
  EXPECT_EQ(dir->mode & 0777, 0700u);
  EXPECT_EQ(file->mode & 0777, 0700u);
  // The copy and the lock that keeps the directory from being taken for a stale one.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s->dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".lock", "zuvi-plugin-ex.tool.exe"}));
  std::ifstream in(s->path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);
  s->Remove();
  EXPECT_EQ(StagingDirs(), 0u);
}

TEST_F(StagingTest, RefusalsLeaveNothingBehind) {
  const std::string data = "plugin bytes";
  const std::string path = Write("tool", data);
  std::string flipped = data;
  flipped[3] ^= 1;
  const std::string other = Write("other", flipped);
  const std::string pin = Sha256Hex(data);
  struct Case {
    std::string name, path, pin, message;
  } cases[] = {
      {"63 digits", path, pin.substr(1), "pluginproc: SHA256 must be 64 hex digits"},
      {"65 digits", path, pin + "0", "pluginproc: SHA256 must be 64 hex digits"},
      {"not hex", path, std::string(64, 'g'), "pluginproc: SHA256 must be 64 hex digits"},
      {"missing file", path + ".gone", pin, "pluginproc: cannot open the plugin executable"},
      {"one bit changed", other, pin, "pluginproc: executable digest mismatch"},
  };
  for (const Case& c : cases) {
    base::Result<Staged> s = StageExecutable(c.path, c.pin, "ex.tool", Tmp());
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message(), c.message) << c.name;
    EXPECT_EQ(StagingDirs(), 0u) << c.name;
  }
}

// What a host killed while it staged or ran a plugin left behind goes at the next start; a
// directory in use, one just made, and anything that is not a staging directory stay.
TEST_F(StagingTest, StaleStagingDirectoriesAreRemoved) {
  namespace fs = std::filesystem;
  const std::string data = "#!/bin/sh\nexit 0\n";
  const std::string path = Write("tool", data);
  base::Result<Staged> in_use = StageExecutable(path, Sha256Hex(data), "ex.tool", Tmp());
  ASSERT_TRUE(in_use) << in_use.error().message();
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp / "zuvi-plugin-killedwhilecopying");
  std::ofstream(tmp / "zuvi-plugin-killedwhilecopying" / ".partial") << std::string(4096, 'x');
  fs::create_directories(tmp / "zuvi-plugin-justmade");
  fs::create_directories(tmp / "somebody-else");
  fs::create_symlink(root_ / "my.plugins", tmp / "zuvi-plugin-link");
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const char* name : {"zuvi-plugin-killedwhilecopying", "somebody-else"}) {
    fs::last_write_time(tmp / name, old);
  }
  fs::last_write_time(in_use->dir, old);

  EXPECT_EQ(RemoveStaleStaging(Tmp()), 1u);
  EXPECT_FALSE(fs::exists(tmp / "zuvi-plugin-killedwhilecopying"));
  EXPECT_TRUE(fs::exists(in_use->path));
  EXPECT_TRUE(fs::exists(tmp / "zuvi-plugin-justmade"));
  EXPECT_TRUE(fs::exists(tmp / "somebody-else"));
  EXPECT_TRUE(fs::exists(root_ / "my.plugins" / "tool"));
  // Once its holder lets it go, the directory in use goes too.
  const std::string dir = in_use->dir;
  ASSERT_TRUE(in_use->lock->Unlock());
  EXPECT_EQ(RemoveStaleStaging(Tmp()), 1u);
  EXPECT_FALSE(fs::exists(dir));
}

TEST(ExtensionTest, LastDotOfTheFinalElement) {
  EXPECT_EQ(ExtensionOf("/opt/my.plugins/tool.exe"), ".exe");
  EXPECT_EQ(ExtensionOf("C:\\my.plugins\\tool"), "");
  EXPECT_EQ(ExtensionOf("/opt/my.plugins/tool"), "");
  EXPECT_EQ(ExtensionOf("a.tar.gz"), ".gz");
}

TEST(BuildEnvTest, Table) {
  const std::vector<std::string> inherited = {"PATH=/usr/bin",
                                              "HOME=/home/u",
                                              "http_proxy=http://p:1",
                                              "HTTP_PROXY=",
                                              "TMPDIR=/var/tmp",
                                              "SSL_CERT_FILE=/etc/ca",
                                              "NOEQUALS",
                                              "=x"};
  struct Case {
    std::string name, os;
    std::vector<std::string> extra;
    std::string dir;
    std::vector<std::string> want;
  } cases[] = {
      {"linux filters inherited names",
       "linux",
       {},
       "/data/p",
       {"http_proxy=http://p:1", "TMPDIR=/var/tmp", "SSL_CERT_FILE=/etc/ca",
        "ZUVI_PLUGIN_PROTOCOL=1", "ZUVI_PLUGIN_DIR=/data/p"}},
      {"extra entries follow; empty values pass, entries without = do not",
       "linux",
       {"PATH=/bin", "EMPTY=", "BROKEN", "ZUVI_PLUGIN_PROTOCOL=2", "ZUVI_PLUGIN_DIR=/own"},
       "",
       {"http_proxy=http://p:1", "TMPDIR=/var/tmp", "SSL_CERT_FILE=/etc/ca", "PATH=/bin",
        "EMPTY=", "ZUVI_PLUGIN_PROTOCOL=1", "ZUVI_PLUGIN_DIR=/own"}},
      {"windows compares upper-cased names and adds TEMP and TMP",
       "windows",
       {"path=C:\\bin"},
       "C:\\p",
       {"http_proxy=http://p:1", "path=C:\\bin", "TEMP=C:\\t", "TMP=C:\\t",
        "ZUVI_PLUGIN_PROTOCOL=1", "ZUVI_PLUGIN_DIR=C:\\p"}},
      {"an extra TEMP suppresses both",
       "windows",
       {"Temp=D:\\t"},
       "",
       {"http_proxy=http://p:1", "Temp=D:\\t", "ZUVI_PLUGIN_PROTOCOL=1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildEnv(c.os, inherited, c.extra, c.dir, "C:\\t"), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zuvi::pluginproc
