#include "internal/luaplugin/declaration.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/luaplugin/lua_test_util.h"
#include "plugin/plugin_json.h"

namespace zuvi::luaplugin {
namespace {

class DeclarationTest : public LuaStateTest {
 protected:
  bool Matches(const std::string& table_src, const Spec& spec) {
    luavm::LValue t = Eval("return " + table_src);
    if (!t.IsTable()) return false;
    return MatchesDeclaration(L.get(), t.AsTable(), spec);
  }

  // The actions of a plugin table whose `actions` field is actions_src, as JSON, or the error.
  std::string Actions(const std::string& actions_src) {
    luavm::LValue t = Eval("return {actions = " + actions_src + "}");
    if (!t.IsTable()) return "not a table";
    auto actions = ReadActions(L.get(), t.AsTable());
    if (!actions) {
      EXPECT_TRUE(actions.error().Is(kErrCallbackFailed)) << actions.error().message();
      return "error: " + actions.error().message();
    }
    return *base::json::Marshal(*actions);
  }
};

Spec Declared(std::vector<std::string> caps, int64_t api = 1, std::string stage = "") {
  Spec spec;
  spec.id = "p";
  spec.version = "1.0";
  spec.api_version = api;
  spec.capabilities = std::move(caps);
  spec.processor_stage = std::move(stage);
  return spec;
}

TEST_F(DeclarationTest, MatchesTheDeclaredFields) {
  const std::string head = "{id='p', version='1.0', ";
  struct Case {
    std::string fields;  // after id and version
    Spec spec;
    bool want;
  } cases[] = {
      {"api_version=1, capabilities={'processor','observer'}}", Declared({"processor", "observer"}),
       true},
      {"api_version=1, capabilities={'observer','processor'}}", Declared({"processor", "observer"}),
       true},
      {"api_version=1, capabilities={'processor','processor'}}", Declared({"processor"}), false},
      {"api_version=1, capabilities={'processor'}}", Declared({"processor", "processor"}), false},
      {"api_version=1, capabilities={'observer', 7, 'processor'}}",
       Declared({"processor", "observer"}), true},
      {"api_version=1, capabilities={'observer', nil, 'processor'}}",
       Declared({"processor", "observer"}), true},
      {"api_version=1, capabilities='processor'}", Declared({"processor"}), false},
      {"api_version=1, capabilities='processor'}", Declared({}), true},
      {"api_version=1.9, capabilities={'action'}}", Declared({"action"}), true},
      {"api_version=-1.9, capabilities={'action'}}", Declared({"action"}, -1), true},
      {"api_version=2, capabilities={'action'}}", Declared({"action"}), false},
      {"api_version='1', capabilities={'action'}}", Declared({"action"}), false},
      {"api_version='1', capabilities={'action'}}", Declared({"action"}, 0), true},
      {"capabilities={'action'}}", Declared({"action"}, 0), true},
      {"api_version=0/0, capabilities={'action'}}", Declared({"action"}, 0), false},
      {"api_version=1/0, capabilities={'action'}}",
       Declared({"action"}, std::numeric_limits<int64_t>::max()), false},
      {"api_version=2^63, capabilities={'action'}}",
       Declared({"action"}, std::numeric_limits<int64_t>::max()), false},
      {"api_version=-2^63, capabilities={'action'}}",
       Declared({"action"}, std::numeric_limits<int64_t>::min()), true},
      {"api_version=1, capabilities={'processor'}}", Declared({"processor"}, 1, ""), true},
      {"api_version=1, capabilities={'processor'}, processor_stage='annotate'}",
       Declared({"processor"}, 1, ""), true},
      {"api_version=1, capabilities={'processor'}}", Declared({"processor"}, 1, "annotate"), true},
      {"api_version=1, capabilities={'processor'}, processor_stage=''}",
       Declared({"processor"}, 1, "annotate"), true},
      {"api_version=1, capabilities={'processor'}, processor_stage='guard'}",
       Declared({"processor"}, 1, ""), false},
      {"api_version=1, capabilities={'processor'}, processor_stage='guard'}",
       Declared({"processor"}, 1, "guard"), true},
      {"api_version=1, capabilities={'processor'}, processor_stage=5}",
       Declared({"processor"}, 1, ""), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(head + c.fields, c.spec), c.want) << c.fields;
  }
  // id and version are compared byte-wise; another type reads as empty.
  EXPECT_FALSE(Matches("{id='P', version='1.0', api_version=1, capabilities={'action'}}",
                       Declared({"action"})));
  EXPECT_FALSE(Matches("{id='p', version='1.0 ', api_version=1, capabilities={'action'}}",
                       Declared({"action"})));
  Spec empty_id = Declared({"action"});
  empty_id.id.clear();
  EXPECT_TRUE(Matches("{id=5, version='1.0', api_version=1, capabilities={'action'}}", empty_id));
}

TEST_F(DeclarationTest, ReadsActions) {
  const std::string a = "{id='a', title='A', accepts={'text'}";
  struct Case {
    std::string src;
    std::string want;
  } cases[] = {
      {"nil", "[]"},
      {"'x'", "[]"},
      {"{}", "[]"},
      {"{" + a + "}}", R"([{"id":"a","title":"A","accepts":["text"],"placements":[]}])"},
      // id and title of another type read as empty; non-string accepts entries are skipped.
      {"{{id=1, title=true, accepts={'text', 7}}}",
       R"([{"id":"","title":"","accepts":["text"],"placements":[]}])"},
      {"{{accepts={nil, 'text'}}}", R"([{"id":"","title":"","accepts":["text"],"placements":[]}])"},
      {"{" + a +
           ", icon='copy', effect='notify', placements={'menu','cue'}, "
           "post_actions={'paste'}, cue={origins={'copy'}, priority=2, "
           "match={required_tags={'t'}, regex='^x', min_bytes=1, max_bytes=2^53, "
           "mime={'text/plain'}}}}}",
       R"([{"id":"a","title":"A","icon":"copy","accepts":["text"],"effect":"notify",)"
       R"("placements":["menu","cue"],"post_actions":["paste"],"cue":{"origins":["copy"],)"
       R"("priority":2,"match":{"required_tags":["t"],"regex":"^x","min_bytes":1,)"
       R"("max_bytes":9007199254740992,"mime":["text/plain"]}}}])"},
      {"{" + a + ", placements='cue'}}",
       R"([{"id":"a","title":"A","accepts":["text"],"placements":[]}])"},
      {"{" + a + ", cue={}}}",
       R"([{"id":"a","title":"A","accepts":["text"],"placements":[],"cue":{}}])"},
      {"{" + a + ", cue={priority=-3, match={}}}}",
       R"([{"id":"a","title":"A","accepts":["text"],"placements":[],"cue":{"priority":-3,"match":{}}}])"},
      // The first bad field decides; fields after it are never read.
      {"{" + a + ", icon=1, effect=2}}", "error: lua plugin: callback failed: bad action icon"},
      {"{" + a + ", effect=2, cue=3}}", "error: lua plugin: callback failed: bad action effect"},
      {"{" + a + ", placements={1}}}", "error: lua plugin: callback failed: bad action placement"},
      {"{" + a + ", placements={'menu', nil, 'cue'}}}",
       "error: lua plugin: callback failed: bad action placement"},
      {"{" + a + ", post_actions={true}}}",
       "error: lua plugin: callback failed: bad action post_action"},
      {"{" + a + ", cue='yes'}}", "error: lua plugin: callback failed: bad action cue"},
      {"{" + a + ", cue={origins='copy'}}}",
       "error: lua plugin: callback failed: bad action cue origins"},
      {"{" + a + ", cue={origins={{}}}}}",
       "error: lua plugin: callback failed: bad action cue origin"},
      {"{" + a + ", cue={priority=2.5}}}",
       "error: lua plugin: callback failed: bad action cue priority"},
      {"{" + a + ", cue={priority='2'}}}",
       "error: lua plugin: callback failed: bad action cue priority"},
      {"{" + a + ", cue={priority=2^63}}}",
       "error: lua plugin: callback failed: bad action cue priority"},
      {"{" + a + ", cue={match=1}}}", "error: lua plugin: callback failed: bad action cue match"},
      {"{" + a + ", cue={match={required_tags=1}}}}",
       "error: lua plugin: callback failed: bad action cue required_tags"},
      {"{" + a + ", cue={match={required_tags={1}}}}}",
       "error: lua plugin: callback failed: bad action cue required_tag"},
      {"{" + a + ", cue={match={regex=1}}}}",
       "error: lua plugin: callback failed: bad action cue regex"},
      {"{" + a + ", cue={match={min_bytes=0.5}}}}",
       "error: lua plugin: callback failed: bad action cue min_bytes"},
      {"{" + a + ", cue={match={max_bytes=0/0}}}}",
       "error: lua plugin: callback failed: bad action cue max_bytes"},
      {"{" + a + ", cue={match={mime='text/plain'}}}}",
       "error: lua plugin: callback failed: bad action cue mime"},
      {"{" + a + ", cue={match={mime={false}}}}}",
       "error: lua plugin: callback failed: bad action cue mime item"},
      {"{{id='a', accepts={'text', 'image'}}}",
       "error: lua plugin: callback failed: Lua Actions accept text only"},
      {"{{id='a'}}", "error: lua plugin: callback failed: Lua Actions accept text only"},
      {"{{id='a', accepts={}}}",
       "error: lua plugin: callback failed: Lua Actions accept text only"},
      // A bad field is reported before the accepts rule.
      {"{{id='a', icon=1}}", "error: lua plugin: callback failed: bad action icon"},
      {"{'x'}", "error: lua plugin: callback failed: bad action entry"},
      {"{" + a + "}, nil, " + a + "}}", "error: lua plugin: callback failed: bad action entry"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Actions(c.src), c.want) << c.src;
  }
}

TEST_F(DeclarationTest, SameActionsReadsAnEmptyEffectAsCommitText) {
  plugin::ActionSpec a;
  a.id = "a";
  a.title = "A";
  a.accepts = {"text"};
  plugin::ActionSpec commit = a;
  commit.effect = "commit_text";
  plugin::ActionSpec notify = a;
  notify.effect = "notify";
  plugin::ActionSpec cue = a;
  cue.cue = plugin::ActionCueSpec{};
  plugin::ActionSpec cue_match = cue;
  cue_match.cue->match = plugin::ActionCueMatch{};
  plugin::ActionSpec reordered = a;
  reordered.placements = {"menu", "cue"};
  plugin::ActionSpec ordered = a;
  ordered.placements = {"cue", "menu"};
  EXPECT_TRUE(SameActions({a}, {commit}));
  EXPECT_TRUE(SameActions({}, {}));
  EXPECT_FALSE(SameActions({a}, {notify}));
  EXPECT_FALSE(SameActions({a}, {a, a}));
  EXPECT_FALSE(SameActions({a}, {cue}));
  EXPECT_FALSE(SameActions({cue}, {cue_match}));
  EXPECT_FALSE(SameActions({reordered}, {ordered}));
}

}  // namespace
}  // namespace zuvi::luaplugin
