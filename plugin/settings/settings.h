// Plugin settings: the schema dialect a plugin describes its settings in (a strict subset of JSON
// Schema draft 2020-12 with the keywords "x-zuvi-settings-version" and "x-zuvi-ui"), the
// validation of setting values against it, and the resolution of its texts for a language.
//
// Every refusal is a base::Error of kind kErrSettings whose message is "settings: <code> at
// <path>" and which carries an Error detail (the code and the JSON Pointer of the node or value
// concerned; the path is empty for the document as a whole).
//
// Thread safety: every function is pure and reentrant; the records are values (const reads from
// many threads are safe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"

namespace zuvi::plugin::settings {

inline const base::ErrorKind kErrSettings{"settings: refused"};

// Codes that refuse a schema.
inline constexpr std::string_view kCodeInvalidSchema = "invalid_schema";
inline constexpr std::string_view kCodeUnsupportedSchema = "unsupported_schema";
inline constexpr std::string_view kCodeLimitExceeded = "limit_exceeded";
// Codes that refuse a value.
inline constexpr std::string_view kCodeInvalidJSON = "invalid_json";
inline constexpr std::string_view kCodeType = "type";
inline constexpr std::string_view kCodeRange = "range";
inline constexpr std::string_view kCodeLength = "length";
inline constexpr std::string_view kCodeItems = "items";
inline constexpr std::string_view kCodeEnum = "enum";
inline constexpr std::string_view kCodeRequired = "required";
inline constexpr std::string_view kCodeUnknownProperty = "unknown_property";

// The detail of every refusal of this package (JSON keys "code" and "path").
struct Error final : base::ErrorDetail {
  std::string code;
  std::string path;  // JSON Pointer (RFC 6901); empty for the whole document or value

  // "settings: " code " at " path.
  std::string Message() const;
};

base::Error MakeError(std::string_view code, std::string path);
// The settings Error in err's chain, or nullptr.
inline const Error* AsSettings(const base::Error& err) { return err.As<Error>(); }
// The code of the settings Error in err's chain, or "" when there is none.
std::string_view CodeOf(const base::Error& err);

// One translation of a node's texts; a non-empty member replaces the node's own text.
struct UIText {
  std::string title;
  std::string description;
  std::string group;
  std::vector<std::string> option_labels;
  friend bool operator==(const UIText&, const UIText&) = default;
};

// Form hints ("x-zuvi-ui").
struct UI {
  std::string widget;  // empty for the form's default control
  int64_t order = 0;
  std::string group;
  std::vector<std::string> option_labels;  // one per enum value, in enum order, when given
  std::map<std::string, UIText> i18n;      // language tag to translation
  friend bool operator==(const UI&, const UI&) = default;
};

// The texts of a node resolved for one language.
struct Text {
  std::string title;
  std::string description;
  std::string group;
  std::vector<std::string> option_labels;
  friend bool operator==(const Text&, const Text&) = default;
};

// One node of a settings schema; the root describes the whole settings object. A node that came
// out of Parse is immutable in practice: items is shared between copies.
struct Schema {
  std::string dialect;  // "$schema", root only
  int64_t version = 0;  // "x-zuvi-settings-version", root only
  std::string type;
  std::string title;
  std::string description;
  std::map<std::string, Schema> properties;  // iterated in ascending byte order of the names
  std::vector<std::string> required;
  std::optional<bool> additional_properties;
  std::shared_ptr<const Schema> items;
  std::optional<std::vector<base::json::Value>> enum_values;  // "enum"
  std::optional<base::json::Value> default_value;             // "default"
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<int64_t> min_length;
  std::optional<int64_t> max_length;
  std::optional<int64_t> min_items;
  std::optional<int64_t> max_items;
  bool write_only = false;
  std::optional<UI> ui;  // "x-zuvi-ui"

  // The node's title, description, group and option labels for the language tag: each from the
  // most specific tag of LanguageChain(tag) whose translation has it, else the node's own.
  Text Localized(std::string_view tag) const;

  bool HasEnum() const { return enum_values.has_value() && !enum_values->empty(); }
};

// A parsed schema: the root node and the schema in canonical form (two-space indentation, keys in
// a fixed order, empty members left out), at most 262144 bytes.
struct Definition {
  Schema root;
  std::string data;
};

// Parses and checks a schema document; refusals carry "invalid_schema", "unsupported_schema" or
// "limit_exceeded".
base::Result<Definition> Parse(std::string_view document);

// Reads a plugin's stored values: one strict JSON object of at most 65536 bytes and 32 levels
// ("invalid_json", else "type" when it is not an object). Numbers keep their decimal text. No
// schema is consulted.
base::Result<std::map<std::string, base::json::Value>> DecodeValues(std::string_view bytes);

// The one canonical text of setting values, used for what is saved, the unsaved-changes check,
// the size check and what is sent: compact JSON, object members (nested ones too) in byte order
// of their keys, numbers as their text. Fails ("invalid_json") when the values nest deeper than a
// stored document may (32 levels below the top) or hold a number whose text is no JSON number.
base::Result<std::string> EncodeValues(const std::map<std::string, base::json::Value>& values);

// The JSON Pointer of member name below path: path, "/", and name with "~" written "~0" and
// then "/" written "~1".
std::string Pointer(std::string_view path, std::string_view name);

// Validates one field's value against its node; paths in the error are relative to the value.
// The value is first encoded and read back under the rules of DecodeValues ("invalid_json").
base::Status ValidateField(const Schema& node, const base::json::Value& value);
// The same for a binary number (NaN and infinities give "invalid_json").
base::Status ValidateField(const Schema& node, double value);

// The tag, then the part before its first "-" when it has one that is not its first character;
// empty for the empty tag. No validation and no case change. The views point into tag.
std::vector<std::string_view> LanguageChain(std::string_view tag);

// The entry of the first tag of LanguageChain(tag) that equals a key of entries without regard to
// ASCII letter case, or nullptr when none does. Entries are taken whole. The pointer lives as
// long as entries is unchanged. Map is any map from std::string to the entry type.
template <typename Map>
const typename Map::mapped_type* Pick(const Map& entries, std::string_view tag) {
  for (std::string_view want : LanguageChain(tag)) {
    for (const auto& [key, entry] : entries) {
      if (base::EqualFoldAscii(key, want)) return &entry;
    }
  }
  return nullptr;
}

// A language tag: at most 35 bytes, two or three ASCII letters and up to three subtags of "-" and
// 2 to 8 ASCII letters or digits, in any letter case.
bool ValidLanguage(std::string_view tag);
// Valid UTF-8 of at most max_chars code points and no control character (U+0000-U+001F,
// U+007F-U+009F). The empty text is valid.
bool ValidText(std::string_view text, size_t max_chars);

}  // namespace zuvi::plugin::settings

namespace zuvi::base::json {
template <>
struct Fields<plugin::settings::Error> {
  using T = plugin::settings::Error;
  static constexpr auto kList = FieldList{Field("code", &T::code), Field("path", &T::path)};
};
}  // namespace zuvi::base::json
