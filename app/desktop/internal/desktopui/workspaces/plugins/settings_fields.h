// The rules behind the fields of a plugin settings form, apart from their drawing: the order and
// groups of the properties, the control a property gets, a field's starting value, its error
// message, and the number texts of the steppers and of the messages' bounds.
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

// The properties of an object schema in display order, grouped.
struct SchemaGroups {
  struct Group {
    std::string name;  // "" for the properties without a group
    std::vector<std::string> members;
  };
  std::vector<Group> groups;                            // in order of first appearance
  std::map<std::string, plugin::settings::Text> texts;  // per property, for the language
};
// Properties by their order hint (0 without one), then by name in byte order.
SchemaGroups OrderedSchemaGroups(const plugin::settings::Schema& object, std::string_view language);
// The title key of a group: its name, or "插件设置" for the only group without one and "常规" for
// the unnamed group among named ones.
std::string GroupTitleKey(const SchemaGroups& groups, size_t index);

// How a property is drawn.
enum class FieldShape {
  kSecret,     // a write-only field
  kUnsetText,  // an absent optional plain text field: an empty text field
  kUnset,      // an absent optional field of any other shape: "未设置" and "设置"
  kBlock,      // a list, an object or a long text
  kInline,     // a one-line control
};
FieldShape DecideFieldShape(const plugin::settings::Schema& node, bool required, bool present);

// The starting value: the default, else the first enum entry, else the zero value of the type.
base::json::Value InitialFieldValue(const plugin::settings::Schema& node);

// A field's message: a translation key and its arguments in order; an empty key when valid.
struct FieldMessage {
  std::string key;
  std::vector<std::string> args;
  friend bool operator==(const FieldMessage&, const FieldMessage&) = default;
};
FieldMessage FieldError(const plugin::settings::Schema& node, const base::json::Value& value);

// A bound as C's "%g" with the fewest digits that read back as the same double: exponent form
// ("1e+06") when the decimal exponent is below -4 or at least 6.
std::string FormatBound(double x);

// The largest magnitude a stepper reaches (2^53 - 1).
inline constexpr double kStepLimit = 9007199254740991.0;
struct NumberStepper {
  bool numeric = false;  // the text is a finite number and the field has no error
  bool can_decrease = false;
  bool can_increase = false;
  std::string decreased, increased;  // the texts a click writes
};
// The steppers of a number field holding text (integer nodes round halves away from zero; other
// numbers are written as the shortest plain decimal that reads back the same).
NumberStepper StepNumber(const plugin::settings::Schema& node, std::string_view text);

// The value printed in a text field: strings as they are, numbers as their text, booleans as
// true or false, anything else as its JSON text.
std::string PrintedValue(const base::json::Value& value);

}  // namespace zuvi::desktopui::plugins
