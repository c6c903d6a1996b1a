// Installing plugins over the socket from a directory on this computer: a Lua plugin (configured,
// running after the next start) and the test plugin executable (running at once, stopped and
// started live, running again after a restart), with a "plugins" event for each change; uninstall;
// the refusals, which leave the profile and the configuration as they were; and the settings
// of installed plugins that ship a schema: checked against it, saved in the configuration, taken
// at once by a running Lua plugin and at the next start by a process plugin.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/service/internal/daemon/installed_plugins.h"
#include "app/service/internal/daemon/service_test_util.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "engine/plugins/test_util.h"
#include "internal/localapi/errors.h"
#include "plugin/plugin_json.h"

namespace zuvi::daemon {
namespace {

namespace fs = std::filesystem;

std::string Sha256Hex(const std::string& bytes) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return base::EncodeHex(std::span<const uint8_t>(digest));
}

// Read in one go: the test plugin's sanitized executable is tens of megabytes, which a stream
// iterator took seconds to read a character at a time.
std::string ReadAllOf(const std::string& path) {
  return base::ReadFile(path, size_t{1} << 30).value_or(std::string());
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

constexpr std::string_view kLuaScript =
    "local P = {id='me.tagger', version='1', api_version=1, capabilities={'processor'}}\n"
    "function P.process(c) c:add_tag('installed') end\n"
    "return P\n";
// The tagger with its tag from the settings; the tag "bad" is refused by its init.
constexpr std::string_view kConfiguredLuaScript =
    "local P = {id='me.tagger', version='1', api_version=1, capabilities={'processor'}}\n"
    "local tag = 'none'\n"
    "local token = nil\n"
    "function P.init(h, cfg)\n"
    "  tag = cfg.tag or 'none'; token = cfg.token\n"
    "  if tag == 'bad' then error('no') end\n"
    "end\n"
    "function P.process(c) c:add_tag(tag); if token then c:add_tag('token-' .. token) end end\n"
    "return P\n";
constexpr std::string_view kSettingsSchema =
    R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
    R"("type":"object","additionalProperties":false,"required":["tag"],"properties":{)"
    R"("tag":{"type":"string","minLength":1},"limit":{"type":"integer","maximum":10},)"
    R"("token":{"type":"string","writeOnly":true}}})";
constexpr std::string_view kLuaSpec =
    "id = \"me.tagger\"\nversion = \"1\"\napi_version = 1\ncapabilities = [\"processor\"]\n";

class PluginInstallTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (HasFatalFailure()) return;
    events_ = svc_->events().Subscribe();
  }

  // A Lua plugin's directory: spec.toml and main.lua.
  std::string LuaSource(std::string_view script = kLuaScript) {
    const std::string src = dir_ + "/src/lua";
    fs::create_directories(src);
    WriteFile(src + "/spec.toml", kLuaSpec);
    WriteFile(src + "/main.lua", script);
    return src;
  }

  // The test plugin executable as the action plugin "test.shout" (or with other capabilities and
  // further scenario members): the executable, its scenario and the manifest naming both. *pin
  // receives the executable's SHA-256.
  std::string ProcessSource(std::string* pin, std::string_view settings_schema = {},
                            std::vector<std::string> capabilities = {"action"},
                            std::string_view scenario_members = {}) {
    const char* bin = std::getenv("ZUVI_BIN_DIR");
    if (bin == nullptr) return {};
    const std::string src = dir_ + "/src/process";
    fs::create_directories(src);
    fs::copy_file(std::string(bin) + "/zuvi_testplugin", src + "/zuvi_testplugin");
    fs::permissions(src + "/zuvi_testplugin", fs::perms::owner_all);
    *pin = Sha256Hex(ReadAllOf(src + "/zuvi_testplugin"));
    plugin::Spec declared = engine::plugins::testing::SpecOf("test.shout", std::move(capabilities));
    if (!settings_schema.empty()) {
      WriteFile(src + "/settings.schema.json", settings_schema);
      declared.settings_sha256 = Sha256Hex(std::string(settings_schema));
    }
    auto spec = base::json::Marshal(declared);
    EXPECT_TRUE(spec);
    WriteFile(src + "/scenario.json", "{\"spec\":" + *spec + std::string(scenario_members) + "}");
    WriteFile(src + "/plugin.json",
              "{\"executable\":\"zuvi_testplugin\",\"args\":[\"scenario.json\"]"
              ",\"spec\":" +
                  *spec + "}");
    return src;
  }

  api::Reply<api::PluginInfo> Install(const std::string& repository, const std::string& ref,
                                      bool enable = true) {
    api::PluginInstallRequest req;
    req.repository = repository;
    req.ref = ref;
    req.enable = enable;
    return client_.InstallPlugin(ctx_, req);
  }

  const api::PluginInfo* Listed(std::string_view id) {
    listed_ = client_.Plugins(ctx_);
    if (!listed_.ok()) return nullptr;
    for (const api::PluginInfo& p : *listed_) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }

  std::vector<std::string> PluginEvents() {
    std::vector<std::string> out;
    for (const api::Event& e : events_->Take()) {
      if (e.kind == "plugins") out.push_back(e.info);
    }
    return out;
  }

  std::string Home() const { return dir_ + "/home"; }

  // The stored settings of id in the configuration, as compact JSON ("" when there are none).
  std::string StoredSettings(const std::string& id) {
    const config::Config cfg = svc_->config().Current();
    auto it = cfg.plugins.instances.find(id);
    if (it == cfg.plugins.instances.end() || !it->second.config) return "";
    std::vector<base::json::Value::Member> members;
    for (const auto& [k, v] : it->second.config->values) members.push_back({k, v});
    return base::json::Value::Object(std::move(members)).ToJson();
  }

  // The stored settings of id as its plugin is given them, secrets opened.
  std::string RevealedSettings(const std::string& id) {
    const config::Config cfg = svc_->config().Current();
    auto it = cfg.plugins.instances.find(id);
    if (it == cfg.plugins.instances.end() || !it->second.config) return "";
    std::vector<base::json::Value::Member> members;
    for (const auto& [k, v] : svc_->secrets().Reveal(id, it->second.config->values)) {
      members.push_back({k, v});
    }
    return base::json::Value::Object(std::move(members)).ToJson();
  }

  // Asserts that the configuration, in memory and in the file, keeps the token of id only sealed.
  void ExpectTokenSealed(const std::string& id, std::string_view clear) {
    const config::Config cfg = svc_->config().Current();
    auto it = cfg.plugins.instances.find(id);
    ASSERT_TRUE(it != cfg.plugins.instances.end() && it->second.config);
    const base::json::Value& token = it->second.config->values.at("token");
    ASSERT_EQ(token.kind(), base::json::Value::Kind::kString);
    EXPECT_TRUE(token.string_value().starts_with("zuvi-sealed:v1:")) << token.string_value();
    EXPECT_EQ(ReadAllOf(Home() + "/config.toml").find(clear), std::string::npos);
    EXPECT_EQ(StoredSettings(id).find(clear), std::string::npos);
  }

  // The tags the running plugins give a new local copy of text.
  std::vector<std::string> TagsOfACopy(const std::string& request_id,
                                       std::string_view text = "hi") {
    api::SubmitInput in;
    in.request_id = request_id;
    in.local_only = true;
    clip::Part part;
    part.format = "text/plain";
    part.data.assign(text.begin(), text.end());
    in.snapshot.parts.push_back(std::move(part));
    auto committed = client_.Submit(ctx_, in);
    EXPECT_TRUE(committed.ok()) << committed.error().message();
    if (!committed.ok()) return {};
    auto item = client_.GetHistory(ctx_, committed->history_id);
    EXPECT_TRUE(item.ok()) << item.error().message();
    return item.ok() ? item->tags : std::vector<std::string>{};
  }

  static bool Has(const std::vector<std::string>& tags, std::string_view tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
  }

  std::shared_ptr<EventFeed::Reader> events_;
  api::Reply<std::vector<api::PluginInfo>> listed_;
};

TEST_F(PluginInstallTest, ALuaPluginIsInstalledConfiguredAndRunsAfterTheNextStart) {
  const std::string src = LuaSource();
  auto made = Install(src, Sha256Hex(std::string(kLuaScript)));
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->id, "me.tagger");
  EXPECT_EQ(made->kind, "lua");
  EXPECT_EQ(made->source, "local");
  EXPECT_EQ(made->repository, src);
  EXPECT_FALSE(made->live_start) << "a Lua plugin takes effect at the next start";
  EXPECT_EQ(made->version, "1");
  EXPECT_TRUE(made->configured_enabled);
  EXPECT_TRUE(made->running_version.empty());
  EXPECT_TRUE(made->restart_required);
  EXPECT_EQ(PluginEvents(), std::vector<std::string>{"me.tagger"});
  EXPECT_EQ(ReadAllOf(Home() + "/plugins/lua/me.tagger/main.lua"), kLuaScript);
  EXPECT_EQ(svc_->config().Current().plugins.lua, std::vector<std::string>{"me.tagger"});

  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  Reopen();
  const api::PluginInfo* after = Listed("me.tagger");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->running_version, "1");
  EXPECT_FALSE(after->restart_required);
}

TEST_F(PluginInstallTest, TheTestPluginExecutableRunsAtOnceAndStartsAndStopsLive) {
  std::string pin;
  const std::string src = ProcessSource(&pin);
  if (src.empty()) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  auto made = Install(src, pin);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->id, "test.shout");
  EXPECT_EQ(made->kind, "process");
  EXPECT_EQ(made->source, "local");
  EXPECT_TRUE(made->live_start);
  EXPECT_EQ(made->running_version, "1");
  EXPECT_TRUE(made->configured_enabled);
  EXPECT_FALSE(made->restart_required);
  ASSERT_EQ(made->actions.size(), 1u);
  EXPECT_EQ(made->actions[0].key, "test.shout/go");
  EXPECT_TRUE(svc_->plugin_host().Instances().contains("test.shout"));
  // The installed copy is what runs, with its scenario beside it.
  EXPECT_EQ(Sha256Hex(ReadAllOf(Home() + "/plugins/process/test.shout/zuvi_testplugin")), pin);
  EXPECT_TRUE(fs::exists(Home() + "/plugins/process/test.shout/scenario.json"));

  auto stopped = client_.StopPlugin(ctx_, "test.shout");
  ASSERT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_TRUE(stopped->running_version.empty());
  EXPECT_FALSE(stopped->configured_enabled);
  EXPECT_FALSE(svc_->plugin_host().Instances().contains("test.shout"));
  EXPECT_FALSE(svc_->config().Current().PluginEnabled("test.shout"));

  auto started = client_.StartPlugin(ctx_, "test.shout");
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_EQ(started->running_version, "1");
  EXPECT_TRUE(started->configured_enabled);
  EXPECT_EQ(PluginEvents(), (std::vector<std::string>{"test.shout", "test.shout", "test.shout"}));

  // Configured in the file, it runs again after a restart.
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  Reopen();
  const api::PluginInfo* after = Listed("test.shout");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->kind, "process");
  EXPECT_EQ(after->running_version, "1");
}

TEST_F(PluginInstallTest, AProcessPluginInstalledDisabledIsListedButDoesNotRun) {
  std::string pin;
  const std::string src = ProcessSource(&pin);
  if (src.empty()) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  auto made = Install(src, pin, /*enable=*/false);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_FALSE(made->configured_enabled);
  EXPECT_TRUE(made->running_version.empty());
  EXPECT_FALSE(svc_->plugin_host().Instances().contains("test.shout"));
  auto started = client_.StartPlugin(ctx_, "test.shout");
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_EQ(started->running_version, "1");
}

// Installed disabled (and never started), a plugin is still one of this profile's to uninstall.
TEST_F(PluginInstallTest, APluginInstalledDisabledCanBeUninstalled) {
  std::string pin;
  const std::string src = ProcessSource(&pin);
  if (src.empty()) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  struct Case {
    std::string id;
    std::string source;
    std::string ref;
    std::string dir;
  } cases[] = {
      {"test.shout", src, pin, Home() + "/plugins/process/test.shout"},
      {"me.tagger", LuaSource(), Sha256Hex(std::string(kLuaScript)),
       Home() + "/plugins/lua/me.tagger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto made = Install(c.source, c.ref, /*enable=*/false);
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_FALSE(made->configured_enabled);
    base::Status gone = client_.UninstallPlugin(ctx_, c.id);
    ASSERT_TRUE(gone) << gone.error().message();
    EXPECT_FALSE(fs::exists(c.dir));
    EXPECT_EQ(Listed(c.id), nullptr);
    const config::Config cfg = svc_->config().Current();
    EXPECT_EQ(std::find(cfg.plugins.order.begin(), cfg.plugins.order.end(), c.id),
              cfg.plugins.order.end());
    EXPECT_FALSE(cfg.plugins.instances.contains(c.id));
    // And it installs again afterwards.
    auto again = Install(c.source, c.ref, /*enable=*/false);
    EXPECT_TRUE(again.ok()) << again.error().message();
  }
}

TEST_F(PluginInstallTest, UninstallTakesAnInstalledPluginOutOfTheConfigurationAndTheProfile) {
  std::string pin;
  const std::string src = ProcessSource(&pin);
  if (src.empty()) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  auto process = Install(src, pin);
  ASSERT_TRUE(process.ok()) << process.error().message();
  auto lua = Install(LuaSource(), Sha256Hex(std::string(kLuaScript)));
  ASSERT_TRUE(lua.ok()) << lua.error().message();
  (void)PluginEvents();

  // The process plugin stops at once.
  base::Status gone = client_.UninstallPlugin(ctx_, "test.shout");
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(svc_->plugin_host().Instances().contains("test.shout"));
  EXPECT_FALSE(fs::exists(Home() + "/plugins/process/test.shout"));
  EXPECT_EQ(Listed("test.shout"), nullptr);
  // The Lua plugin, not running yet, is no longer listed either.
  gone = client_.UninstallPlugin(ctx_, "me.tagger");
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(fs::exists(Home() + "/plugins/lua/me.tagger"));
  EXPECT_EQ(Listed("me.tagger"), nullptr);
  const config::Config cfg = svc_->config().Current();
  EXPECT_TRUE(cfg.plugins.lua.empty());
  EXPECT_TRUE(cfg.plugins.order.empty());
  EXPECT_EQ(PluginEvents(), (std::vector<std::string>{"test.shout", "me.tagger"}));

  // A built-in plugin stays.
  base::Status builtin = client_.UninstallPlugin(ctx_, "builtin.classify");
  ASSERT_FALSE(builtin);
  EXPECT_EQ(api::ReasonOf(builtin), "invalid_state");
}

// Plugins that run since the start and cannot start live (a Lua tagger, a tagging process) stop
// at their uninstall: the next copy is not tagged by them, and they install again at once.
TEST_F(PluginInstallTest, AnUninstalledProcessorStopsBeforeTheAnswer) {
  std::string pin;
  const std::string process = ProcessSource(&pin, {}, {"processor"}, R"(,"tags":["by-process"])");
  if (process.empty()) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  struct Case {
    std::string id;
    std::string source;
    std::string ref;
    std::string tag;
  } cases[] = {
      {"me.tagger", LuaSource(), Sha256Hex(std::string(kLuaScript)), "installed"},
      {"test.shout", process, pin, "by-process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto made = Install(c.source, c.ref);
    ASSERT_TRUE(made.ok()) << made.error().message();
    ASSERT_TRUE(svc_->Shutdown());
    svc_.reset();
    Reopen();
    ASSERT_TRUE(Has(TagsOfACopy("before " + c.id, "before " + c.id), c.tag));

    base::Status gone = client_.UninstallPlugin(ctx_, c.id);
    ASSERT_TRUE(gone) << gone.error().message();
    EXPECT_FALSE(svc_->plugin_host().Instances().contains(c.id));
    EXPECT_FALSE(Has(TagsOfACopy("after " + c.id, "after " + c.id), c.tag));
    auto again = Install(c.source, c.ref, /*enable=*/false);
    EXPECT_TRUE(again.ok()) << again.error().message();
    ASSERT_TRUE(client_.UninstallPlugin(ctx_, c.id));
  }
}

// The test plugin started by a shell script whose first line is first_line, as the process plugin
// of src (ProcessSource); the script's SHA-256.
std::string ScriptPlugin(const std::string& src, const std::string& first_line) {
  fs::remove(src + "/zuvi_testplugin");
  const std::string manifest = ReadAllOf(src + "/plugin.json");
  const std::string named = "\"executable\":\"zuvi_testplugin\"";
  if (const size_t at = manifest.find(named); at != std::string::npos) {
    WriteFile(src + "/plugin.json",
              std::string(manifest).replace(at, named.size(), "\"executable\":\"run.sh\""));
  }
  // The script runs the test plugin where the build put it.
  const std::string script =
      first_line + "\nexec '" + std::getenv("ZUVI_BIN_DIR") + "/zuvi_testplugin' \"$@\"\n";
  WriteFile(src + "/run.sh", script);
  fs::permissions(src + "/run.sh", fs::perms::owner_all);
  return Sha256Hex(script);
}

// A process plugin that is a script installs (an action plugin runs at once, a processor at the
// next start); one whose interpreter is missing is refused with the reason its start failed,
// whether or not it could start at once: the install tries every process plugin.
TEST_F(PluginInstallTest, AScriptPluginRunsAndAFailedStartSaysWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> capabilities;
    std::string first_line;
    std::string refusal;  // empty: it installs
  } cases[] = {
      {"an action plugin", {"action"}, "#!/bin/sh", ""},
      {"an action plugin without its interpreter",
       {"action"},
       "#!/nonexistent/interpreter",
       "plugin initialization failed: pluginproc: cannot start the plugin"},
      {"a processor", {"processor"}, "#!/bin/sh", ""},
      {"a processor without its interpreter",
       {"processor"},
       "#!/nonexistent/interpreter",
       "the plugin's program does not start: pluginproc: cannot start the plugin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pin;
    const std::string src = ProcessSource(&pin, {}, c.capabilities);
    if (src.empty()) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
    auto made = Install(src, ScriptPlugin(src, c.first_line));
    fs::remove_all(src);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(made.ok());
      EXPECT_NE(made.error().message().find(c.refusal), std::string::npos)
          << made.error().message();
      EXPECT_FALSE(fs::exists(Home() + "/plugins/process/test.shout"));
      EXPECT_FALSE(Listed("test.shout")) << "nothing of it is configured";
      continue;
    }
    ASSERT_TRUE(made.ok()) << made.error().message();
    const bool live = c.capabilities[0] == "action";
    EXPECT_EQ(made->running_version, live ? "1" : "");
    EXPECT_EQ(made->restart_required, !live);
    ASSERT_TRUE(client_.UninstallPlugin(ctx_, "test.shout"));
  }
}

// An installed processor whose program no longer starts (its interpreter went away) is set aside
// at the next start: the service runs without it and lists it with its error until it is
// disabled, and it can be uninstalled.
TEST_F(PluginInstallTest, AProcessorThatNoLongerStartsIsSetAsideAndTheServiceStarts) {
  std::string pin;
  const std::string src = ProcessSource(&pin, {}, {"processor"});
  if (src.empty()) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  const std::string shell = dir_ + "/shell";
  fs::copy_file("/bin/sh", shell);
  auto made = Install(src, ScriptPlugin(src, "#!" + shell));
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_TRUE(made->error.empty());

  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  fs::remove(shell);
  Reopen();
  ASSERT_TRUE(svc_);
  EXPECT_TRUE(client_.Service(ctx_).ok());
  const api::PluginInfo* failed = Listed("test.shout");
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->configured_enabled);
  EXPECT_TRUE(failed->running_version.empty());
  EXPECT_EQ(failed->error.rfind("Init failed: pluginproc: cannot start the plugin: ", 0), 0u)
      << failed->error;
  EXPECT_FALSE(failed->restart_required) << "a start with the same configuration was just tried";
  EXPECT_FALSE(svc_->plugin_host().Instances().contains("test.shout"));
  // Everything else runs: a copy is taken in.
  EXPECT_FALSE(TagsOfACopy("after-set-aside").empty());

  auto disabled = client_.StopPlugin(ctx_, "test.shout");
  ASSERT_TRUE(disabled.ok()) << disabled.error().message();
  EXPECT_FALSE(disabled->configured_enabled);
  EXPECT_TRUE(disabled->error.empty()) << "a disabled plugin is not expected to run";
  ASSERT_TRUE(client_.UninstallPlugin(ctx_, "test.shout"));
  EXPECT_EQ(Listed("test.shout"), nullptr);
  EXPECT_FALSE(fs::exists(Home() + "/plugins/process/test.shout"));
}

TEST_F(PluginInstallTest, RefusalsLeaveTheProfileAsItWas) {
  const std::string lua = LuaSource();
  const std::string pin = Sha256Hex(std::string(kLuaScript));
  const std::string empty = dir_ + "/src/empty";
  fs::create_directories(empty);
  const std::string linked = dir_ + "/src/linked";
  fs::create_directories(linked);
  WriteFile(linked + "/spec.toml", kLuaSpec);
  fs::create_symlink(lua + "/main.lua", linked + "/main.lua");
  const std::string reserved = dir_ + "/src/reserved";
  fs::create_directories(reserved);
  WriteFile(reserved + "/spec.toml", kLuaSpec);
  WriteFile(reserved + "/main.lua", kLuaScript);
  WriteFile(reserved + "/installed.json", "{}");
  const std::string broken = dir_ + "/src/broken";
  fs::create_directories(broken);
  WriteFile(broken + "/spec.toml", kLuaSpec);
  WriteFile(broken + "/main.lua", "local P = {id='me.tagger'");
  const std::string unreadable = dir_ + "/src/schema";
  fs::create_directories(unreadable);
  WriteFile(unreadable + "/spec.toml", kLuaSpec);
  WriteFile(unreadable + "/main.lua", kLuaScript);
  WriteFile(unreadable + "/settings.schema.json", R"({"type":"object","pattern":"x"})");
  const std::string deep = dir_ + "/src/deep";
  fs::create_directories(deep);
  std::string deep_key = "a";
  for (int i = 0; i < 30'000; ++i) deep_key += ".a";
  WriteFile(deep + "/spec.toml", std::string(kLuaSpec) + "[" + deep_key + "]\n");
  WriteFile(deep + "/main.lua", kLuaScript);
  // A declaration the engine refuses: the action capability without actions.
  const std::string refused = dir_ + "/src/refused";
  fs::create_directories(refused);
  WriteFile(refused + "/plugin.json",
            R"({"executable":"x","spec":{"id":"me.refused","version":"1","api_version":1,)"
            R"("capabilities":["action"]}})");
  WriteFile(refused + "/x", "#!/bin/sh\n");
  // An executable past the bound (sparse: nothing is written).
  const std::string huge = dir_ + "/src/huge";
  fs::create_directories(huge);
  auto huge_spec = base::json::Marshal(engine::plugins::testing::SpecOf("me.huge", {"action"}));
  ASSERT_TRUE(huge_spec);
  WriteFile(huge + "/plugin.json", "{\"executable\":\"x\",\"spec\":" + *huge_spec + "}");
  WriteFile(huge + "/x", "");
  fs::resize_file(huge + "/x", (uintmax_t{256} << 20) + 1);
  const std::string builtin = dir_ + "/src/builtin";
  fs::create_directories(builtin);
  WriteFile(builtin + "/plugin.json",
            R"({"executable":"x","spec":{"id":"builtin.x","version":"1","api_version":1,)"
            R"("capabilities":["action"]}})");

  struct Case {
    std::string name;
    api::PluginInstallRequest req;
    std::string reason;
    std::string message;  // a part of it
  } cases[] = {
      {"wrong digest",
       {lua, std::string(64, '0'), "", false, false, true},
       "invalid_argument",
       "SHA-256 is not the one given"},
      {"ref not a digest",
       {lua, "main", "", false, false, true},
       "invalid_argument",
       "64 hexadecimal digits"},
      {"build", {lua, pin, "", true, false, true}, "unsupported", "building plugins"},
      {"remote repository",
       {"https://example.com/me/tagger", pin, "", false, false, true},
       "unsupported",
       "absolute path"},
      {"path out of the repository",
       {lua, pin, "../../home", false, false, true},
       "invalid_argument",
       "inside the repository"},
      {"no plugin", {empty, pin, "", false, false, true}, "invalid_argument", "holds no plugin"},
      {"linked member",
       {linked, pin, "", false, false, true},
       "invalid_argument",
       "leads out of the plugin's directory"},
      {"reserved member",
       {reserved, pin, "", false, false, true},
       "invalid_argument",
       "installed.json"},
      {"script that does not load",
       {broken, Sha256Hex("local P = {id='me.tagger'"), "", false, false, true},
       "invalid_argument",
       "could not be loaded"},
      {"settings schema that does not parse",
       {unreadable, pin, "", false, false, true},
       "invalid_argument",
       "settings.schema.json: settings: "},
      {"built-in ID",
       {builtin, pin, "", false, false, true},
       "invalid_argument",
       "valid plugin ID"},
      {"declaration the engine refuses",
       {refused, pin, "", false, false, true},
       "invalid_argument",
       "actions must be declared exactly when the plugin has the action capability"},
      {"executable past the bound",
       {huge, pin, "", false, false, true},
       "invalid_argument",
       "/x is larger than 256 MiB"},
      {"deep key in spec.toml",
       {deep, pin, "", false, false, true},
       "invalid_argument",
       "spec.toml: line 5: key has more than 64 parts"},
      {"NUL in the repository",
       {lua + std::string("\0/elsewhere", 11), pin, "", false, false, true},
       "invalid_argument",
       "must not hold a NUL byte"},
      {"NUL in the path",
       {dir_ + "/src", pin, std::string("lua\0x", 5), false, false, true},
       "invalid_argument",
       "must not hold a NUL byte"},
  };
  const std::string revision = svc_->config().State().revision;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = client_.InstallPlugin(ctx_, c.req);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(api::ReasonOf(made.status), c.reason) << made.error().message();
    EXPECT_NE(made.error().message().find(c.message), std::string::npos) << made.error().message();
  }
  EXPECT_EQ(svc_->config().State().revision, revision);
  EXPECT_FALSE(fs::exists(Home() + "/plugins/lua/me.tagger"));
  // No staging directory is left behind either.
  for (const char* kind : {"/plugins/lua", "/plugins/process"}) {
    if (fs::exists(Home() + kind)) {
      EXPECT_TRUE(fs::is_empty(Home() + kind)) << kind;
    }
  }
  EXPECT_TRUE(PluginEvents().empty());

  // Installed once, the same ID is refused the second time, replacing included.
  ASSERT_TRUE(Install(lua, pin).ok());
  const std::string installed = svc_->config().State().revision;
  auto again = Install(lua, pin);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "plugin me.tagger is already installed");
  EXPECT_EQ(api::ReasonOf(again.status), "conflict");
  // A replace needs files of the same kind installed here.
  const std::string other = dir_ + "/src/other";
  fs::create_directories(other);
  plugin::Spec other_spec = engine::plugins::testing::SpecOf("me.tagger", {"action"});
  other_spec.version = "2";
  auto other_json = base::json::Marshal(other_spec);
  ASSERT_TRUE(other_json);
  WriteFile(other + "/plugin.json", "{\"executable\":\"x\",\"spec\":" + *other_json + "}");
  api::PluginInstallRequest replace{other, pin, "", false, true, true};
  auto replaced = client_.InstallPlugin(ctx_, replace);
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(api::ReasonOf(replaced.status), "invalid_state") << replaced.error().message();
  EXPECT_EQ(svc_->config().State().revision, installed);
  EXPECT_FALSE(fs::exists(Home() + "/plugins/process/me.tagger"));
  EXPECT_FALSE(fs::exists(Home() + "/plugins/lua/.previous-me.tagger"));
}

// A plugin that was installed before its declaration was checked, and that the engine refuses,
// is left out of the start instead of keeping the service from starting.
TEST_F(PluginInstallTest, AnInstalledPluginTheEngineRefusesIsLeftOutAtStart) {
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  const std::string dir = Home() + "/plugins/process/me.refused";
  fs::create_directories(dir);
  WriteFile(dir + "/plugin.json",
            R"({"executable":"x","spec":{"id":"me.refused","version":"1","api_version":1,)"
            R"("capabilities":["action"]}})");
  WriteFile(dir + "/x", "#!/bin/sh\n");
  auto record = InstallRecordText({Sha256Hex("#!/bin/sh\n"), dir_ + "/src/refused", ""});
  ASSERT_TRUE(record);
  WriteFile(dir + "/installed.json", *record);
  WriteFile(Home() + "/config.toml", "[plugins]\norder = [\"me.refused\"]\n");
  Reopen();
  ASSERT_TRUE(svc_);
  EXPECT_FALSE(svc_->plugin_host().Instances().contains("me.refused"));
  EXPECT_TRUE(client_.Service(ctx_).ok());
}

TEST_F(PluginInstallTest, AReplacedPluginIsKeptForARollback) {
  const std::string v1 = LuaSource();
  ASSERT_TRUE(Install(v1, Sha256Hex(std::string(kLuaScript))).ok());
  auto none = client_.RollbackPlugin(ctx_, "me.tagger");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(api::ReasonOf(none.status), "invalid_state");
  EXPECT_EQ(none.error().message(), "the plugin has no previous version");
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  Reopen();
  events_ = svc_->events().Subscribe();

  const std::string script2 =
      "local P = {id='me.tagger', version='2', api_version=1, capabilities={'processor'}}\n"
      "function P.process(c) c:add_tag('second') end\n"
      "return P\n";
  const std::string v2 = dir_ + "/src/lua2";
  fs::create_directories(v2);
  WriteFile(v2 + "/spec.toml",
            "id = \"me.tagger\"\nversion = \"2\"\napi_version = 1\ncapabilities = "
            "[\"processor\"]\n");
  WriteFile(v2 + "/main.lua", script2);
  const std::string revision = svc_->config().State().revision;
  api::PluginInstallRequest req{v2, Sha256Hex(script2), "", false, true, true};
  auto replaced = client_.InstallPlugin(ctx_, req);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_EQ(replaced->version, "2");
  EXPECT_EQ(replaced->running_version, "1");
  EXPECT_TRUE(replaced->restart_required);
  EXPECT_TRUE(replaced->has_previous);
  EXPECT_EQ(replaced->previous_version, "1");
  EXPECT_EQ(svc_->config().State().revision, revision) << "the configuration stays";
  EXPECT_EQ(ReadAllOf(Home() + "/plugins/lua/me.tagger/main.lua"), script2);
  EXPECT_EQ(ReadAllOf(Home() + "/plugins/lua/.previous-me.tagger/main.lua"), kLuaScript);
  EXPECT_EQ(PluginEvents(), std::vector<std::string>{"me.tagger"});

  auto back = client_.RollbackPlugin(ctx_, "me.tagger");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->version, "1");
  EXPECT_EQ(back->previous_version, "2");
  EXPECT_FALSE(back->restart_required) << "version 1 still runs";
  EXPECT_EQ(ReadAllOf(Home() + "/plugins/lua/me.tagger/main.lua"), kLuaScript);
  EXPECT_EQ(PluginEvents(), std::vector<std::string>{"me.tagger"});
  auto forth = client_.RollbackPlugin(ctx_, "me.tagger");
  ASSERT_TRUE(forth.ok()) << forth.error().message();
  EXPECT_EQ(forth->version, "2");

  // The kept version is never listed or loaded; the installed one runs after a restart.
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  Reopen();
  const api::PluginInfo* after = Listed("me.tagger");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->running_version, "2");
  EXPECT_FALSE(after->restart_required);
  for (const api::PluginInfo& p : *listed_) EXPECT_FALSE(p.id.starts_with(".")) << p.id;

  // Uninstalling takes the kept version out too.
  ASSERT_TRUE(client_.UninstallPlugin(ctx_, "me.tagger"));
  EXPECT_FALSE(fs::exists(Home() + "/plugins/lua/me.tagger"));
  EXPECT_FALSE(fs::exists(Home() + "/plugins/lua/.previous-me.tagger"));
}

TEST_F(PluginInstallTest, ALuaPluginsSettingsAreCheckedSavedAndTakenAtOnce) {
  const std::string src = LuaSource(kConfiguredLuaScript);
  WriteFile(src + "/settings.schema.json", kSettingsSchema);
  auto installed = Install(src, Sha256Hex(std::string(kConfiguredLuaScript)));
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  Reopen();
  const api::PluginInfo* listed = Listed("me.tagger");
  ASSERT_NE(listed, nullptr);
  EXPECT_TRUE(listed->has_settings);
  EXPECT_TRUE(listed->needs_settings) << "the required tag has no value yet";

  auto loaded = client_.PluginSettings(ctx_, "me.tagger");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->values.text, "{}");
  EXPECT_TRUE(loaded->secrets.empty());
  EXPECT_NE(loaded->schema.text.find("writeOnly"), std::string::npos);
  EXPECT_FALSE(loaded->restart_required);

  struct Refused {
    std::string name;
    std::string revision;
    std::string values;
    std::string reason;
    std::string message;
  } refused[] = {
      {"out of range", loaded->revision, R"({"tag":"blue","limit":11})", "invalid_argument",
       "settings: range at /limit"},
      {"missing", loaded->revision, R"({"limit":1})", "invalid_argument",
       "settings: required at /tag"},
      {"stale", std::string(64, '0'), R"({"tag":"blue"})", "conflict",
       "the plugin's settings changed; read them again"},
      {"refused by the running script", loaded->revision, R"({"tag":"bad"})", "invalid_argument",
       "could not be reloaded"},
  };
  const std::string revision = svc_->config().State().revision;
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    auto saved = client_.SavePluginSettings(ctx_, "me.tagger", r.revision, {r.values});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(api::ReasonOf(saved.status), r.reason);
    EXPECT_NE(saved.error().message().find(r.message), std::string::npos)
        << saved.error().message();
  }
  EXPECT_EQ(svc_->config().State().revision, revision);

  auto saved = client_.SavePluginSettings(ctx_, "me.tagger", loaded->revision,
                                          {R"({"tag":"blue","token":"s3cret"})"});
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_NE(saved->revision, loaded->revision);
  EXPECT_EQ(saved->values.text, R"({"tag":"blue"})");
  EXPECT_EQ(saved->secrets, (std::map<std::string, bool>{{"/token", true}}));
  EXPECT_FALSE(saved->restart_required);
  // The secret is kept sealed; the plugin is given it in the clear.
  ExpectTokenSealed("me.tagger", "s3cret");
  EXPECT_EQ(RevealedSettings("me.tagger"), R"({"tag":"blue","token":"s3cret"})");
  listed = Listed("me.tagger");
  ASSERT_NE(listed, nullptr);
  EXPECT_FALSE(listed->needs_settings);
  EXPECT_FALSE(listed->restart_required);

  // The running script took the new tag and the secret.
  std::vector<std::string> tags = TagsOfACopy("req-settings");
  EXPECT_TRUE(Has(tags, "blue"));
  EXPECT_TRUE(Has(tags, "token-s3cret"));

  // An edit without the secret keeps it; the old revision is stale now.
  auto kept =
      client_.SavePluginSettings(ctx_, "me.tagger", saved->revision, {R"({"tag":"green"})"});
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  ExpectTokenSealed("me.tagger", "s3cret");
  EXPECT_EQ(RevealedSettings("me.tagger"), R"({"tag":"green","token":"s3cret"})");
  EXPECT_EQ(kept->values.text, R"({"tag":"green"})");
  EXPECT_EQ(client_.PluginSettings(ctx_, "me.tagger")->values.text, R"({"tag":"green"})");
  EXPECT_FALSE(client_.SavePluginSettings(ctx_, "me.tagger", saved->revision, {"{}"}).ok());

  // Plugins without a schema have no settings form.
  std::string builtin_id;
  const auto plugins = client_.Plugins(ctx_);
  ASSERT_TRUE(plugins.ok()) << plugins.error().message();
  for (const api::PluginInfo& p : *plugins) {
    if (p.kind == "builtin") builtin_id = p.id;
  }
  ASSERT_FALSE(builtin_id.empty());
  auto builtin = client_.PluginSettings(ctx_, builtin_id);
  ASSERT_FALSE(builtin.ok());
  EXPECT_EQ(builtin.error().message(), "the plugin has no settings form");
  EXPECT_EQ(api::ReasonOf(client_.PluginSettings(ctx_, "me.nothing").status), "not_found");
}

TEST_F(PluginInstallTest, ARunningProcessPluginTakesItsSettingsAtItsNextStart) {
  std::string pin;
  const std::string src = ProcessSource(&pin, kSettingsSchema);
  if (src.empty()) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  auto made = Install(src, pin);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_TRUE(made->has_settings);
  auto loaded = client_.PluginSettings(ctx_, "test.shout");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  auto saved =
      client_.SavePluginSettings(ctx_, "test.shout", loaded->revision, {R"({"tag":"blue"})"});
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_TRUE(saved->restart_required) << "the process runs with the settings it started with";
  EXPECT_TRUE(client_.PluginSettings(ctx_, "test.shout")->restart_required);
  const api::PluginInfo* listed = Listed("test.shout");
  ASSERT_NE(listed, nullptr);
  EXPECT_TRUE(listed->restart_required);

  ASSERT_TRUE(client_.StopPlugin(ctx_, "test.shout").ok());
  ASSERT_TRUE(client_.StartPlugin(ctx_, "test.shout").ok());
  EXPECT_FALSE(client_.PluginSettings(ctx_, "test.shout")->restart_required);
  listed = Listed("test.shout");
  ASSERT_NE(listed, nullptr);
  EXPECT_FALSE(listed->restart_required);
}

// A configuration from before secrets were sealed (or edited by hand) holds a secret in the
// clear: the next start seals it without losing it, and the plugin still gets its value.
TEST_F(PluginInstallTest, ClearSecretsInTheConfigurationAreSealedAtTheNextStart) {
  const std::string src = LuaSource(kConfiguredLuaScript);
  WriteFile(src + "/settings.schema.json", kSettingsSchema);
  auto installed = Install(src, Sha256Hex(std::string(kConfiguredLuaScript)));
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  std::string text = ReadAllOf(Home() + "/config.toml");
  text += "\n[plugins.instances.\"me.tagger\".config]\ntag = \"blue\"\ntoken = \"old-secret\"\n";
  WriteFile(Home() + "/config.toml", text);

  Reopen();
  ExpectTokenSealed("me.tagger", "old-secret");
  EXPECT_EQ(RevealedSettings("me.tagger"), R"({"tag":"blue","token":"old-secret"})");
  EXPECT_TRUE(svc_->config().State().restart_required.empty())
      << "sealing is no change the service waits on";
  auto loaded = client_.PluginSettings(ctx_, "me.tagger");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->values.text, R"({"tag":"blue"})");
  EXPECT_EQ(loaded->secrets, (std::map<std::string, bool>{{"/token", true}}));
  EXPECT_TRUE(Has(TagsOfACopy("req-migrated"), "token-old-secret"));

  // The sealed form is what the next start reads: the value survives it unchanged.
  const std::string sealed = ReadAllOf(Home() + "/config.toml");
  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  Reopen();
  EXPECT_EQ(ReadAllOf(Home() + "/config.toml"), sealed);
  EXPECT_TRUE(Has(TagsOfACopy("req-restarted"), "token-old-secret"));
  // The GET of the whole configuration shows no clear secret either.
  auto whole = client_.Config(ctx_);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  auto json = base::json::Marshal(*whole);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->find("old-secret"), std::string::npos);

  // A whole file saved through the API with a clear secret is kept with it sealed.
  std::string edited = ReadAllOf(Home() + "/config.toml");
  const size_t at = edited.find("token = ");
  ASSERT_NE(at, std::string::npos);
  edited.replace(at, edited.find('\n', at) - at, "token = \"typed-secret\"");
  auto saved = client_.SaveConfig(ctx_, whole->revision, edited);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  ExpectTokenSealed("me.tagger", "typed-secret");
  EXPECT_EQ(RevealedSettings("me.tagger"), R"({"tag":"blue","token":"typed-secret"})");
  EXPECT_EQ(saved->revision, svc_->config().State().revision)
      << "the reply describes the file as sealed";
}

// ---- installs from the local catalogue ----

// The tagger at version in dir (created); returns its script's SHA-256.
std::string WriteTagger(const std::string& dir, std::string_view version) {
  fs::create_directories(dir);
  const std::string v(version);
  const std::string script = "local P = {id='me.tagger', version='" + v +
                             "', api_version=1, capabilities={'processor'}}\n"
                             "function P.process(c) c:add_tag('v" +
                             v + "') end\nreturn P\n";
  WriteFile(dir + "/spec.toml", "id = \"me.tagger\"\nversion = \"" + v +
                                    "\"\napi_version = 1\ncapabilities = [\"processor\"]\n");
  WriteFile(dir + "/main.lua", script);
  return Sha256Hex(script);
}

// The service with a local catalogue in <dir>/catalogue, which each test publishes before the
// first request that reads it.
class CatalogueInstallTest : public PluginInstallTest {
 protected:
  void Configure(ServiceOptions& o) override { o.plugin_catalogue = Catalogue(); }
  std::string Catalogue() const { return dir_ + "/catalogue"; }

  // Writes catalogue.json with one entry and has the service read it again.
  void Publish(std::string_view id, std::string_view version, std::string_view repository,
               std::string_view path, std::string_view ref) {
    fs::create_directories(Catalogue());
    api::MarketplaceEntry e;
    e.id = std::string(id);
    e.name = "Tagger";
    e.version = std::string(version);
    e.repository = std::string(repository);
    e.path = std::string(path);
    e.ref = std::string(ref);
    api::PluginMarketplace doc;
    doc.version = 1;
    doc.plugins = {e};
    auto text = base::json::Marshal(doc);
    ASSERT_TRUE(text);
    WriteFile(Catalogue() + "/catalogue.json", *text);
    auto read = client_.PluginMarketplace(ctx_, /*refresh=*/true);
    ASSERT_TRUE(read.ok()) << read.error().message();
    ASSERT_EQ(read->plugins.size(), 1u) << read->warning;
  }

  // The request the marketplace sends for the catalogue's only entry.
  api::PluginInstallRequest EntryRequest(bool replace) {
    auto got = client_.PluginMarketplace(ctx_, false);
    EXPECT_TRUE(got.ok() && got->plugins.size() == 1);
    if (!got.ok() || got->plugins.empty()) return {};
    const api::MarketplaceEntry& e = got->plugins[0];
    return {.repository = e.repository, .ref = e.ref, .path = e.path, .replace = replace};
  }

  void Restart() {
    ASSERT_TRUE(svc_->Shutdown());
    svc_.reset();
    Reopen();
    ASSERT_NE(svc_, nullptr);
  }
};

TEST_F(CatalogueInstallTest, AnEntryInstallsAsAMarketplacePluginThroughUpdateRollbackAndRestart) {
  const std::string dir = Catalogue() + "/tagger";
  Publish("me.tagger", "1", "tagger", "", WriteTagger(dir, "1"));
  auto made = client_.InstallPlugin(ctx_, EntryRequest(false));
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->source, "marketplace");
  EXPECT_EQ(made->repository, dir);
  EXPECT_EQ(made->version, "1");
  EXPECT_FALSE(made->has_previous);

  // The record says where it came from, so the next start reports it the same way.
  Restart();
  const api::PluginInfo* listed = Listed("me.tagger");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->source, "marketplace");
  EXPECT_EQ(listed->version, "1");

  // Version 2 is published in the entry's directory; the update keeps version 1 for a rollback.
  Publish("me.tagger", "2", "tagger", "", WriteTagger(dir, "2"));
  auto updated = client_.InstallPlugin(ctx_, EntryRequest(true));
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_EQ(updated->source, "marketplace");
  EXPECT_EQ(updated->version, "2");
  EXPECT_TRUE(updated->has_previous);
  EXPECT_EQ(updated->previous_version, "1");

  auto back = client_.RollbackPlugin(ctx_, "me.tagger");
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->source, "marketplace");
  EXPECT_EQ(back->version, "1");
  EXPECT_TRUE(back->has_previous);
  EXPECT_EQ(back->previous_version, "2");

  Restart();
  listed = Listed("me.tagger");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->source, "marketplace");
  EXPECT_EQ(listed->version, "1");
  EXPECT_EQ(listed->previous_version, "2");
  ASSERT_TRUE(client_.UninstallPlugin(ctx_, "me.tagger"));
  EXPECT_EQ(Listed("me.tagger"), nullptr);
}

TEST_F(CatalogueInstallTest, OnlyTheDirectoryAnEntryNamesByRepositoryAndPathIsAMarketplaceInstall) {
  // The entry names the tagger as the sub-directory "tagger" of the repository "plugs".
  const std::string plugs = Catalogue() + "/plugs";
  const std::string ref = WriteTagger(plugs + "/tagger", "1");
  Publish("me.tagger", "1", "plugs", "tagger", ref);
  const std::string elsewhere = dir_ + "/src/tagger";
  ASSERT_EQ(WriteTagger(elsewhere, "1"), ref);
  struct Case {
    std::string name, repository, path, source;
  };
  const Case cases[] = {
      {"as the entry names it", plugs, "tagger", "marketplace"},
      {"the entry's directory named otherwise", plugs + "/tagger", "", "local"},
      {"a directory the catalogue does not name", elsewhere, "", "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made =
        client_.InstallPlugin(ctx_, {.repository = c.repository, .ref = ref, .path = c.path});
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_EQ(made->source, c.source);
    const api::PluginInfo* listed = Listed("me.tagger");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->source, c.source);
    ASSERT_TRUE(client_.UninstallPlugin(ctx_, "me.tagger"));
  }
}

TEST_F(CatalogueInstallTest, AProcessPluginFromTheCatalogueStartsLiveAndStaysAMarketplacePlugin) {
  std::string pin;
  const std::string src = ProcessSource(&pin);
  if (src.empty()) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  Publish("test.shout", "1", src, "", pin);
  api::PluginInstallRequest req = EntryRequest(false);
  req.enable = true;
  auto made = client_.InstallPlugin(ctx_, req);
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->source, "marketplace");
  EXPECT_TRUE(made->live_start);
  EXPECT_EQ(made->running_version, "1");
  Restart();
  const api::PluginInfo* listed = Listed("test.shout");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->source, "marketplace");
  EXPECT_EQ(listed->repository, src);
  EXPECT_TRUE(listed->live_start);
}

}  // namespace
}  // namespace zuvi::daemon
