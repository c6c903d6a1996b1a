// The JSON card's tree: the members of a JSON text down to a fixed depth within a node budget,
// each scalar shown by its raw text, and the text re-indented for copying.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::desktopui::previews {

inline constexpr int kJSONNodeBudget = 256;
inline constexpr int kJSONMaxDepth = 16;
// Scalars longer than this many code points are cut and end in "…".
inline constexpr size_t kJSONValueLimit = 160;

enum class JSONValueKind : uint8_t { kString, kNumber, kBool, kNull, kObject, kArray, kMarker };

struct JSONDetailNode {
  std::string key;  // the member name, an element's decimal index, empty for the marker
  bool in_array = false;
  JSONValueKind kind = JSONValueKind::kNull;
  std::string value;  // a scalar's raw text, cut; empty otherwise
  int64_t child_count = 0;
  std::string label;  // the quoted key, ": " and the value, "{…}" or "[…]"; "…" for the marker
  std::vector<JSONDetailNode> children;
  bool open = false;
};

// The nodes of the text's top-level members; budget is shared by the whole tree and spent in
// document pre-order. A list that was cut ends with a marker.
std::vector<JSONDetailNode> JSONDetailNodes(std::string_view text, int depth, int& budget);

// The first node in document order whose key or scalar value holds one of the terms (compared
// case-insensitively, a scalar by the text shown); with open, the containers down to it are
// opened, and it too when it is one. nullptr when no node holds a term.
JSONDetailNode* FindJSONMatch(std::vector<JSONDetailNode>& nodes,
                              std::span<const std::string> terms, bool open);
// The label of the first node of the text's tree that holds one of the terms (FindJSONMatch);
// empty when none does.
std::string JSONMatchLabel(std::string_view text, std::span<const std::string> terms);

// The text re-indented by two spaces a level, every token keeping its bytes; the text unchanged
// when it is not valid JSON.
std::string PrettyJSONText(std::string_view text);

}  // namespace zuvi::desktopui::previews
