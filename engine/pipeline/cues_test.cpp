#include "engine/pipeline/cues.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/json.h"
#include "engine/pipeline/test_util.h"

namespace zuvi::engine::pipeline {
namespace {

CueRule Rule(std::string plugin, std::string id, int64_t priority, int64_t order,
             std::optional<plugin::ActionCueMatch> match = std::nullopt,
             Strings origins = {"local_system"}, Strings accepts = {"text", "image"}) {
  CueRule r;
  r.plugin_id = plugin;
  r.key = plugin + "/" + id;
  r.title = id;
  r.accepts = std::move(accepts);
  r.plugin_order = order;
  r.cue = plugin::ActionCueSpec{std::move(origins), priority, match};
  if (match && !match->regex.empty()) r.regex = std::make_shared<const re2::RE2>(match->regex);
  return r;
}

CueMatchInput Input(std::string text = "hello", std::string origin = "local_system") {
  CueMatchInput in;
  in.origin_kind = std::move(origin);
  in.item_type = "text";
  in.text = text;
  in.size_bytes = static_cast<int64_t>(text.size());
  in.formats = {"text/plain"};
  return in;
}

Strings Keys(const std::vector<CueAction>& actions) {
  Strings out;
  for (const auto& a : actions) out.push_back(a.key);
  return out;
}

TEST(CueTest, OrderByPriorityThenPluginOrderThenKey) {
  std::vector<CueRule> rules = {Rule("p.b", "z", 10, 0), Rule("p.b", "a", 10, 0),
                                Rule("p.a", "x", 10, 2), Rule("p.c", "top", 50, 3)};
  EXPECT_EQ(Keys(MatchCueActions(rules, Input())), (Strings{"p.c/top", "p.b/a", "p.b/z", "p.a/x"}));
}

TEST(CueTest, MatchRules) {
  plugin::ActionCueMatch tags = CueMatchOf({"a", "b"}, "", 0, 0, {});
  plugin::ActionCueMatch bounds = CueMatchOf({}, "", 100, 100, {});
  plugin::ActionCueMatch mime = CueMatchOf({}, "", 0, 0, {"  IMAGE/  "});
  plugin::ActionCueMatch exact = CueMatchOf({}, "", 0, 0, {"image/pn"});
  plugin::ActionCueMatch tiff = CueMatchOf({}, "", 0, 0, {"image/tiff"});
  plugin::ActionCueMatch re = CueMatchOf({}, "needle", 0, 0, {});
  plugin::ActionCueMatch any = CueMatchOf({}, ".*", 0, 0, {});
  struct Case {
    std::string name;
    CueRule rule;
    std::function<void(CueMatchInput&)> adjust;
    bool want;
  } cases[] = {
      {"origin differs", Rule("p.a", "a", 0, 0, std::nullopt, {"remote_device"}), nullptr, false},
      {"origin listed", Rule("p.a", "a", 0, 0, std::nullopt, {"remote_device"}),
       [](auto& in) { in.origin_kind = "remote_device"; }, true},
      {"type not accepted", Rule("p.a", "a", 0, 0, std::nullopt, {"local_system"}, {"image"}),
       nullptr, false},
      {"one of two tags", Rule("p.a", "a", 0, 0, tags), [](auto& in) { in.tags = {"a"}; }, false},
      {"tag case", Rule("p.a", "a", 0, 0, tags),
       [](auto& in) {
         in.tags = {"a", "B"};
       },
       false},
      {"both tags", Rule("p.a", "a", 0, 0, tags),
       [](auto& in) {
         in.tags = {"b", "a"};
       },
       true},
      {"exactly 100", Rule("p.a", "a", 0, 0, bounds), [](auto& in) { in.size_bytes = 100; }, true},
      {"101", Rule("p.a", "a", 0, 0, bounds), [](auto& in) { in.size_bytes = 101; }, false},
      {"99", Rule("p.a", "a", 0, 0, bounds), [](auto& in) { in.size_bytes = 99; }, false},
      {"prefix pattern", Rule("p.a", "a", 0, 0, mime), [](auto& in) { in.formats = {"image/png"}; },
       true},
      {"exact pattern is not a prefix", Rule("p.a", "a", 0, 0, exact),
       [](auto& in) { in.formats = {"image/png"}; }, false},
      {"files only", Rule("p.a", "a", 0, 0, mime), [](auto& in) { in.formats = {}; }, false},
      {"original image hidden", Rule("p.a", "a", 0, 0, tiff),
       [](auto& in) { in.formats = {"image/tiff"}; }, false},
      {"regex", Rule("p.a", "a", 0, 0, re), [](auto& in) { in.text = "a needle here"; }, true},
      {"regex misses", Rule("p.a", "a", 0, 0, re), nullptr, false},
      {"empty text never matches", Rule("p.a", "a", 0, 0, any), [](auto& in) { in.text = ""; },
       false},
      {"regex after the cut", Rule("p.a", "a", 0, 0, re),
       [](auto& in) { in.text = std::string(kCueTextBytes, 'x') + "needle"; }, false},
  };
  for (const Case& c : cases) {
    CueMatchInput in = Input();
    if (c.adjust) c.adjust(in);
    EXPECT_EQ(!MatchCueActions({c.rule}, in).empty(), c.want) << c.name;
  }
  CueRule exporter = Rule("p.x", "a", 0, 0, tiff);
  exporter.original_images = true;
  CueMatchInput in = Input();
  in.formats = {"image/tiff"};
  EXPECT_EQ(MatchCueActions({exporter}, in).size(), 1u);
}

TEST(CueTest, TextCutBacksToCharacterStart) {
  std::string text(kCueTextBytes - 1, 'a');
  text += "\xc3\xa9";  // a two-byte character across the cut
  EXPECT_EQ(CueText(text).size(), kCueTextBytes - 1);
  EXPECT_EQ(CueText("short"), "short");
}

TEST(CueTest, MatchJsonLeavesOutEmptyLists) {
  CueMatch m{"h1", "explicit", "text", {}, {}};
  EXPECT_EQ(*base::json::Marshal(m),
            R"({"history_id":"h1","origin_kind":"explicit","item_type":"text"})");
  m.actions = {CueAction{"p.a/x", "p.a", "X", "", 5}};
  EXPECT_EQ(
      *base::json::Marshal(m),
      R"({"history_id":"h1","origin_kind":"explicit","item_type":"text","actions":[{"key":"p.a/x","plugin_id":"p.a","title":"X","priority":5}]})");
}

}  // namespace
}  // namespace zuvi::engine::pipeline
