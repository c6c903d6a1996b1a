// Parse: strict reading, the keyword pre-check over the raw document, strict decoding into the
// records, the node checks, the canonical form and the default checks, in that order.
//
// Keywords are matched exactly: the pre-check refuses any other name, so a key that differs from a
// keyword only in letter case never reaches the (case-tolerant) record decoding. A "default" of
// null reads as no default.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <string>

#include "plugin/settings/canonical.h"
#include "plugin/settings/schema_json.h"
#include "plugin/settings/settings.h"
#include "plugin/settings/strict_json.h"
#include "plugin/settings/values.h"

namespace zuvi::plugin::settings {
namespace {

using base::json::Value;

constexpr std::string_view kDialect = "https://json-schema.org/draft/2020-12/schema";
constexpr int64_t kVersion = 1;
constexpr int kMaxNodes = 512;
constexpr int kMaxDepth = 16;
constexpr size_t kMaxPropertyName = 128;
constexpr size_t kMaxEnumValues = 128;
constexpr size_t kMaxTranslations = 16;
constexpr size_t kMaxTitleChars = 256;
constexpr size_t kMaxDescriptionChars = 1024;
constexpr size_t kMaxGroupChars = 128;
constexpr size_t kMaxOptionLabelChars = 256;

base::Status Refuse(std::string_view code, const std::string& path) {
  return base::Err(MakeError(code, path));
}

bool ContainsNull(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kArray:
      for (const Value& item : v.items()) {
        if (ContainsNull(item)) return true;
      }
      return false;
    case Value::Kind::kObject:
      for (const Value::Member& m : v.members()) {
        if (ContainsNull(m.value)) return true;
      }
      return false;
    default:
      return false;
  }
}

// What the pre-check leaves for the node checks: a null translation entry decodes as an empty one,
// so the nodes holding one are marked, by path, for the translation checks to refuse.
struct Walk {
  std::set<std::string> null_translations;
  int nodes = 0;
};

constexpr std::string_view kSchemaKeys[] = {"$schema",     "x-zuvi-settings-version",
                                            "type",        "title",
                                            "description", "properties",
                                            "required",    "additionalProperties",
                                            "items",       "enum",
                                            "default",     "minimum",
                                            "maximum",     "minLength",
                                            "maxLength",   "minItems",
                                            "maxItems",    "writeOnly",
                                            "x-zuvi-ui"};
constexpr std::string_view kUIKeys[] = {"widget", "order", "group", "option_labels", "i18n"};
constexpr std::string_view kUITextKeys[] = {"title", "description", "group", "option_labels"};

template <size_t N>
bool OnlyKeys(const Value& object, const std::string_view (&keys)[N]) {
  for (const Value::Member& m : object.members()) {
    if (std::find(std::begin(keys), std::end(keys), m.key) == std::end(keys)) return false;
  }
  return true;
}

// False when the hints hold a null or a name outside their lists.
bool CheckUIKeywords(const Value& ui, const std::string& path, Walk& walk) {
  if (!OnlyKeys(ui, kUIKeys)) return false;
  for (const Value::Member& m : ui.members()) {
    if (m.value.is_null()) return false;
    if (m.key == "i18n" && m.value.kind() == Value::Kind::kObject) {
      for (const Value::Member& entry : m.value.members()) {
        if (entry.value.is_null()) {
          walk.null_translations.insert(path);
        } else if (ContainsNull(entry.value) || (entry.value.kind() == Value::Kind::kObject &&
                                                 !OnlyKeys(entry.value, kUITextKeys))) {
          return false;
        }
      }
    } else if (ContainsNull(m.value)) {
      return false;
    }
  }
  return true;
}

// The pre-check compares exact keyword names over the raw document. Besides the direct members of
// "x-zuvi-ui", nulls inside its translations and label lists are refused too: they mean nothing
// and would otherwise decode silently as empty texts.
bool CheckKeywords(const Value& node, bool root, const std::string& path, Walk& walk) {
  if (node.kind() != Value::Kind::kObject || !OnlyKeys(node, kSchemaKeys)) return false;
  for (const Value::Member& m : node.members()) {
    if (m.value.is_null() && m.key != "default") return false;
    if (!root && (m.key == "$schema" || m.key == "x-zuvi-settings-version")) return false;
    if (m.key == "x-zuvi-ui" && m.value.kind() == Value::Kind::kObject &&
        !CheckUIKeywords(m.value, path, walk)) {
      return false;
    }
    if (m.key == "properties" && m.value.kind() == Value::Kind::kObject) {
      for (const Value::Member& p : m.value.members()) {
        if (!CheckKeywords(p.value, false, Pointer(path, p.key), walk)) return false;
      }
    }
    if (m.key == "items" && !CheckKeywords(m.value, false, path, walk)) return false;
  }
  return true;
}

size_t EnumCount(const Schema& node) {
  return node.enum_values.has_value() ? node.enum_values->size() : 0;
}

bool WidgetSuits(const Schema& node, std::string_view widget) {
  if (widget.empty()) return true;
  if (widget == "input" || widget == "textarea") return node.type == "string";
  if (widget == "password") return node.write_only;
  if (widget == "inputnumber") return node.type == "integer" || node.type == "number";
  if (widget == "switch") return node.type == "boolean";
  if (widget == "select") return node.HasEnum();
  if (widget == "group") return node.type == "object";
  if (widget == "list") return node.type == "array";
  return false;
}

bool LabelsFit(const Schema& node, const std::vector<std::string>& labels) {
  return labels.empty() || labels.size() == EnumCount(node);
}

bool CheckI18N(const Schema& node, const std::map<std::string, UIText>& i18n) {
  if (i18n.size() > kMaxTranslations) return false;
  for (const auto& [tag, text] : i18n) {
    if (!ValidLanguage(tag)) return false;
    if (!ValidText(text.title, kMaxTitleChars) ||
        !ValidText(text.description, kMaxDescriptionChars) ||
        !ValidText(text.group, kMaxGroupChars) || !LabelsFit(node, text.option_labels)) {
      return false;
    }
    for (const std::string& label : text.option_labels) {
      if (!ValidText(label, kMaxOptionLabelChars)) return false;
    }
  }
  return true;
}

bool CheckUI(const Schema& node, const UI& ui, bool null_translation) {
  if (!WidgetSuits(node, ui.widget)) return false;
  if (node.write_only && !ui.widget.empty() && ui.widget != "password") return false;
  if (node.HasEnum() && !ui.widget.empty() && ui.widget != "select") return false;
  if (!LabelsFit(node, ui.option_labels) || null_translation) return false;
  return CheckI18N(node, ui.i18n);
}

bool IsNumeric(const Schema& node) { return node.type == "number" || node.type == "integer"; }

bool BoundOk(const std::optional<double>& bound) {
  return !bound || (std::isfinite(*bound) && std::fabs(*bound) <= kMaxSafeInteger);
}

bool CountsOk(const std::optional<int64_t>& lo, const std::optional<int64_t>& hi) {
  if ((lo && *lo < 0) || (hi && *hi < 0)) return false;
  return !(lo && hi && *hi < *lo);
}

base::Status CheckEnum(const Schema& node, const std::string& path) {
  const std::vector<Value>& values = *node.enum_values;
  if (values.empty() || values.size() > kMaxEnumValues || node.write_only) {
    return Refuse(kCodeInvalidSchema, path);
  }
  std::set<std::string> keys;
  for (const Value& v : values) {
    base::Result<Value> read = DecodeJSON(v.ToJson(), kValueLimit);
    if (!read || !ValidateValue(node, *read, path, /*check_enum=*/false)) {
      return Refuse(kCodeInvalidSchema, path);
    }
    if (!keys.insert(EnumKey(*read)).second) return Refuse(kCodeInvalidSchema, path);
  }
  return {};
}

base::Status CheckObject(const Schema& node, int depth, const std::string& path, Walk& walk);

base::Status CheckSchema(const Schema& node, int depth, const std::string& path, Walk& walk) {
  if (++walk.nodes > kMaxNodes || depth > kMaxDepth) return Refuse(kCodeLimitExceeded, path);
  if (depth > 0 && (!node.dialect.empty() || node.version != 0)) {
    return Refuse(kCodeInvalidSchema, path);
  }
  const bool is_object = node.type == "object";
  const bool is_array = node.type == "array";
  if ((!is_object &&
       (!node.properties.empty() || !node.required.empty() || node.additional_properties)) ||
      (!is_array && (node.items != nullptr || node.min_items || node.max_items)) ||
      (node.type != "string" && (node.min_length || node.max_length || node.write_only)) ||
      (!IsNumeric(node) && (node.minimum || node.maximum))) {
    return Refuse(kCodeInvalidSchema, path);
  }
  if (is_array) {
    if (node.items == nullptr || node.items->type == "object" || node.items->type == "array" ||
        node.enum_values.has_value()) {
      return Refuse(kCodeUnsupportedSchema, path);
    }
    ZUVI_RETURN_IF_ERROR(CheckSchema(*node.items, depth + 1, path, walk));
  } else if (is_object) {
    ZUVI_RETURN_IF_ERROR(CheckObject(node, depth, path, walk));
  } else if (node.type != "string" && !IsNumeric(node) && node.type != "boolean") {
    return Refuse(kCodeUnsupportedSchema, path);
  }
  if (!CountsOk(node.min_length, node.max_length) || !CountsOk(node.min_items, node.max_items) ||
      !BoundOk(node.minimum) || !BoundOk(node.maximum) ||
      (node.minimum && node.maximum && *node.minimum > *node.maximum)) {
    return Refuse(kCodeInvalidSchema, path);
  }
  if (node.write_only && node.default_value.has_value()) return Refuse(kCodeInvalidSchema, path);
  if (node.enum_values.has_value()) ZUVI_RETURN_IF_ERROR(CheckEnum(node, path));
  if (node.ui && !CheckUI(node, *node.ui, walk.null_translations.contains(path))) {
    return Refuse(kCodeInvalidSchema, path);
  }
  return {};
}

base::Status CheckObject(const Schema& node, int depth, const std::string& path, Walk& walk) {
  if (!node.additional_properties || *node.additional_properties || node.enum_values.has_value()) {
    return Refuse(kCodeInvalidSchema, path);
  }
  std::set<std::string_view> required;
  for (const std::string& name : node.required) {
    if (!node.properties.contains(name) || !required.insert(name).second) {
      return Refuse(kCodeInvalidSchema, path);
    }
  }
  for (const auto& [name, property] : node.properties) {
    std::string property_path = Pointer(path, name);
    if (name.empty() || name.size() > kMaxPropertyName) {
      return Refuse(kCodeInvalidSchema, property_path);
    }
    ZUVI_RETURN_IF_ERROR(CheckSchema(property, depth + 1, property_path, walk));
  }
  return {};
}

base::Status CheckDefaults(const Schema& node, const std::string& path) {
  if (node.default_value.has_value()) {
    base::Result<Value> value = DecodeJSON(node.default_value->ToJson(), kValueLimit);
    if (!value || !FillDefaults(*value, node) || !ValidateValue(node, *value, path) ||
        ContainsSecretValue(node, *value)) {
      return Refuse(kCodeInvalidSchema, path);
    }
  }
  for (const auto& [name, property] : node.properties) {
    ZUVI_RETURN_IF_ERROR(CheckDefaults(property, Pointer(path, name)));
  }
  if (node.items != nullptr) ZUVI_RETURN_IF_ERROR(CheckDefaults(*node.items, path));
  return {};
}

}  // namespace

base::Result<Definition> Parse(std::string_view document) {
  base::Result<Value> doc = DecodeJSON(document, kDocumentLimit);
  Walk walk;
  if (!doc || !CheckKeywords(*doc, /*root=*/true, "", walk)) {
    return base::Err(MakeError(kCodeInvalidSchema, ""));
  }
  Definition def;
  if (!base::json::Decode(*doc, def.root, base::json::kStrict)) {
    return base::Err(MakeError(kCodeInvalidSchema, ""));
  }
  const Schema& root = def.root;
  if (root.dialect != kDialect || root.version != kVersion || root.type != "object") {
    return base::Err(MakeError(kCodeUnsupportedSchema, ""));
  }
  ZUVI_RETURN_IF_ERROR(CheckSchema(root, 0, "", walk));
  def.data = EncodeCanonical(root);
  if (def.data.size() > kDocumentLimit) return base::Err(MakeError(kCodeInvalidSchema, ""));
  ZUVI_RETURN_IF_ERROR(CheckDefaults(root, ""));
  return def;
}

}  // namespace zuvi::plugin::settings
