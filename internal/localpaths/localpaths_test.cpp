#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "internal/localpaths/localpaths.h"
#include "platform/unix_socket.h"

namespace zuvi::localpaths {
namespace {

namespace fs = std::filesystem;

class LocalPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-localpaths-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = fs::canonical(tmpl);
    exe_ = tmp_ / "app" / "bin" / "duvi-rererid";
    fs::create_directories(tmp_ / "home");
    fs::create_directories(tmp_ / "app" / "bin");
    std::ofstream(tmp_ / "app" / "bin" / "duvi-rererid") << "";
    vars_["HOME"] = (tmp_ / "home").string();
    vars_["XDG_CONFIG_HOME"] = (tmp_ / "config").string();
  }
  void TearDown() override { fs::remove_all(tmp_); }

  Environment Env(bool release = true) {
    Environment e;
    e.env = [this](std::string_view name) {
      auto it = vars_.find(std::string(name));
      return it == vars_.end() ? std::string() : it->second;
    };
    e.executable_path = [this]() -> base::Result<std::string> { return exe_.string(); };
    e.working_dir = [this]() -> base::Result<std::string> { return (tmp_ / "cwd").string(); };
    e.release_build = release;
    return e;
  }

  std::string Config(std::string_view folder) { return (tmp_ / "config" / folder).string(); }

  fs::path tmp_;
  fs::path exe_;
  std::map<std::string, std::string> vars_;
};

TEST_F(LocalPathsTest, ResolutionTable) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    bool release;
    std::string want;     // the directory, when resolution succeeds
    std::string message;  // the error, otherwise
  };
  const std::string cwd = (tmp_ / "cwd").string();
  const std::vector<Case> cases = {
      {"default profile, release", {}, true, Config("zuvi"), ""},
      {"default profile, development", {}, false, Config("zuvi-development"), ""},
      {"relative ZUVI_HOME wins over ZUVI_PROFILE",
       {{"ZUVI_HOME", "rel/./x/../home"}, {"ZUVI_PROFILE", "work"}},
       true,
       cwd + "/rel/home",
       ""},
      {"absolute ZUVI_HOME cleaned", {{"ZUVI_HOME", "/a//b/c/"}}, true, "/a/b/c", ""},
      {"profile between spaces", {{"ZUVI_PROFILE", "  work \t"}}, true, Config("zuvi-work"), ""},
      {"profile in a development build",
       {{"ZUVI_PROFILE", "work"}},
       false,
       Config("zuvi-development-work"),
       ""},
      {"profile named default", {{"ZUVI_PROFILE", "default"}}, true, Config("zuvi"), ""},
      {"profile of spaces means default", {{"ZUVI_PROFILE", "   "}}, true, Config("zuvi"), ""},
      {"leading dot",
       {{"ZUVI_PROFILE", ".work"}},
       true,
       "",
       "invalid profile name \".work\" (use 1-32 letters, digits, '.', '_' or '-')"},
      {"leading hyphen",
       {{"ZUVI_PROFILE", "-work"}},
       true,
       "",
       "invalid profile name \"-work\" (use 1-32 letters, digits, '.', '_' or '-')"},
      {"two dots",
       {{"ZUVI_PROFILE", "a..b"}},
       true,
       "",
       "invalid profile name \"a..b\" (use 1-32 letters, digits, '.', '_' or '-')"},
      {"33 characters",
       {{"ZUVI_PROFILE", std::string(33, 'a')}},
       true,
       "",
       "invalid profile name \"" + std::string(33, 'a') +
           "\" (use 1-32 letters, digits, '.', '_' or '-')"},
      {"32 characters",
       {{"ZUVI_PROFILE", std::string(32, 'a')}},
       true,
       Config("zuvi-" + std::string(32, 'a')),
       ""},
      {"slash",
       {{"ZUVI_PROFILE", "a/b"}},
       true,
       "",
       "invalid profile name \"a/b\" (use 1-32 letters, digits, '.', '_' or '-')"},
      {"development in a release build",
       {{"ZUVI_PROFILE", "development"}},
       true,
       "",
       "profile name \"development\" is reserved for development builds"},
      {"development-x in a release build",
       {{"ZUVI_PROFILE", "development-x"}},
       true,
       "",
       "profile name \"development-x\" is reserved for development builds"},
      {"developments in a release build",
       {{"ZUVI_PROFILE", "developments"}},
       true,
       Config("zuvi-developments"),
       ""},
      {"development in a development build",
       {{"ZUVI_PROFILE", "development"}},
       false,
       Config("zuvi-development-development"),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> saved = vars_;
    for (const auto& [k, v] : c.vars) vars_[k] = v;
    auto dir = ResolveDir(Env(c.release));
    if (c.message.empty()) {
      ASSERT_TRUE(dir) << dir.error().message();
      EXPECT_EQ(*dir, c.want);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().message(), c.message);
    }
    vars_ = saved;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "config"));  // ResolveDir creates nothing
}

TEST_F(LocalPathsTest, ProfileNameKinds) {
  EXPECT_TRUE(ValidateProfileName("", true));
  EXPECT_TRUE(ValidateProfileName("default", true));
  EXPECT_TRUE(ValidateProfileName("a.b_c-9", true));
  EXPECT_TRUE(ValidateProfileName("work\n", true).error().Is(kErrInvalidProfileName));
  EXPECT_TRUE(ValidateProfileName("development", true).error().Is(kErrReservedProfileName));
}

TEST_F(LocalPathsTest, PortableMarker) {
  // The executable is reached through a link: the marker is looked for beside its real path.
  fs::create_directories(tmp_ / "links");
  fs::create_symlink(tmp_ / "app" / "bin" / "duvi-rererid", tmp_ / "links" / "duvi-rererid");
  exe_ = tmp_ / "links" / "duvi-rererid";
  const fs::path marker = tmp_ / "app" / "bin" / "portable.dat";

  std::ofstream(marker) << "";
  EXPECT_EQ(*ResolveDir(Env()), (tmp_ / "app" / "bin" / "data").string());
  vars_["ZUVI_PROFILE"] = "work";
  EXPECT_EQ(*ResolveDir(Env()), Config("zuvi-work"));
  vars_.erase("ZUVI_PROFILE");

  fs::remove(marker);
  fs::create_directory(marker);
  auto r = ResolveDir(Env());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "portable.dat must be a regular file");
  fs::remove(marker);

  fs::create_symlink(tmp_ / "home", marker);
  EXPECT_TRUE(ResolveDir(Env()).error().Is(kErrPortableMarker));
  fs::remove(marker);
  EXPECT_EQ(*ResolveDir(Env()), Config("zuvi"));
}

TEST_F(LocalPathsTest, DirCreatesAndCanonicalises) {
  fs::create_directories(tmp_ / "real");
  fs::create_symlink(tmp_ / "real", tmp_ / "alias");
  vars_["ZUVI_HOME"] = (tmp_ / "alias" / "profile").string();
  auto dir = Dir(Env());
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, (tmp_ / "real" / "profile").string());
  auto info = base::Stat(*dir);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->mode & 0777, 0700u);

  vars_["ZUVI_HOME"] = (tmp_ / "app" / "bin" / "duvi-rererid" / "x").string();
  EXPECT_FALSE(Dir(Env()));
}

TEST_F(LocalPathsTest, Socket) {
  vars_["ZUVI_SOCK"] = "relative/zuvi test.sock";
  vars_["ZUVI_HOME"] = (tmp_ / "profile").string();
  EXPECT_EQ(*Socket(Env()), "relative/zuvi test.sock");
  EXPECT_FALSE(fs::exists(tmp_ / "profile"));

  Environment with_explicit = Env();
  with_explicit.explicit_profile = "work";
  EXPECT_EQ(*Socket(with_explicit), Config("zuvi-work") + "/zuvi.sock");

  vars_.erase("ZUVI_SOCK");
  EXPECT_EQ(*Socket(Env()), (tmp_ / "profile" / "zuvi.sock").string());
  EXPECT_TRUE(fs::is_directory(tmp_ / "profile"));
}

TEST_F(LocalPathsTest, ExplicitProfileTakesPrecedence) {
  vars_["ZUVI_HOME"] = "/elsewhere";
  Environment e = Env();
  e.explicit_profile = "team";
  EXPECT_EQ(*ResolveDir(e), Config("zuvi-team"));
  EXPECT_EQ(ExplicitProfile(), "");
  EXPECT_EQ(ProcessEnvironment().explicit_profile, "");
}

TEST_F(LocalPathsTest, V1DataDir) {
  const std::string home = vars_["HOME"];
  struct Case {
    const char* name;
    std::map<std::string, std::string> set;  // "" removes the variable
    std::string want;                        // empty: an error
  } cases[] = {
      {"user data folder by default", {}, home + "/.local/share/app.riraderidide.desktop"},
      {"XDG_DATA_HOME", {{"XDG_DATA_HOME", "/xdg/data"}}, "/xdg/data/app.riraderidide.desktop"},
      {"relative XDG_DATA_HOME ignored",
       {{"XDG_DATA_HOME", "rel"}},
       home + "/.local/share/app.riraderidide.desktop"},
      {"LOCALAPPDATA first",
       {{"LOCALAPPDATA", "/data/local"}, {"XDG_DATA_HOME", "/xdg/data"}},
       "/data/local/app.riraderidide.desktop"},
      {"no home", {{"HOME", ""}, {"LOCALAPPDATA", "/data/local"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = vars_;
    for (const auto& [k, v] : c.set) {
      if (v.empty()) {
        vars_.erase(k);
      } else {
        vars_[k] = v;
      }
    }
    auto r = V1DataDir(Env());
    if (c.want.empty()) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    }
    vars_ = saved;
  }
}

TEST_F(LocalPathsTest, EvalSymlinks) {
  fs::create_directories(tmp_ / "real" / "sub");
  fs::create_directory_symlink(tmp_ / "real", tmp_ / "link");
  EXPECT_EQ(*EvalSymlinks((tmp_ / "link" / "sub" / ".." / "sub").string()),
            (tmp_ / "real" / "sub").string());
  EXPECT_EQ(*EvalSymlinks(""), "");

  // A socket file resolves like any other file.
  const fs::path sock = tmp_ / "real" / "zuvi.sock";
  auto listener = platform::UnixListener::Listen(sock.string());
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_EQ(*EvalSymlinks((tmp_ / "link" / "zuvi.sock").string()), sock.string());

  const std::string missing = (tmp_ / "missing").string();
  auto r = EvalSymlinks(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "evalsymlinks " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace zuvi::localpaths
