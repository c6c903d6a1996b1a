#include "app/desktop/internal/desktopui/widgets/previews/json_tree.h"

#include <optional>

#include "base/json.h"
#include "base/text.h"
#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::desktopui::previews {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

JSONValueKind KindOf(std::string_view raw) {
  size_t i = 0;
  while (i < raw.size() && Blank(raw[i])) ++i;
  if (i == raw.size()) return JSONValueKind::kNull;
  char c = raw[i];
  if (c == '"') return JSONValueKind::kString;
  if (c == '-' || (c >= '0' && c <= '9')) return JSONValueKind::kNumber;
  if (c == 't' || c == 'f') return JSONValueKind::kBool;
  if (c == '{') return JSONValueKind::kObject;
  if (c == '[') return JSONValueKind::kArray;
  return JSONValueKind::kNull;
}

std::string CutValue(std::string_view raw) {
  if (base::RuneCount(raw) <= kJSONValueLimit) return std::string(raw);
  std::string out;
  for (size_t i = 0; i < kJSONValueLimit && !raw.empty(); ++i) {
    size_t n = std::max<size_t>(base::DecodeRune(raw).size, 1);
    out.append(raw.substr(0, n));
    raw.remove_prefix(n);
  }
  return out + "…";
}

std::string Quoted(std::string_view key) {
  std::string out;
  base::json::AppendString(out, key);
  return out;
}

bool Holds(const JSONDetailNode& n, const std::vector<std::string>& folded) {
  if (n.kind == JSONValueKind::kMarker) return false;
  const std::string key = base::CaseFold(n.key), value = base::CaseFold(n.value);
  for (const std::string& t : folded) {
    // An element's index is its place, not a word of the text.
    if (!n.in_array && key.find(t) != std::string::npos) return true;
    if (value.find(t) != std::string::npos) return true;
  }
  return false;
}

// parent: the container holding nodes, none at the top; *holder receives the match's.
JSONDetailNode* Find(std::vector<JSONDetailNode>& nodes, const std::vector<std::string>& folded,
                     bool open, const JSONDetailNode* parent, const JSONDetailNode** holder) {
  for (JSONDetailNode& n : nodes) {
    if (Holds(n, folded)) {
      if (open && !n.children.empty()) n.open = true;
      *holder = parent;
      return &n;
    }
    if (JSONDetailNode* inner = Find(n.children, folded, open, &n, holder)) {
      if (open) n.open = true;
      return inner;
    }
  }
  return nullptr;
}

std::vector<std::string> Folded(std::span<const std::string> terms) {
  std::vector<std::string> folded;
  for (const std::string& t : terms) {
    if (!base::TrimSpace(t).empty()) folded.push_back(base::CaseFold(base::TrimSpace(t)));
  }
  return folded;
}

}  // namespace

JSONDetailNode* FindJSONMatch(std::vector<JSONDetailNode>& nodes,
                              std::span<const std::string> terms, bool open) {
  std::vector<std::string> folded = Folded(terms);
  const JSONDetailNode* holder = nullptr;
  return folded.empty() ? nullptr : Find(nodes, folded, open, nullptr, &holder);
}

std::string JSONMatchLabel(std::string_view text, std::span<const std::string> terms) {
  std::vector<std::string> folded = Folded(terms);
  if (folded.empty()) return {};
  int budget = kJSONNodeBudget;
  std::vector<JSONDetailNode> nodes = JSONDetailNodes(text, 0, budget);
  const JSONDetailNode* holder = nullptr;
  const JSONDetailNode* n = Find(nodes, folded, false, nullptr, &holder);
  if (!n) return {};
  if (!n->in_array) return n->label;
  // An element is named by its array's key and its place: "flags"[0]: "feature-11".
  std::string name = holder ? Quoted(holder->key) : std::string();
  return name + "[" + n->key + "]" + n->label.substr(Quoted(n->key).size());
}

std::vector<JSONDetailNode> JSONDetailNodes(std::string_view text, int depth, int& budget) {
  std::vector<JSONDetailNode> nodes;
  std::optional<builtinpreview::JSONSummary> summary =
      builtinpreview::ReadJSONPreview(text, [&](std::string_view key, std::string_view raw) {
        if (budget <= 0 || depth >= kJSONMaxDepth) return;
        --budget;
        JSONDetailNode n;
        n.key = std::string(key);
        n.kind = KindOf(raw);
        n.label = Quoted(key) + ": ";
        if (n.kind == JSONValueKind::kObject || n.kind == JSONValueKind::kArray) {
          n.label += n.kind == JSONValueKind::kObject ? "{…}" : "[…]";
          if (std::optional<builtinpreview::JSONSummary> inner =
                  builtinpreview::ReadJSONPreview(raw)) {
            n.child_count = inner->Count;
          }
          n.children = JSONDetailNodes(raw, depth + 1, budget);
        } else {
          n.value = CutValue(raw);
          n.label += n.value;
        }
        nodes.push_back(std::move(n));
      });
  if (!summary) return nodes;
  if (summary->Kind == "array") {
    for (JSONDetailNode& n : nodes) n.in_array = true;
  }
  if (static_cast<int64_t>(nodes.size()) < summary->Count) {
    JSONDetailNode marker;
    marker.kind = JSONValueKind::kMarker;
    marker.label = "…";
    nodes.push_back(std::move(marker));
  }
  return nodes;
}

std::string PrettyJSONText(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (!base::json::Parse(t)) return std::string(text);
  std::string out;
  int level = 0;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
      out.append(t.substr(i, j - i + 1));
      i = j;
      continue;
    }
    if (Blank(c)) continue;
    if (c == '{' || c == '[') {
      size_t j = i + 1;
      while (j < t.size() && Blank(t[j])) ++j;
      if (j < t.size() && (t[j] == '}' || t[j] == ']')) {  // an empty container stays on its line
        out += c;
        out += t[j];
        i = j;
        continue;
      }
      out += c;
      ++level;
      newline();
    } else if (c == '}' || c == ']') {
      --level;
      newline();
      out += c;
    } else if (c == ',') {
      out += c;
      newline();
    } else if (c == ':') {
      out += ": ";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zuvi::desktopui::previews
