// Reading the configured Lua plugins from the profile: what an installed plugin becomes, and the
// installs that are refused, each with a message naming the plugin.
#include "app/service/internal/daemon/lua_plugins.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/fs.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSpec =
    "id = \"me.tagger\"\nversion = \"1.2\"\napi_version = 1\ncapabilities = [\"processor\"]\n";

class LuaPluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-lua-plugins-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    plugin_dir_ = dir_ + "/plugins/lua/me.tagger";
    fs::create_directories(plugin_dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& path, std::string_view text) {
    ASSERT_TRUE(base::AtomicReplace(path, text));
  }
  config::Config Listing(std::vector<std::string> ids) {
    config::Config cfg = config::Default();
    cfg.plugins.lua = std::move(ids);
    return cfg;
  }

  std::string dir_;
  std::string plugin_dir_;
};

TEST_F(LuaPluginsTest, AnInstalledPluginCarriesItsDeclarationScriptAndConfiguredSettings) {
  Write(plugin_dir_ + "/spec.toml",
        std::string(kSpec) + "processor_stage = \"policy\"\nevents = [\"clipboard.captured\"]\n" +
            "script = \"tagger.lua\"\n");
  Write(plugin_dir_ + "/tagger.lua", "return {}");
  config::Config cfg = Listing({"me.tagger"});
  config::Instance inst;
  inst.on_error = "block_sync";
  inst.config = config::PluginConfig{{{"tag", base::json::Value::String("x")}}};
  cfg.plugins.instances["me.tagger"] = inst;

  auto got = ReadLuaPlugins(cfg, dir_);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  const engine::plugins::LuaPluginSpec& s = got->front();
  EXPECT_EQ(s.id, "me.tagger");
  EXPECT_EQ(s.version, "1.2");
  EXPECT_EQ(s.api_version, 1);
  EXPECT_EQ(s.capabilities, std::vector<std::string>{"processor"});
  EXPECT_EQ(s.processor_stage, "policy");
  EXPECT_EQ(s.events, std::vector<std::string>{"clipboard.captured"});
  EXPECT_EQ(s.source, "return {}");
  EXPECT_EQ(s.on_error, "block_sync");
  ASSERT_TRUE(s.config.contains("tag"));
  EXPECT_EQ(s.config.at("tag").string_value(), "x");
  EXPECT_FALSE(s.disabled);

  // Without plugins listed nothing is read, not even the directory.
  fs::remove_all(dir_ + "/plugins");
  auto none = ReadLuaPlugins(Listing({}), dir_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(LuaPluginsTest, BrokenInstallsAreRefusedNamingThePlugin) {
  const std::string outside = dir_ + "/outside.lua";
  Write(outside, "return {}");
  struct Case {
    std::string name;
    std::vector<std::string> listed;
    std::function<void()> prepare;  // on top of kSpec and main.lua
    std::string_view code;
    std::string message;
  } cases[] = {
      {"not installed",
       {"me.absent"},
       [] {},
       engine::codes::kNotFound,
       "Lua plugin me.absent is not installed (plugins/lua/me.absent is missing)"},
      {"no spec",
       {"me.tagger"},
       [&] { fs::remove(plugin_dir_ + "/spec.toml"); },
       engine::codes::kNotFound,
       "Lua plugin me.tagger is not installed (plugins/lua/me.tagger/spec.toml is missing)"},
      {"no script",
       {"me.tagger"},
       [&] { fs::remove(plugin_dir_ + "/main.lua"); },
       engine::codes::kNotFound,
       "Lua plugin me.tagger is not installed (plugins/lua/me.tagger/main.lua is missing)"},
      {"path in the ID",
       {"../../etc"},
       [] {},
       engine::codes::kInvalidArgument,
       "Lua plugin ../../etc: not a valid plugin ID"},
      {"script outside",
       {"me.tagger"},
       [&] { Write(plugin_dir_ + "/spec.toml", std::string(kSpec) + "script = \"../x.lua\"\n"); },
       engine::codes::kInvalidArgument,
       "Lua plugin me.tagger: spec.toml: script must name a file of the plugin's directory"},
      {"script links outside",
       {"me.tagger"},
       [&] {
         fs::remove(plugin_dir_ + "/main.lua");
         fs::create_symlink(outside, plugin_dir_ + "/main.lua");
       },
       engine::codes::kInvalidArgument,
       "Lua plugin me.tagger: plugins/lua/me.tagger/main.lua leads out of the plugin's directory"},
      {"directory links outside",
       {"me.tagger"},
       [&] {
         fs::remove_all(plugin_dir_);
         fs::create_directories(dir_ + "/elsewhere");
         fs::create_directory_symlink(dir_ + "/elsewhere", plugin_dir_);
       },
       engine::codes::kInvalidArgument,
       "Lua plugin me.tagger: plugins/lua/me.tagger leads out of plugins/lua"},
      {"script is a directory",
       {"me.tagger"},
       [&] {
         fs::remove(plugin_dir_ + "/main.lua");
         fs::create_directory(plugin_dir_ + "/main.lua");
       },
       engine::codes::kInvalidArgument,
       "Lua plugin me.tagger: plugins/lua/me.tagger/main.lua is not a regular file"},
      {"other ID",
       {"me.tagger"},
       [&] { Write(plugin_dir_ + "/spec.toml", "id = \"me.other\"\n"); },
       engine::codes::kInvalidArgument,
       "Lua plugin me.tagger: spec.toml: id must be the plugin's ID \"me.tagger\""},
      {"unknown key",
       {"me.tagger"},
       [&] { Write(plugin_dir_ + "/spec.toml", std::string(kSpec) + "sha = \"x\"\n"); },
       engine::codes::kInvalidArgument,
       "Lua plugin me.tagger: spec.toml: unknown key sha"},
      {"wrong type",
       {"me.tagger"},
       [&] { Write(plugin_dir_ + "/spec.toml", "id = \"me.tagger\"\ncapabilities = \"x\"\n"); },
       engine::codes::kInvalidArgument,
       "Lua plugin me.tagger: spec.toml: capabilities must be an array"},
      {"not TOML",
       {"me.tagger"},
       [&] { Write(plugin_dir_ + "/spec.toml", "id = \n"); },
       engine::codes::kInvalidArgument,
       "Lua plugin me.tagger: spec.toml: line 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ + "/plugins");
    fs::remove_all(dir_ + "/elsewhere");
    fs::create_directories(plugin_dir_);
    Write(plugin_dir_ + "/spec.toml", kSpec);
    Write(plugin_dir_ + "/main.lua", "return {}");
    c.prepare();
    auto got = ReadLuaPlugins(Listing(c.listed), dir_);
    ASSERT_FALSE(got);
    const engine::Error& e = engine::ErrorOf(got.error());
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message.substr(0, c.message.size()), c.message);
  }
}

}  // namespace
}  // namespace zuvi::daemon
