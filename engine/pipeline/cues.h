// Action cues: after an item enters history, the actions whose cue rules fit it (origin, accepted
// type, required tags, byte bounds, MIME patterns, a regular expression over the text's first
// 65,536 bytes), best first, handed to the host's hook.
//
// Thread safety: pure functions over the action list the caller took.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "plugin/plugin.h"

namespace re2 {
class RE2;
}

namespace zuvi::engine::pipeline {

inline constexpr size_t kCueTextBytes = 65536;

// What cue matching reads of one registered action.
struct CueRule {
  std::string key;  // plugin ID "/" action ID
  std::string plugin_id;
  std::string title;
  std::string icon;
  std::vector<std::string> accepts;
  bool original_images = false;
  int64_t plugin_order = 0;
  std::optional<plugin::ActionCueSpec> cue;
  std::shared_ptr<const re2::RE2> regex;  // compiled cue regex, or null
};

// A MIME type or cue MIME pattern as matching compares it: without the ASCII white space at
// either end, in lower case.
std::string NormalCueMIME(std::string_view s);

struct CueMatchInput {
  std::string origin_kind;
  std::string item_type;
  std::vector<std::string> tags;
  std::string text;
  int64_t size_bytes = 0;
  std::vector<std::string> formats;
};

struct CueAction {
  std::string key;
  std::string plugin_id;
  std::string title;
  std::string icon;
  int64_t priority = 0;
  bool operator==(const CueAction&) const = default;
};

struct CueMatch {
  std::string history_id;
  std::string origin_kind;
  std::string item_type;
  std::vector<std::string> tags;
  std::vector<CueAction> actions;
};

// True when a pattern (trimmed, lower-cased; "x/" a prefix) matches a format.
bool MatchesCueMIME(const std::vector<std::string>& formats,
                    const std::vector<std::string>& patterns);

// The text a cue regex sees: the first 65,536 bytes, cut back to a UTF-8 character start.
std::string_view CueText(std::string_view text);

// The matching actions, by priority (higher first), plugin order, then key.
std::vector<CueAction> MatchCueActions(const std::vector<CueRule>& rules, const CueMatchInput& in);

}  // namespace zuvi::engine::pipeline

template <>
struct zuvi::base::json::Fields<zuvi::engine::pipeline::CueAction> {
  using A = zuvi::engine::pipeline::CueAction;
  static constexpr auto kList =
      FieldList{Field("key", &A::key), Field("plugin_id", &A::plugin_id), Field("title", &A::title),
                Field("icon", &A::icon, kOmitEmpty), Field("priority", &A::priority, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::pipeline::CueMatch> {
  using M = zuvi::engine::pipeline::CueMatch;
  static constexpr auto kList =
      FieldList{Field("history_id", &M::history_id), Field("origin_kind", &M::origin_kind),
                Field("item_type", &M::item_type), Field("tags", &M::tags, kOmitEmpty),
                Field("actions", &M::actions, kOmitEmpty)};
};
