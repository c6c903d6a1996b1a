#include "plugin/settings/values.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/text.h"
#include "plugin/settings/strict_json.h"

namespace zuvi::plugin::settings {
namespace {

using base::json::Value;

const Value* FindMember(const Value& object, std::string_view name) {
  for (const Value::Member& m : object.members()) {
    if (m.key == name) return &m.value;
  }
  return nullptr;
}

bool IsRequired(const Schema& node, std::string_view name) {
  return std::find(node.required.begin(), node.required.end(), name) != node.required.end();
}

base::Status ValidateNumber(const Schema& node, const Value& value, const std::string& path) {
  if (value.kind() != Value::Kind::kNumber) return base::Err(MakeError(kCodeType, path));
  const std::optional<double> x = ReadNumber(value.number_text());
  if (!x || std::fabs(*x) > kMaxSafeInteger) return base::Err(MakeError(kCodeRange, path));
  if (node.type == "integer" && std::trunc(*x) != *x) {
    return base::Err(MakeError(kCodeType, path));
  }
  if ((node.minimum && *x < *node.minimum) || (node.maximum && *x > *node.maximum)) {
    return base::Err(MakeError(kCodeRange, path));
  }
  return {};
}

base::Status ValidateString(const Schema& node, const Value& value, const std::string& path) {
  if (value.kind() != Value::Kind::kString) return base::Err(MakeError(kCodeType, path));
  const auto chars = static_cast<int64_t>(base::RuneCount(value.string_value()));
  if ((node.min_length && chars < *node.min_length) ||
      (node.max_length && chars > *node.max_length)) {
    return base::Err(MakeError(kCodeLength, path));
  }
  return {};
}

base::Status ValidateArray(const Schema& node, const Value& value, const std::string& path) {
  if (value.kind() != Value::Kind::kArray) return base::Err(MakeError(kCodeType, path));
  const auto count = static_cast<int64_t>(value.items().size());
  if ((node.min_items && count < *node.min_items) || (node.max_items && count > *node.max_items)) {
    return base::Err(MakeError(kCodeItems, path));
  }
  if (node.items == nullptr) return {};
  std::string element_path;
  for (size_t i = 0; i < value.items().size(); ++i) {
    element_path = path;
    element_path.push_back('/');
    element_path.append(std::to_string(i));
    ZUVI_RETURN_IF_ERROR(ValidateValue(*node.items, value.items()[i], element_path));
  }
  return {};
}

base::Status ValidateObject(const Schema& node, const Value& value, const std::string& path) {
  if (value.kind() != Value::Kind::kObject) return base::Err(MakeError(kCodeType, path));
  // An undeclared member is reported before any other fault of the object.
  for (const Value::Member& m : value.members()) {
    if (!node.properties.contains(m.key)) {
      return base::Err(MakeError(kCodeUnknownProperty, path));
    }
  }
  for (const auto& [name, property] : node.properties) {
    const Value* member = FindMember(value, name);
    if (member != nullptr) {
      ZUVI_RETURN_IF_ERROR(ValidateValue(property, *member, Pointer(path, name)));
    } else if (IsRequired(node, name)) {
      return base::Err(MakeError(kCodeRequired, Pointer(path, name)));
    }
  }
  return {};
}

}  // namespace

std::string Pointer(std::string_view path, std::string_view name) {
  std::string out;
  out.reserve(path.size() + name.size() + 1);
  out.append(path);
  out.push_back('/');
  for (char c : name) {
    if (c == '~') {
      out.append("~0");
    } else if (c == '/') {
      out.append("~1");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

base::Status ValidateValue(const Schema& node, const Value& value, const std::string& path,
                           bool check_enum) {
  if (node.type == "number" || node.type == "integer") {
    ZUVI_RETURN_IF_ERROR(ValidateNumber(node, value, path));
  } else if (node.type == "string") {
    ZUVI_RETURN_IF_ERROR(ValidateString(node, value, path));
  } else if (node.type == "boolean") {
    if (value.kind() != Value::Kind::kBool) return base::Err(MakeError(kCodeType, path));
  } else if (node.type == "array") {
    ZUVI_RETURN_IF_ERROR(ValidateArray(node, value, path));
  } else if (node.type == "object") {
    ZUVI_RETURN_IF_ERROR(ValidateObject(node, value, path));
  }
  if (check_enum && node.enum_values.has_value() && !node.enum_values->empty()) {
    const std::string key = EnumKey(value);
    const bool found = std::any_of(node.enum_values->begin(), node.enum_values->end(),
                                   [&](const Value& v) { return EnumKey(v) == key; });
    if (!found) return base::Err(MakeError(kCodeEnum, path));
  }
  return {};
}

base::Status FillDefaults(Value& value, const Schema& node) {
  switch (value.kind()) {
    case Value::Kind::kNumber: {
      if (node.type != "integer") return {};
      const std::optional<double> x = ReadNumber(value.number_text());
      if (x && std::trunc(*x) == *x && std::fabs(*x) <= kMaxSafeInteger) {
        std::string text;
        base::json::AppendNumber(text, static_cast<int64_t>(*x));
        value = Value::Number(std::move(text));
      }
      return {};
    }
    case Value::Kind::kObject: {
      if (node.type != "object") return {};
      for (const auto& [name, property] : node.properties) {
        Value* member = nullptr;
        for (Value::Member& m : value.mutable_members()) {
          if (m.key == name) member = &m.value;
        }
        if (member != nullptr) {
          ZUVI_RETURN_IF_ERROR(FillDefaults(*member, property));
        } else if (property.default_value.has_value()) {
          ZUVI_ASSIGN_OR_RETURN(Value filled,
                                DecodeJSON(property.default_value->ToJson(), kValueLimit));
          ZUVI_RETURN_IF_ERROR(FillDefaults(filled, property));
          value.mutable_members().push_back({name, std::move(filled)});
        }
      }
      return {};
    }
    case Value::Kind::kArray: {
      if (node.type != "array" || node.items == nullptr) return {};
      for (Value& item : value.mutable_items())
        ZUVI_RETURN_IF_ERROR(FillDefaults(item, *node.items));
      return {};
    }
    default:
      return {};
  }
}

bool ContainsSecretValue(const Schema& node, const Value& value) {
  if (node.write_only) return true;
  if (value.kind() == Value::Kind::kObject) {
    for (const auto& [name, property] : node.properties) {
      const Value* member = FindMember(value, name);
      if (member != nullptr && ContainsSecretValue(property, *member)) return true;
    }
    return false;
  }
  if (value.kind() == Value::Kind::kArray && node.items != nullptr) {
    return std::any_of(value.items().begin(), value.items().end(),
                       [&](const Value& item) { return ContainsSecretValue(*node.items, item); });
  }
  return false;
}

base::Result<std::map<std::string, Value>> DecodeValues(std::string_view bytes) {
  base::Result<Value> doc = DecodeJSON(bytes, kValueLimit);
  if (!doc) return base::Err(MakeError(kCodeInvalidJSON, ""));
  if (doc->kind() != Value::Kind::kObject) return base::Err(MakeError(kCodeType, ""));
  std::map<std::string, Value> values;
  for (Value::Member& m : doc->mutable_members())
    values.emplace(std::move(m.key), std::move(m.value));
  return values;
}

base::Status ValidateField(const Schema& node, const Value& value) {
  // The round trip refuses what a stored document could not hold (non-portable numbers, depth,
  // size), so a field accepted here reads back the same after saving.
  base::Result<Value> read = DecodeJSON(value.ToJson(), kValueLimit);
  if (!read) return base::Err(MakeError(kCodeInvalidJSON, ""));
  return ValidateValue(node, *read, "");
}

base::Status ValidateField(const Schema& node, double value) {
  std::string text;
  if (!base::json::AppendNumber(text, value)) return base::Err(MakeError(kCodeInvalidJSON, ""));
  return ValidateField(node, Value::Number(std::move(text)));
}

}  // namespace zuvi::plugin::settings
