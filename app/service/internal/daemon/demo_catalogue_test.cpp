// The catalogue scripts/demo-catalogue writes of the plugin directories in the tree's plugins/:
// this service takes every entry, each entry installs through the checks of a marketplace install,
// and each plugin does what its entry says on sample items.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/service/internal/daemon/cue_state.h"
#include "app/service/internal/daemon/installed_plugins.h"
#include "app/service/internal/daemon/lua_plugins.h"
#include "app/service/internal/daemon/plugin_catalogue.h"
#include "app/service/internal/daemon/plugin_install.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/rooted_dir.h"
#include "engine/pipeline/cues.h"
#include "engine/plugins/lua_instances.h"
#include "engine/plugins/validate_spec.h"
#include "internal/luaplugin/plugin_test_util.h"

namespace zuvi::daemon {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Tests run in this package's source directory.
const fs::path kTree = fs::absolute("../../../..").lexically_normal();

std::string HexDigest(std::string_view bytes) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return base::EncodeHex(std::span<const uint8_t>(digest));
}

// A plugin directory of the tree, as the install reads it.
struct TreePlugin {
  fs::path dir;
  engine::plugins::LuaPluginSpec spec;
};

std::vector<TreePlugin> TreePlugins() {
  std::vector<TreePlugin> out;
  for (const fs::directory_entry& e : fs::directory_iterator(kTree / "plugins")) {
    if (!e.is_directory() || e.path().filename().string().starts_with(".")) continue;
    base::Result<base::RootedDir> dir = base::RootedDir::Open(e.path().string());
    EXPECT_TRUE(dir) << e.path();
    if (!dir) continue;
    std::string script;
    auto spec = ReadLuaPluginDir(*dir, "", e.path().string(), &script);
    EXPECT_TRUE(spec) << spec.error().message();
    if (spec) out.push_back({e.path(), std::move(*spec)});
  }
  std::sort(out.begin(), out.end(),
            [](const TreePlugin& a, const TreePlugin& b) { return a.spec.id < b.spec.id; });
  return out;
}

// The settings a user saved, as JSON text of an object.
plugin::Config Settings(std::string_view json) {
  plugin::Config out;
  base::Result<base::json::Value> v = base::json::Parse(json);
  EXPECT_TRUE(v) << json;
  if (!v) return out;
  for (const base::json::Value::Member& m : v->members()) out[m.key] = m.value;
  return out;
}

class DemoCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-demo-catalogue-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    ASSERT_TRUE(fs::exists(kTree / "scripts/demo-catalogue")) << kTree;
  }
  void TearDown() override {
    for (const auto& p : loaded_) (void)p->Close(ctx_);
    fs::remove_all(tmp_);
  }

  // Runs the generator into dir, over plugins (empty: the tree's); its exit status, with what it
  // printed in *output.
  int RunGenerator(const std::string& dir, const std::string& plugins, std::string* output) {
    const std::string log = tmp_ + "/generator.log";
    std::string cmd = "python3 '" + (kTree / "scripts/demo-catalogue").string() + "' '" + dir + "'";
    if (!plugins.empty()) cmd += " '" + plugins + "'";
    const int status = std::system((cmd + " >'" + log + "' 2>&1").c_str());
    *output = base::ReadFile(log, 1 << 16).value_or("");
    return status;
  }

  // Runs the generator into dir and parses what it wrote as the service does.
  api::PluginMarketplace Generate(const std::string& dir) {
    std::string output;
    EXPECT_EQ(RunGenerator(dir, "", &output), 0) << output;
    base::Result<std::string> text = base::ReadFile(dir + "/catalogue.json", kMaxCatalogueBytes);
    EXPECT_TRUE(text) << text.error().message();
    if (!text) return {};
    base::Result<api::PluginMarketplace> parsed = ParsePluginCatalogue(*text, dir);
    EXPECT_TRUE(parsed) << parsed.error().message();
    return parsed ? *parsed : api::PluginMarketplace{};
  }

  // The tree's plugin id, loaded as the engine loads it and initialised with settings. Its calls
  // are timed on a clock that stands still: what a call may do is bounded here by the Lua host's
  // counted budgets alone, which a loaded machine cannot change.
  plugin::Plugin* Load(std::string_view id, const plugin::Config& settings = {}) {
    for (TreePlugin& p : TreePlugins()) {
      if (p.spec.id != id) continue;
      auto made = engine::plugins::LuaInstances({p.spec}, &clock_);
      EXPECT_TRUE(made) << made.error().message();
      if (!made) return nullptr;
      std::shared_ptr<plugin::Plugin> plugin = made->front().plugin;
      base::Status init = plugin->Init(ctx_, host_, settings);
      EXPECT_TRUE(init) << init.error().message();
      if (!init) return nullptr;
      loaded_.push_back(plugin);
      return plugin.get();
    }
    ADD_FAILURE() << "no plugin " << id << " in " << (kTree / "plugins");
    return nullptr;
  }

  // The engine calls a processor's run makes on an item with text.
  Strings Process(plugin::Plugin* p, std::string_view text) {
    auto* proc = dynamic_cast<plugin::Processor*>(p);
    EXPECT_NE(proc, nullptr);
    if (proc == nullptr) return {"not a processor"};
    luaplugin::FakeProcessContext pc;
    pc.item.type = "text";
    pc.item.text = std::string(text);
    base::Status st = proc->Process(ctx_, pc);
    if (!st) return {"failed: " + st.error().message()};
    return pc.calls;
  }

  // What running the action on an item with text gives.
  Strings Run(plugin::Plugin* p, std::string_view action, std::string_view text) {
    auto* actor = dynamic_cast<plugin::Actor*>(p);
    EXPECT_NE(actor, nullptr);
    if (actor == nullptr) return {"not an actor"};
    luaplugin::FakeActionContext ac;
    ac.action = std::string(action);
    ac.item.type = "text";
    ac.item.text = std::string(text);
    base::Status st = actor->Run(ctx_, ac);
    if (!st) return {"failed: " + st.error().message()};
    return ac.calls;
  }

  std::string tmp_;
  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background();
  luaplugin::RecordingHost host_;
  std::vector<std::shared_ptr<plugin::Plugin>> loaded_;
};

TEST_F(DemoCatalogueTest, EveryPluginDirectoryIsAnEntryTheServiceTakes) {
  const std::vector<TreePlugin> tree = TreePlugins();
  ASSERT_GE(tree.size(), 2u);
  api::PluginMarketplace cat = Generate(tmp_ + "/catalogue");
  EXPECT_EQ(cat.warning, "");
  ASSERT_EQ(cat.plugins.size(), tree.size());

  std::map<std::string, const api::MarketplaceEntry*> by_id;
  for (const api::MarketplaceEntry& e : cat.plugins) by_id[e.id] = &e;
  for (const TreePlugin& p : tree) {
    SCOPED_TRACE(p.spec.id);
    ASSERT_TRUE(by_id.contains(p.spec.id));
    const api::MarketplaceEntry& e = *by_id[p.spec.id];
    EXPECT_EQ(e.repository, p.dir.string());
    EXPECT_EQ(e.path, "");
    EXPECT_EQ(e.ref, HexDigest(p.spec.source));
    EXPECT_EQ(e.version, p.spec.version);
    EXPECT_EQ(e.capabilities, p.spec.capabilities);
    EXPECT_NE(e.name, "");
    EXPECT_NE(e.summary, "");
    const Strings categories{"sync", "text", "share", "official", "organize"};
    EXPECT_NE(std::find(categories.begin(), categories.end(), e.category), categories.end())
        << e.category;
    // Shown in every language of the interface.
    for (std::string_view lang : {"en", "ja", "pt-BR", "ru", "de"}) {
      auto t = e.i18n.find(std::string(lang));
      ASSERT_NE(t, e.i18n.end()) << lang;
      EXPECT_NE(t->second.name, "") << lang;
      EXPECT_NE(t->second.summary, "") << lang;
      EXPECT_EQ(t->second.how_to.size(), e.how_to.size()) << lang;
      EXPECT_EQ(t->second.highlights.size(), e.highlights.size()) << lang;
    }
    base::Result<std::string> icon = base::ReadFile((p.dir / "icon.png").string(), 1 << 20);
    if (icon) {
      EXPECT_EQ(std::string(e.icon_png.begin(), e.icon_png.end()), *icon);
    } else {
      EXPECT_TRUE(e.icon_png.empty());
    }
  }

  // Written again over the old one, the catalogue is the same.
  api::PluginMarketplace again = Generate(tmp_ + "/catalogue");
  EXPECT_EQ(base::json::Marshal(again).value_or("a"), base::json::Marshal(cat).value_or("b"));
}

TEST_F(DemoCatalogueTest, AFaultyPluginDirectoryIsNamedAndTheCatalogueKept) {
  const std::string plugins = tmp_ + "/plugins";
  const std::string out = tmp_ + "/catalogue";
  fs::create_directories(plugins);
  fs::copy(kTree / "plugins/text-tidy", plugins + "/text-tidy");
  std::string output;
  ASSERT_EQ(RunGenerator(out, plugins, &output), 0) << output;
  base::Result<std::string> good = base::ReadFile(out + "/catalogue.json", kMaxCatalogueBytes);
  ASSERT_TRUE(good);

  const std::string listing = R"({"name": "N", "summary": "S", "category": "text")";
  struct Case {
    std::string file;  // in plugins/bad/
    std::string text;
    std::string named;  // in the generator's message
  } cases[] = {
      {"listing.json", listing + R"(, "ref": "00"})", "unknown keys ref"},
      {"listing.json", R"({"name": "N", "category": "text"})", "summary must be"},
      {"listing.json", listing + R"(, "i18n": {"en": {"repository": "x"}}})", "i18n.en"},
      {"listing.json", "{", "listing.json"},
      {"spec.toml", "id = \"zuvi.text-tidy\"\nversion = \"2\"\n", "declared twice: zuvi.text-tidy"},
      {"spec.toml", "id = \"x.y\"\nversion = \"1\"\nscript = \"../main.lua\"\n", "script must"},
      {"spec.toml", "id = \"x.y\"\n", "version must"},
      {"main.lua", "", "spec.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.text);
    const std::string bad = plugins + "/bad";
    fs::remove_all(bad);
    fs::create_directories(bad);
    ASSERT_TRUE(base::AtomicReplace(bad + "/spec.toml", "id = \"x.y\"\nversion = \"1\"\n"));
    ASSERT_TRUE(base::AtomicReplace(bad + "/main.lua", "return {}"));
    ASSERT_TRUE(base::AtomicReplace(bad + "/listing.json", listing + "}"));
    if (c.file == "main.lua") fs::remove(bad + "/spec.toml");
    ASSERT_TRUE(base::AtomicReplace(bad + "/" + c.file, c.text));
    EXPECT_NE(RunGenerator(out, plugins, &output), 0);
    EXPECT_NE(output.find(c.named), std::string::npos) << output;
    EXPECT_EQ(base::ReadFile(out + "/catalogue.json", kMaxCatalogueBytes).value_or(""), *good);
  }
}

TEST_F(DemoCatalogueTest, EachEntryInstallsAsAMarketplacePluginTheEngineAccepts) {
  api::PluginMarketplace cat = Generate(tmp_ + "/catalogue");
  ASSERT_FALSE(cat.plugins.empty());
  const std::string state = tmp_ + "/state";
  for (const api::MarketplaceEntry& e : cat.plugins) {
    SCOPED_TRACE(e.id);
    api::PluginInstallRequest req{e.repository, e.ref, e.path, e.build_fallback, false, false};
    base::Result<PlacedPlugin> placed =
        PlacePlugin(req, kSourceMarketplace, state, [](std::string_view) { return false; });
    ASSERT_TRUE(placed) << placed.error().message();
    EXPECT_EQ(placed->id, e.id);
    EXPECT_EQ(placed->kind, "lua");

    base::Result<base::RootedDir> dir = base::RootedDir::Open(placed->dir);
    ASSERT_TRUE(dir);
    base::Result<InstallRecord> record = ReadInstallRecord(*dir, placed->dir);
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(record->source, kSourceMarketplace);
    EXPECT_EQ(record->sha256, e.ref);

    // Its actions and stage pass the checks of the engine's start.
    std::string script;
    auto spec = ReadLuaPluginDir(*dir, e.id, placed->dir, &script);
    ASSERT_TRUE(spec) << spec.error().message();
    auto made = engine::plugins::LuaInstances({*spec});
    ASSERT_TRUE(made) << made.error().message();
    const engine::plugins::PluginInstance& inst = made->front();
    base::Status valid = engine::plugins::ValidateSpec(inst.plugin->Spec(), inst, *inst.plugin);
    EXPECT_TRUE(valid) << valid.error().message();
  }
}

TEST_F(DemoCatalogueTest, OneTimeCodesExpireAndStayOnThisDevice) {
  const Strings marked{"add_tag otp", "set_expire 600000ms", "set_sync false"};
  const std::string long_message = "您的验证码是 482913。" + std::string(400, ' ');
  struct Case {
    std::string text;
    Strings calls;
  } cases[] = {
      {"【银行】您的验证码是 482913，5 分钟内有效。", marked},
      {"Your verification code is 482913", marked},
      {"G-482913 is your sign-in code.", marked},
      {"Dein Bestätigungscode lautet 4829", marked},
      {"Ваш код подтверждения: 48291302", marked},
      {"認証コード：482913", marked},
      {"OTP 482913", marked},
      // A bare number may be anything, and so may longer digit runs and longer texts.
      {"482913", {}},
      {"Your verification code is 123456789", {}},
      {"Your verification code is ready", {}},
      {"We had hotpot 1234 times", {}},
      {"Your code review of PR 1234 is done", {}},
      {long_message, {}},
      {"", {}},
  };
  plugin::Plugin* p = Load("zuvi.one-time-codes");
  ASSERT_NE(p, nullptr);
  for (const Case& c : cases) EXPECT_EQ(Process(p, c.text), c.calls) << c.text;

  plugin::Plugin* custom = Load(
      "zuvi.one-time-codes", Settings(R"({"minutes": 2, "keep_local": false, "tag": "验证码"})"));
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(Process(custom, "验证码 4829"), (Strings{"add_tag 验证码", "set_expire 120000ms"}));
}

TEST_F(DemoCatalogueTest, TextTidyCleansWhiteSpaceAndJoinsLines) {
  struct Case {
    std::string action;
    std::string text;
    std::string want;
  } cases[] = {
      {"tidy", "  first  \r\n\r\n\r\n\r\nsecond\t\r\nthird \n\n", "first\n\nsecond\nthird"},
      {"tidy", "a  b\n\nc", "a  b\n\nc"},
      {"join-lines", "The quick brown\nfox jumps over\r\nthe lazy dog.",
       "The quick brown fox jumps over the lazy dog."},
      {"join-lines", "中文断行的\n文字，\nand English", "中文断行的文字， and English"},
      {"join-lines", "  spaced   out  \n\n  words ", "spaced out words"},
      {"join-lines", "一\n二\r\n三\n四\n「五」", "一二三四「五」"},
      {"join-lines", "привет\nмир", "привет мир"},
      {"join-lines", "안녕\n하세요", "안녕 하세요"},
  };
  plugin::Plugin* p = Load("zuvi.text-tidy");
  ASSERT_NE(p, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(Run(p, c.action, c.text), Strings{"set_text " + c.want}) << c.action << " " << c.text;
  }
  // A text past the limit, and one of white space only, give no result and leave the plugin
  // working.
  EXPECT_EQ(Run(p, "tidy", std::string(64 * 1024 + 1, 'x')), Strings{});
  EXPECT_EQ(Run(p, "join-lines", " \n\t\n"), Strings{});
  EXPECT_EQ(Run(p, "tidy", "ok "), Strings{"set_text ok"});

  // The longest texts it takes, with as many lines as they can hold, fit one call.
  const size_t limit = 64 * 1024;
  for (std::string_view line : {"a \r\n", "中\n", "word word  \n\n\n"}) {
    std::string text;
    while (text.size() + line.size() <= limit) text += line;
    for (std::string_view action : {"tidy", "join-lines"}) {
      Strings got = Run(p, action, text);
      ASSERT_EQ(got.size(), 1u) << action << " on lines of " << line;
      EXPECT_TRUE(got[0].starts_with("set_text ")) << got[0].substr(0, 200);
    }
  }
}

TEST_F(DemoCatalogueTest, LinkCleanerDropsOnlyTrackingParameters) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"https://example.com/a?utm_source=x&id=7&fbclid=abc#top", "https://example.com/a?id=7#top"},
      {"See https://example.com/?utm_medium=mail. And http://x.test/p?gclid=1&UTM_Campaign=z",
       "See https://example.com/. And http://x.test/p"},
      {"(https://example.com/p?utm_source=x)", "(https://example.com/p)"},
      {"看这个 https://example.com/p?msclkid=1&q=2，很好",
       "看这个 https://example.com/p?q=2，很好"},
      // Names that only look like tracking, values, and parentheses of the link itself stay.
      {"https://example.com/?q=utm_source&utm=1&xfbclid=2",
       "https://example.com/?q=utm_source&utm=1&xfbclid=2"},
      {"https://en.wikipedia.org/wiki/Lua_(programming_language)",
       "https://en.wikipedia.org/wiki/Lua_(programming_language)"},
      {"no links here", "no links here"},
  };
  plugin::Plugin* p = Load("zuvi.link-cleaner");
  ASSERT_NE(p, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(Run(p, "clean", c.text), Strings{"set_text " + c.want}) << c.text;
  }

  // The most links, and the most parameters, it takes fit one call; a text with more links, or
  // a longer one, gives no result and leaves the plugin working.
  const size_t limit = 32 * 1024;
  std::string params = "https://example.com/?";
  while (params.size() + 8 <= limit) params += "utm_a=1&";
  std::string links;
  for (int i = 0; i < 500; ++i) links += "https://a.test/?fbclid=1&q=" + std::to_string(i) + " ";
  ASSERT_LE(links.size(), limit);
  EXPECT_EQ(Run(p, "clean", params), Strings{"set_text https://example.com/"});
  Strings got = Run(p, "clean", links);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("set_text https://a.test/?q=0 https://a.test/?q=1 ")) << got[0];
  EXPECT_EQ(Run(p, "clean", links + "https://a.test/"), Strings{});
  EXPECT_EQ(Run(p, "clean", std::string(limit, 'x') + "!"), Strings{});
  EXPECT_EQ(Run(p, "clean", "https://a.test/?gclid=1"), Strings{"set_text https://a.test/"});
}

TEST_F(DemoCatalogueTest, LinkCleanerIsOfferedInTheCueForATrackedLink) {
  plugin::Plugin* p = Load("zuvi.link-cleaner");
  ASSERT_NE(p, nullptr);
  const plugin::Spec spec = p->Spec();
  ASSERT_EQ(spec.actions.size(), 1u);
  const plugin::ActionSpec& a = spec.actions[0];
  ASSERT_TRUE(a.cue && a.cue->match);
  // The rule the pipeline registers for the action.
  engine::pipeline::CueRule rule;
  rule.key = spec.id + "/" + a.id;
  rule.plugin_id = spec.id;
  rule.title = a.title;
  rule.accepts = a.accepts;
  rule.cue = a.cue;
  rule.regex = std::make_shared<const re2::RE2>(a.cue->match->regex);
  ASSERT_TRUE(rule.regex->ok()) << rule.regex->error();

  // What the service keeps of the match for the cue it offers (desktop.cue.allow_local_copy as
  // the case says).
  const auto cue_offered = [&](const engine::pipeline::CueMatch& m, bool allow_local) {
    config::Config cfg = config::Default();
    cfg.desktop.cue.allow_local_copy = allow_local;
    std::shared_ptr<CueState> cues = CueState::New(
        clock_, [cfg] { return cfg; }, [](const api::Event&) {});
    cues->Offer(m);
    return cues->Current().has_value();
  };

  struct Case {
    std::string origin;
    std::string text;
    bool matched;      // the engine's rule offers the action
    bool shown;        // the service makes a cue of it with local copies not allowed
    bool shown_local;  // ... and with them allowed
  } cases[] = {
      {"local_system", "https://example.com/a?utm_source=x", true, false, true},
      {"local_system", "see HTTPS://example.com/a?id=1&FBCLID=abc here", true, false, true},
      {"local_system", "https://example.com/a?id=1", false, false, false},
      {"local_system", "utm_source=x", false, false, false},
      // A tracked link copied on a paired device.
      {"remote_device", "https://example.com/a?utm_source=x", true, true, true},
      {"remote_device", "https://example.com/a?id=1", false, false, false},
      // What a program or the command line hands in is not a copy.
      {"explicit", "https://example.com/a?utm_source=x", false, false, false},
      {"local_system", "https://example.com/a?utm_source=x " + std::string(4096, 'x'), false, false,
       false},
  };
  for (const Case& c : cases) {
    engine::pipeline::CueMatchInput in{
        c.origin, "text", {}, c.text, static_cast<int64_t>(c.text.size()), {"text/plain"}};
    engine::pipeline::CueMatch m{
        "h1", c.origin, "text", {}, engine::pipeline::MatchCueActions({rule}, in)};
    EXPECT_EQ(!m.actions.empty(), c.matched) << c.origin << ": " << c.text;
    EXPECT_EQ(cue_offered(m, false), c.shown) << c.origin << ": " << c.text;
    EXPECT_EQ(cue_offered(m, true), c.shown_local) << c.origin << ": " << c.text;
  }
}

}  // namespace
}  // namespace zuvi::daemon
