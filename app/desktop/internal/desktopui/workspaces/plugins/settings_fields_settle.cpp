#include "app/desktop/internal/desktopui/workspaces/plugins/settings_fields_settle.h"

#include <algorithm>
#include <utility>

#include "app/desktop/internal/desktopui/workspaces/plugins/settings_fields.h"

namespace zuvi::desktopui::plugins {

namespace ps = plugin::settings;
using base::json::Value;

namespace {

bool SettleAccepts(const ps::Schema& node, const Value& value) {
  return FieldError(node, value).key.empty();
}

}  // namespace

bool IsRequiredProperty(const ps::Schema& object, const std::string& name) {
  return std::find(object.required.begin(), object.required.end(), name) != object.required.end();
}

bool ControlValid(const ps::Schema& node, const Value& value) {
  if (node.HasEnum()) return SettleAccepts(node, value);
  if (node.type == "number" || node.type == "integer") {
    return SettleAccepts(node, Value::Number(PrintedValue(value)));
  }
  if (node.type == "boolean") return true;
  return SettleAccepts(node, Value::String(PrintedValue(value)));
}

bool SecretValid(const ps::Schema& node, const FieldValues& values, const std::string& name,
                 bool stored, bool required) {
  auto it = values.find(name);
  if (it == values.end()) return stored || !required;
  if (it->second.is_null()) return !required;
  return SettleAccepts(node, it->second);
}

std::vector<Value> ListItems(const FieldValues& values, const std::string& name) {
  auto it = values.find(name);
  if (it == values.end() || it->second.kind() != Value::Kind::kArray) return {};
  return {it->second.items().begin(), it->second.items().end()};
}

FieldValues ObjectMembers(const Value& object) {
  FieldValues out;
  if (object.kind() != Value::Kind::kObject) return out;
  for (const Value::Member& m : object.members()) out[m.key] = m.value;
  return out;
}

Value ObjectValue(FieldValues members) {
  std::vector<Value::Member> out;
  out.reserve(members.size());
  for (auto& [k, v] : members) out.push_back({k, std::move(v)});
  return Value::Object(std::move(out));
}

Value LongTextValue(const FieldValues& values, const std::string& name) {
  auto it = values.find(name);
  return Value::String(it == values.end() ? std::string() : PrintedValue(it->second));
}

bool SettleProperty(const ps::Schema& parent, FieldValues& values, const std::string& name,
                    const std::string& prefix, const std::map<std::string, bool>& secrets) {
  const ps::Schema& node = parent.properties.at(name);
  const bool required = IsRequiredProperty(parent, name);
  const bool present = values.contains(name);
  const std::string path = ps::Pointer(prefix, name);
  switch (DecideFieldShape(node, required, present)) {
    case FieldShape::kSecret: {
      auto s = secrets.find(path);
      return SecretValid(node, values, name, s != secrets.end() && s->second, required);
    }
    case FieldShape::kUnsetText:
    case FieldShape::kUnset:
      return true;
    case FieldShape::kInline:
      return ControlValid(node, present ? values.at(name) : InitialFieldValue(node));
    case FieldShape::kBlock:
      break;
  }
  if (node.type == "array") {
    std::vector<Value> items = ListItems(values, name);
    bool valid = true;
    if (node.items) {
      for (const Value& item : items) valid = ControlValid(*node.items, item) && valid;
    }
    Value list = Value::Array(std::move(items));
    valid = SettleAccepts(node, list) && valid;
    values[name] = std::move(list);
    return valid;
  }
  if (node.type == "object") {
    FieldValues inner = present ? ObjectMembers(values.at(name)) : FieldValues{};
    bool valid = SettleObject(node, inner, path, secrets);
    values[name] = ObjectValue(std::move(inner));
    return valid;
  }
  Value text = LongTextValue(values, name);
  bool valid = SettleAccepts(node, text);
  values[name] = std::move(text);
  return valid;
}

bool SettleObject(const ps::Schema& object, FieldValues& values, const std::string& prefix,
                  const std::map<std::string, bool>& secrets) {
  bool valid = true;
  for (const auto& [name, node] : object.properties) {
    (void)node;
    valid = SettleProperty(object, values, name, prefix, secrets) && valid;
  }
  return valid;
}

FieldValues WithShownRequired(const ps::Schema& object, FieldValues values) {
  for (const auto& [name, node] : object.properties) {
    auto it = values.find(name);
    if (it == values.end()) {
      if (IsRequiredProperty(object, name) &&
          DecideFieldShape(node, true, false) == FieldShape::kInline) {
        values.emplace(name, InitialFieldValue(node));
      }
    } else if (node.type == "object" && it->second.kind() == Value::Kind::kObject) {
      it->second = ObjectValue(WithShownRequired(node, ObjectMembers(it->second)));
    }
  }
  return values;
}

bool SameValue(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.bool_value() == b.bool_value();
    case Value::Kind::kNumber:
      return a.number_text() == b.number_text();
    case Value::Kind::kString:
      return a.string_value() == b.string_value();
    case Value::Kind::kArray:
      return std::equal(a.items().begin(), a.items().end(), b.items().begin(), b.items().end(),
                        SameValue);
    case Value::Kind::kObject:
      return std::equal(a.members().begin(), a.members().end(), b.members().begin(),
                        b.members().end(), [](const Value::Member& x, const Value::Member& y) {
                          return x.key == y.key && SameValue(x.value, y.value);
                        });
  }
  return false;
}

bool SettleMemo::Use(std::string_view schema_text, const std::map<std::string, bool>& secrets) {
  if (schema_ == schema_text && secrets_ == secrets) return false;
  schema_.assign(schema_text);
  secrets_ = secrets;
  entries_.clear();
  return true;
}

bool SettleMemo::Settle(const ps::Schema& root, FieldValues& values, const std::string& name,
                        const std::map<std::string, bool>& secrets) {
  auto it = values.find(name);
  auto known = entries_.find(name);
  if (known != entries_.end()) {
    const std::optional<Value>& was = known->second.value;
    bool same = it == values.end() ? !was : was && SameValue(*was, it->second);
    if (same) return known->second.valid;
  }
  bool valid = SettleProperty(root, values, name, "", secrets);
  it = values.find(name);
  Entry e{.valid = valid};
  if (it != values.end()) e.value = it->second;
  entries_.insert_or_assign(name, std::move(e));
  return valid;
}

}  // namespace zuvi::desktopui::plugins
