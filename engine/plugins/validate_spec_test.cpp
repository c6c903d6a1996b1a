#include "engine/plugins/validate_spec.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/error.h"
#include "engine/plugins/test_util.h"

namespace zuvi::engine::plugins {
namespace {

using testing::SpecOf;
using testing::Strings;

// An implementation of exactly the named capability (or none).
std::shared_ptr<plugin::Plugin> Impl(std::string_view kind, const plugin::Spec& spec) {
  if (kind == "processor") return std::make_shared<testing::ProcessorPlugin>(spec, nullptr);
  if (kind == "action") return std::make_shared<testing::ActionPlugin>(spec, nullptr);
  if (kind == "observer") return std::make_shared<testing::ObserverPlugin>(spec, nullptr);
  if (kind == "enricher") return std::make_shared<testing::EnricherPlugin>(spec, nullptr);
  if (kind == "sync_backend") return std::make_shared<testing::BackendPlugin>(spec, nullptr);
  return std::make_shared<testing::BasePlugin>(spec, nullptr);
}

struct Case {
  std::string name;
  Strings caps;      // declared
  std::string impl;  // implemented
  std::function<void(plugin::Spec&, PluginInstance&)> edit;
  std::string reason;  // empty: accepted
};

plugin::ActionSpec& Act(plugin::Spec& s) { return s.actions.front(); }

TEST(ValidateSpecTest, EachRuleRefusesWithItsMessage) {
  const auto none = [](plugin::Spec&, PluginInstance&) {};
  const std::vector<Case> cases = {
      {"valid processor", {"processor"}, "processor", none, ""},
      {"bad ID", {"processor"}, "processor", [](auto& s, auto&) { s.id = "Bad"; }, "invalid ID"},
      {"no dot", {"processor"}, "processor", [](auto& s, auto&) { s.id = "plain"; }, "invalid ID"},
      {"129 bytes",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.id = "a." + std::string(127, 'b'); },
       "invalid ID"},
      {"reserved p2p",
       {"sync_backend"},
       "sync_backend",
       [](auto& s, auto&) {
         s.id = "builtin.p2p";
         s.transport_kind = "peer_sessions";
       },
       "builtin.p2p is reserved"},
      {"reserved preview",
       {"enricher"},
       "enricher",
       [](auto& s, auto&) { s.id = "builtin.preview"; },
       "builtin.preview is reserved"},
      {"reserved security",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.id = "builtin.security"; },
       "builtin.security is reserved"},
      {"reserved classify",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.id = "builtin.classify"; },
       "builtin.classify is reserved"},
      {"reserved text",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.id = "builtin.text"; },
       "builtin.text is reserved"},
      {"built-in may use reserved",
       {"processor"},
       "processor",
       [](auto& s, auto& i) {
         s.id = "builtin.security";
         i.builtin = true;
       },
       ""},
      {"other builtin ID is open",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.id = "builtin.extra"; },
       ""},
      {"api version",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.api_version = 2; },
       "unsupported API version"},
      {"empty version",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.version = ""; },
       "invalid version"},
      {"long version",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.version = std::string(65, '1'); },
       "invalid version"},
      {"image files in process",
       {"processor"},
       "processor",
       [](auto&, auto& i) { i.image_files_as_images = true; },
       "image file projection requires an external sync backend process"},
      {"settings digest",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.settings_sha256 = std::string(64, 'A'); },
       "invalid settings schema digest"},
      {"settings digest ok",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.settings_sha256 = std::string(64, 'a'); },
       ""},
      {"unknown capability", {"processor", "painter"}, "processor", none, "unsupported capability"},
      {"capability twice",
       {"processor", "processor"},
       "processor",
       none,
       "a capability is listed twice"},
      {"processor not implemented",
       {"processor"},
       "",
       none,
       "capability processor does not match the implementation"},
      {"processor not declared",
       {"observer"},
       "processor",
       none,
       "capability processor does not match the implementation"},
      {"unknown stage",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.processor_stage = "early"; },
       "unknown processor stage"},
      {"stage without processor",
       {"observer"},
       "observer",
       [](auto& s, auto&) { s.processor_stage = "guard"; },
       "only processors declare a processor stage"},
      {"action not implemented",
       {"action"},
       "",
       none,
       "capability action does not match the implementation"},
      {"enricher not implemented",
       {"enricher"},
       "",
       none,
       "capability enricher does not match the implementation"},
      {"enricher spec missing",
       {"enricher"},
       "enricher",
       [](auto& s, auto&) { s.enricher.reset(); },
       "enricher spec must be declared exactly when the plugin has the enricher capability"},
      {"enricher timeout",
       {"enricher"},
       "enricher",
       [](auto& s, auto&) { s.enricher->timeout_ms = 120001; },
       "enricher timeout is outside 0..120000ms"},
      {"channels without backend",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.external_channels = true; },
       "only sync backends declare channels"},
      {"revocation without channels",
       {"sync_backend"},
       "sync_backend",
       [](auto& s, auto&) { s.remote_revocation = true; },
       "remote revocation applies to external channels"},
      {"transport kind",
       {"sync_backend"},
       "sync_backend",
       [](auto& s, auto&) { s.transport_kind = "carrier_pigeon"; },
       "a sync backend declares peer_sessions or object_store"},
      {"kind without backend",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.transport_kind = "object_store"; },
       "only sync backends declare a transport kind"},
      {"observer not implemented",
       {"observer"},
       "",
       none,
       "capability observer does not match the implementation"},
      {"actions without capability",
       {"processor"},
       "processor",
       [](auto& s, auto&) { s.actions = SpecOf("a.b", {"action"}).actions; },
       "actions must be declared exactly when the plugin has the action capability"},
      {"capability without actions",
       {"action"},
       "action",
       [](auto& s, auto&) { s.actions.clear(); },
       "actions must be declared exactly when the plugin has the action capability"},
      {"action ID",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).id = "Go"; },
       "invalid or repeated action ID"},
      {"repeated action ID",
       {"action"},
       "action",
       [](auto& s, auto&) { s.actions.push_back(s.actions.front()); },
       "invalid or repeated action ID"},
      {"tab in title",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).title = "a\tb"; },
       "invalid action title"},
      {"U+0085 in title",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).title =
             "a\xC2\x85"
             "b";
       },
       ""},
      {"icon",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).icon = "rocket"; },
       "invalid action icon"},
      {"effect",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).effect = "explode"; },
       "invalid action effect"},
      {"timeout -1",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).timeout_ms = -1; },
       "action timeout is outside 0..300000ms"},
      {"timeout 300001",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).timeout_ms = 300001; },
       "action timeout is outside 0..300000ms"},
      {"no input types",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).accepts.clear(); },
       "invalid action input types"},
      {"no placements",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).placements.clear(); },
       "invalid action placements"},
      {"input type",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).accepts = {"text", "text"};
       },
       "invalid or repeated action input type"},
      {"placement",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).placements = {"menu"}; },
       "invalid action placement"},
      {"repeated placement",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).placements = {"quick_panel", "quick_panel"};
       },
       "repeated action placement"},
      {"cue without block",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).placements = {"cue"}; },
       "cue placement requires a cue block"},
      {"block without cue",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).cue = plugin::ActionCueSpec{{"explicit"}, 0, std::nullopt};
       },
       "cue block requires cue placement"},
      {"text cue without predicate",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).placements = {"cue"};
         Act(s).cue = plugin::ActionCueSpec{
             {"explicit"}, 0, plugin::ActionCueMatch{{}, "", 0, 0, {"text/*"}}};
       },
       "text-only cue action must declare at least one match predicate (required_tags, regex, "
       "min_bytes, or max_bytes)"},
      {"commit_text without posts",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).post_actions.clear(); },
       "invalid action post actions"},
      {"commit_text post",
       {"action"},
       "action",
       [](auto& s, auto&) { Act(s).post_actions = {"fly"}; },
       "invalid action post action"},
      {"notify without posts",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).effect = "notify";
         Act(s).post_actions.clear();
       },
       ""},
      {"notify post",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).effect = "notify";
         Act(s).post_actions = {"copy"};
       },
       "notify action only supports none post action"},
      {"open_url posts",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).effect = "open_url";
         Act(s).post_actions = {"a", "b", "c"};
       },
       "invalid action post actions for open_url"},
      {"export_file post",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).effect = "export_file";
         Act(s).post_actions = {"copy"};
       },
       "export_file action only supports none or notify post actions"},
      {"repeated post",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).post_actions = {"copy", "copy"};
       },
       "repeated action post action"},
      {"none combined",
       {"action"},
       "action",
       [](auto& s, auto&) {
         Act(s).post_actions = {"none", "copy"};
       },
       "post action none cannot be combined with other post actions"},
      {"unknown event",
       {"processor"},
       "processor",
       [](auto&, auto& i) { i.events = {"clipboard.eaten"}; },
       "unknown event"},
      {"event twice",
       {"processor"},
       "processor",
       [](auto&, auto& i) {
         i.events = {"clipboard.captured", "clipboard.captured"};
       },
       "an event is listed twice"},
      {"observer event on processor",
       {"processor"},
       "processor",
       [](auto&, auto& i) {
         i.events = {"clipboard.captured", "clipboard.pasted"};
       },
       "an event does not match its capabilities"},
      {"only observer event on processor",
       {"processor"},
       "processor",
       [](auto&, auto& i) { i.events = {"clipboard.pasted"}; },
       "no subscribed event for one of its capabilities"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plugin::Spec spec = SpecOf("zuvi.test", c.caps);
    PluginInstance inst;
    c.edit(spec, inst);
    auto impl = Impl(c.impl, spec);
    base::Status st = ValidateSpec(spec, inst, *impl);
    if (c.reason.empty()) {
      EXPECT_TRUE(st) << st.error().message();
      continue;
    }
    ASSERT_FALSE(st);
    const Error e = ErrorOf(st.error());
    EXPECT_EQ(e.code, codes::kInvalidArgument);
    EXPECT_EQ(e.message, "plugin \"" + spec.id + "\": " + c.reason);
  }
}

// A plugin declaring both processor and observer that subscribes only to an observer event.
class BothPlugin final : public testing::BasePlugin,
                         public plugin::Processor,
                         public plugin::Observer {
 public:
  using BasePlugin::BasePlugin;
  base::Status Process(const base::Context&, plugin::ProcessContext&) override { return {}; }
  base::Status OnEvent(const base::Context&, const plugin::Event&) override { return {}; }
};

TEST(ValidateSpecTest, EventsMustCoverEveryCapability) {
  const plugin::Spec spec = SpecOf("zuvi.both", {"processor", "observer"});
  BothPlugin impl(spec, nullptr);
  PluginInstance inst;
  EXPECT_TRUE(ValidateSpec(spec, inst, impl));  // no events: the defaults of each capability
  inst.events = {"clipboard.pasted"};
  base::Status st = ValidateSpec(spec, inst, impl);
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrorOf(st.error()).message,
            "plugin \"zuvi.both\": no subscribed event for one of its capabilities");
  inst.events = {"clipboard.pasted", "clipboard.received"};
  EXPECT_TRUE(ValidateSpec(spec, inst, impl));
}

TEST(ValidateSpecTest, IDPatterns) {
  for (std::string_view ok : {"a.b", "zuvi.test", "a1.b_c-d.e", "builtin.x"}) {
    EXPECT_TRUE(ValidPluginID(ok)) << ok;
  }
  for (std::string_view bad : {"", "a", "1a.b", "a.", "a..b", "a.1b", "A.b", "a.b.", "a-b.c"}) {
    EXPECT_FALSE(ValidPluginID(bad)) << bad;
  }
  EXPECT_TRUE(ValidPluginID("a." + std::string(126, 'b')));
  EXPECT_FALSE(ValidPluginID("a." + std::string(127, 'b')));
  EXPECT_TRUE(ValidActionID("go_now-1"));
  EXPECT_FALSE(ValidActionID("1go"));
  EXPECT_FALSE(ValidActionID(std::string(65, 'a')));
}

TEST(ValidateSpecTest, LiveCapableSpecs) {
  EXPECT_TRUE(LiveCapable(SpecOf("a.b", {"action"})));
  EXPECT_TRUE(LiveCapable(SpecOf("a.b", {"enricher", "action"})));
  EXPECT_FALSE(LiveCapable(SpecOf("a.b", {"action", "processor"})));
  EXPECT_FALSE(LiveCapable(SpecOf("a.b", {})));
  plugin::Spec backend = SpecOf("a.b", {"sync_backend"});
  EXPECT_FALSE(LiveCapable(backend));
  backend.external_channels = true;
  EXPECT_TRUE(LiveCapable(backend));
  backend.transport_kind = "peer_sessions";
  EXPECT_FALSE(LiveCapable(backend));
}

}  // namespace
}  // namespace zuvi::engine::plugins
