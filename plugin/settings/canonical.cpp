#include "plugin/settings/canonical.h"

#include <utility>
#include <vector>

#include "base/json.h"

namespace zuvi::plugin::settings {
namespace {

using base::json::Value;

Value Strings(const std::vector<std::string>& list) {
  std::vector<Value> items;
  items.reserve(list.size());
  for (const std::string& s : list) items.push_back(Value::String(s));
  return Value::Array(std::move(items));
}

Value Integer(int64_t x) {
  std::string text;
  base::json::AppendNumber(text, x);
  return Value::Number(std::move(text));
}

Value Float(double x) {
  std::string text;
  // Parsed bounds are finite, so the text is never empty.
  (void)base::json::AppendNumber(text, x);
  return Value::Number(std::move(text));
}

void AddText(std::vector<Value::Member>& members, const char* key, const std::string& s) {
  if (!s.empty()) members.push_back({key, Value::String(s)});
}

Value TranslationValue(const UIText& t) {
  std::vector<Value::Member> members;
  AddText(members, "title", t.title);
  AddText(members, "description", t.description);
  AddText(members, "group", t.group);
  if (!t.option_labels.empty()) members.push_back({"option_labels", Strings(t.option_labels)});
  return Value::Object(std::move(members));
}

Value UIValue(const UI& ui) {
  std::vector<Value::Member> members;
  AddText(members, "widget", ui.widget);
  if (ui.order != 0) members.push_back({"order", Integer(ui.order)});
  AddText(members, "group", ui.group);
  if (!ui.option_labels.empty()) members.push_back({"option_labels", Strings(ui.option_labels)});
  if (!ui.i18n.empty()) {
    std::vector<Value::Member> entries;
    for (const auto& [tag, text] : ui.i18n) entries.push_back({tag, TranslationValue(text)});
    members.push_back({"i18n", Value::Object(std::move(entries))});
  }
  return Value::Object(std::move(members));
}

Value NodeValue(const Schema& s) {
  std::vector<Value::Member> m;
  AddText(m, "$schema", s.dialect);
  if (s.version != 0) m.push_back({"x-zuvi-settings-version", Integer(s.version)});
  m.push_back({"type", Value::String(s.type)});
  AddText(m, "title", s.title);
  AddText(m, "description", s.description);
  if (!s.properties.empty()) {
    std::vector<Value::Member> properties;
    for (const auto& [name, node] : s.properties) properties.push_back({name, NodeValue(node)});
    m.push_back({"properties", Value::Object(std::move(properties))});
  }
  if (!s.required.empty()) m.push_back({"required", Strings(s.required)});
  if (s.additional_properties) {
    m.push_back({"additionalProperties", Value::Bool(*s.additional_properties)});
  }
  if (s.items != nullptr) m.push_back({"items", NodeValue(*s.items)});
  if (s.HasEnum()) m.push_back({"enum", Value::Array(*s.enum_values)});
  if (s.default_value) m.push_back({"default", *s.default_value});
  if (s.minimum) m.push_back({"minimum", Float(*s.minimum)});
  if (s.maximum) m.push_back({"maximum", Float(*s.maximum)});
  if (s.min_length) m.push_back({"minLength", Integer(*s.min_length)});
  if (s.max_length) m.push_back({"maxLength", Integer(*s.max_length)});
  if (s.min_items) m.push_back({"minItems", Integer(*s.min_items)});
  if (s.max_items) m.push_back({"maxItems", Integer(*s.max_items)});
  if (s.write_only) m.push_back({"writeOnly", Value::Bool(true)});
  if (s.ui) m.push_back({"x-zuvi-ui", UIValue(*s.ui)});
  return Value::Object(std::move(m));
}

void NewLine(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void AppendIndented(std::string& out, const Value& v, int depth) {
  switch (v.kind()) {
    case Value::Kind::kArray:
      if (v.items().empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      for (size_t i = 0; i < v.items().size(); ++i) {
        if (i != 0) out.push_back(',');
        NewLine(out, depth + 1);
        AppendIndented(out, v.items()[i], depth + 1);
      }
      NewLine(out, depth);
      out.push_back(']');
      return;
    case Value::Kind::kObject:
      if (v.members().empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      for (size_t i = 0; i < v.members().size(); ++i) {
        if (i != 0) out.push_back(',');
        NewLine(out, depth + 1);
        base::json::AppendString(out, v.members()[i].key);
        out.append(": ");
        AppendIndented(out, v.members()[i].value, depth + 1);
      }
      NewLine(out, depth);
      out.push_back('}');
      return;
    default:
      v.AppendJson(out);
      return;
  }
}

}  // namespace

std::string EncodeCanonical(const Schema& root) {
  std::string out;
  AppendIndented(out, NodeValue(root), 0);
  return out;
}

}  // namespace zuvi::plugin::settings
