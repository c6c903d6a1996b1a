#include "platform/paths.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>

#include "base/fs.h"

namespace zuvi::platform {
namespace {

EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(PathsTest, XdgDirectoriesFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string config;  // "" means an error
    std::string data;
    std::string state;
    std::string runtime;
  } cases[] = {
      {{{"HOME", "/home/u"}},
       "/home/u/.config",
       "/home/u/.local/share",
       "/home/u/.local/state",
       ""},
      {{{"HOME", "/home/u/"}},
       "/home/u/.config",
       "/home/u/.local/share",
       "/home/u/.local/state",
       ""},
      {{{"HOME", "/home/u"},
        {"XDG_CONFIG_HOME", "/cfg"},
        {"XDG_DATA_HOME", "/data"},
        {"XDG_STATE_HOME", "/state"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       "/cfg",
       "/data",
       "/state",
       "/run/user/1000"},
      // Relative values are ignored in favour of the home defaults.
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_RUNTIME_DIR", "run"}},
       "/home/u/.config",
       "/home/u/.local/share",
       "/home/u/.local/state",
       ""},
      {{{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg", "", "", ""},
      {{}, "", "", "", ""},
      {{{"HOME", "relative"}}, "", "", "", ""},
  };
  for (const Case& c : cases) {
    EnvLookup env = FakeEnv(c.env);
    auto check = [](const base::Result<std::string>& got, const std::string& want) {
      if (want.empty()) {
        EXPECT_FALSE(got) << *got;
      } else {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, want);
      }
    };
    check(UserConfigDir(env), c.config);
    check(UserDataDir(env), c.data);
    check(UserStateDir(env), c.state);
    check(RuntimeDir(env), c.runtime);
  }
  EXPECT_EQ(UserConfigDir(FakeEnv({})).error().message(),
            "neither $XDG_CONFIG_HOME nor $HOME is an absolute path");
  EXPECT_EQ(*UserHomeDir(FakeEnv({{"HOME", "/h"}})), "/h");
  EXPECT_FALSE(UserHomeDir(FakeEnv({})));
}

TEST(PathsTest, DownloadFolderFromTheEnvironmentOrTheUsersFolderList) {
  char tmpl[] = "/tmp/zuvi-paths-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string cfg = tmpl;
  auto list = [&](const std::string& text) {
    ASSERT_TRUE(base::AtomicReplace(cfg + "/user-dirs.dirs", text));
  };
  struct Case {
    std::string list;  // user-dirs.dirs; "" for none
    std::map<std::string, std::string> env;
    std::string want;  // "" means an error
  } cases[] = {
      {"", {{"HOME", "/home/u/"}, {"XDG_CONFIG_HOME", cfg}}, "/home/u/Downloads"},
      {"", {{"HOME", "/home/u"}, {"XDG_DOWNLOAD_DIR", "/dl"}}, "/dl"},
      {"# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", cfg}},
       "/home/u/下载"},
      {"XDG_DOWNLOAD_DIR=\"/srv/in\"\n",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", cfg}},
       "/srv/in"},
      // A relative entry or environment value is ignored.
      {"XDG_DOWNLOAD_DIR=\"in\"\n",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", cfg}, {"XDG_DOWNLOAD_DIR", "dl"}},
       "/home/u/Downloads"},
      {"", {{"XDG_CONFIG_HOME", cfg}}, ""},
  };
  for (const Case& c : cases) {
    (void)base::Remove(cfg + "/user-dirs.dirs");
    if (!c.list.empty()) list(c.list);
    base::Result<std::string> got = UserDownloadDir(FakeEnv(c.env));
    if (c.want.empty()) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want) << c.list;
    }
  }
  (void)base::RemoveAll(cfg);
}

TEST(PathsTest, ExecutablePathIsCanonical) {
  base::Result<std::string> exe = ExecutablePath();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_EQ(*exe, *base::Canonical("/proc/self/exe"));
  EXPECT_TRUE(exe->ends_with("/zuvi_platform_test")) << *exe;
}

}  // namespace
}  // namespace zuvi::platform
