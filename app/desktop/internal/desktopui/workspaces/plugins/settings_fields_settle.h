// The fields of a plugin settings form as their drawing leaves them when nobody edits them: the
// value each one writes back and whether it is valid. The form draws only the fields in view; the
// others are settled with these rules, so that the form's validity and its values (a required list
// added as an empty list, for one) do not depend on where the page is scrolled. The drawing uses
// the same helpers for the same decisions.
//
// Thread safety: pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "plugin/settings/settings.h"

namespace zuvi::desktopui::plugins {

using FieldValues = std::map<std::string, base::json::Value>;

// Whether name stands in the object's required list.
bool IsRequiredProperty(const plugin::settings::Schema& object, const std::string& name);

// Whether a one-line control (select, number field, switch or text field, inline or as a list
// item) holding value is valid: the value as that control reads it passes ValidateField.
bool ControlValid(const plugin::settings::Schema& node, const base::json::Value& value);

// Whether a write-only field is valid: absent and (stored or optional), null and optional, or a
// value the schema accepts.
bool SecretValid(const plugin::settings::Schema& node, const FieldValues& values,
                 const std::string& name, bool stored, bool required);

// The items of a list field; a value that is not a list has none.
std::vector<base::json::Value> ListItems(const FieldValues& values, const std::string& name);
// The members of an object field; a value that is not an object has none.
FieldValues ObjectMembers(const base::json::Value& object);
base::json::Value ObjectValue(FieldValues members);
// A long text field's value: its printed form as text ("" when absent).
base::json::Value LongTextValue(const FieldValues& values, const std::string& name);

// Settles the property name of parent (its path below prefix) in values, as drawing it without an
// edit would: block fields write their value back, the others are left as they are. secrets are
// the stored write-only fields by path. Returns whether the field is valid.
bool SettleProperty(const plugin::settings::Schema& parent, FieldValues& values,
                    const std::string& name, const std::string& prefix,
                    const std::map<std::string, bool>& secrets);
// Every property of an object schema; true when all are valid.
bool SettleObject(const plugin::settings::Schema& object, FieldValues& values,
                  const std::string& prefix, const std::map<std::string, bool>& secrets);

// values with every required one-line field that is absent given the starting value the form
// shows for it, in nested objects too: what the user sees is what a save sends (the service
// refuses a save that leaves a required field out). Write-only fields are left as they are.
FieldValues WithShownRequired(const plugin::settings::Schema& object, FieldValues values);

// Whether two values are the same JSON (numbers by their text, members in order).
bool SameValue(const base::json::Value& a, const base::json::Value& b);

// Remembers what settling the top-level fields found, so that a long form does not check every
// field it does not draw in every frame: a field whose value is the one it had when it was last
// settled (and so is already in shape) keeps its verdict. Everything is forgotten when the schema
// or the stored secrets change.
class SettleMemo {
 public:
  // Forgets every answer found under another schema or other stored secrets; true when it did.
  bool Use(std::string_view schema_text, const std::map<std::string, bool>& secrets);
  // SettleProperty of a top-level property (prefix ""), from memory when its value is unchanged.
  bool Settle(const plugin::settings::Schema& root, FieldValues& values, const std::string& name,
              const std::map<std::string, bool>& secrets);

 private:
  struct Entry {
    std::optional<base::json::Value> value;  // none: the field was absent
    bool valid = true;
  };
  std::string schema_;
  std::map<std::string, bool> secrets_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace zuvi::desktopui::plugins
