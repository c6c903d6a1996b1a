// The canonical text of setting values.
#include <algorithm>
#include <vector>

#include "plugin/settings/settings.h"

namespace zuvi::plugin::settings {
namespace {

using base::json::Value;

// Levels a stored values document may hold below its top (the strict reader's value limit).
constexpr int kMaxLevels = 32;

// A JSON number literal: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool NumberLiteral(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

bool AppendCanonical(std::string& out, const Value& value, int level) {
  switch (value.kind()) {
    case Value::Kind::kNumber:
      // A field being typed into may hold a text that is no number; it is never sent.
      if (!NumberLiteral(value.number_text())) return false;
      value.AppendJson(out);
      return true;
    case Value::Kind::kNull:
    case Value::Kind::kBool:
    case Value::Kind::kString:
      value.AppendJson(out);
      return true;
    case Value::Kind::kArray: {
      if (level >= kMaxLevels) return false;
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (!AppendCanonical(out, item, level + 1)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Value::Kind::kObject: {
      if (level >= kMaxLevels) return false;
      std::vector<const Value::Member*> members;
      members.reserve(value.members().size());
      for (const Value::Member& m : value.members()) members.push_back(&m);
      std::stable_sort(
          members.begin(), members.end(),
          [](const Value::Member* a, const Value::Member* b) { return a->key < b->key; });
      out.push_back('{');
      bool first = true;
      for (const Value::Member* m : members) {
        if (!first) out.push_back(',');
        first = false;
        base::json::AppendString(out, m->key);
        out.push_back(':');
        if (!AppendCanonical(out, m->value, level + 1)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  return false;
}

}  // namespace

base::Result<std::string> EncodeValues(const std::map<std::string, Value>& values) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) out.push_back(',');
    first = false;
    base::json::AppendString(out, key);
    out.push_back(':');
    if (!AppendCanonical(out, value, 1)) return base::Err(MakeError(kCodeInvalidJSON, ""));
  }
  out.push_back('}');
  return out;
}

}  // namespace zuvi::plugin::settings
