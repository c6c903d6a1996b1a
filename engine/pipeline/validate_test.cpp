#include "engine/pipeline/validate.h"

#include <gtest/gtest.h>

#include "engine/pipeline/test_util.h"

namespace zuvi::engine::pipeline {
namespace {

std::string EnricherErr(plugin::EnricherSpec s) {
  base::Status st = ValidateEnricherSpec("p.e", s);
  return st ? std::string() : ErrorOf(st.error()).message;
}

TEST(ValidateTest, EnricherSpec) {
  const plugin::EnricherSpec good{{"text"}, {}, {"on_commit"}, {"link_preview.v1"}, 0};
  struct Case {
    std::function<void(plugin::EnricherSpec&)> adjust;
    std::string want;
  } cases[] = {
      {[](auto&) {}, ""},
      {[](auto& s) { s.timeout_ms = 120000; }, ""},
      {[](auto& s) { s.timeout_ms = -1; }, "enricher timeout is outside 0..120000ms"},
      {[](auto& s) { s.timeout_ms = 120001; }, "enricher timeout is outside 0..120000ms"},
      {[](auto& s) { s.accepts = {}; }, "invalid enricher accepts"},
      {[](auto& s) {
         s.accepts = {"text", "text"};
       },
       "invalid or repeated enricher input type"},
      {[](auto& s) { s.accepts = {"directory"}; }, "invalid or repeated enricher input type"},
      {[](auto& s) { s.triggers = {"later"}; }, "invalid or repeated enricher trigger"},
      {[](auto& s) { s.required_tags = {""}; }, "invalid or repeated enricher required tag"},
      {[](auto& s) { s.annotations = {"Bad"}; }, "invalid or repeated enricher annotation type"},
  };
  for (const Case& c : cases) {
    plugin::EnricherSpec s = good;
    c.adjust(s);
    const std::string got = EnricherErr(s);
    EXPECT_EQ(got, c.want.empty() ? "" : "plugin \"p.e\": " + c.want);
  }
}

TEST(ValidateTest, ActionCueSpec) {
  struct Case {
    Strings accepts;
    plugin::ActionCueSpec cue;
    std::string want;
  } cases[] = {
      {{"text", "image"}, {{"explicit"}, -1000, std::nullopt}, ""},
      {{"image"}, {{"explicit"}, 1000, std::nullopt}, ""},
      {{"image"},
       {{"explicit"}, 1001, std::nullopt},
       "action cue priority must be within -1000..1000"},
      {{"image"},
       {{"explicit"}, -1001, std::nullopt},
       "action cue priority must be within -1000..1000"},
      {{"image"}, {{}, 0, std::nullopt}, "action cue origins must be non-empty"},
      {{"image"}, {{"elsewhere"}, 0, std::nullopt}, "invalid action cue origin"},
      {{"image"}, {{"explicit", "explicit"}, 0, std::nullopt}, "repeated action cue origin"},
      {{"text"},
       {{"explicit"}, 0, CueMatchOf({}, "", 0, 0, {"text/"})},
       "text-only cue action must declare at least one match predicate (required_tags, regex, "
       "min_bytes, or max_bytes)"},
      {{"text", "image"}, {{"explicit"}, 0, CueMatchOf({}, "", 0, 0, {"text/"})}, ""},
      {{"text"}, {{"explicit"}, 0, CueMatchOf({}, "(a", 0, 0, {})}, "invalid action cue regex"},
      {{"text"}, {{"explicit"}, 0, CueMatchOf({}, "(?=a)", 0, 0, {})}, "invalid action cue regex"},
      {{"text"}, {{"explicit"}, 0, CueMatchOf({}, "", 5, 4, {})}, "invalid action cue byte bounds"},
      {{"image"},
       {{"explicit"}, 0, CueMatchOf({}, "", 0, 0, {"Image/", " image/ "})},
       "invalid or repeated action cue mime pattern"},
  };
  for (const Case& c : cases) {
    base::Status st = ValidateActionCueSpec("p.a", c.accepts, c.cue);
    EXPECT_EQ(st ? std::string() : ErrorOf(st.error()).message,
              c.want.empty() ? "" : "plugin \"p.a\": " + c.want);
  }
}

}  // namespace
}  // namespace zuvi::engine::pipeline
