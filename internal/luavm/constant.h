// Constant: the compile-time values a prototype holds (nil, booleans, numbers, strings).
//
// Only numbers and strings end up in a prototype's constant pool; nil and booleans exist so that
// an interpreter can hold any literal in the same type.
//
// Thread safety: a plain value.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zuvi::luavm {

class Constant {
 public:
  enum class Kind { kNil, kBool, kNumber, kString };

  Constant() = default;
  static Constant Bool(bool b) { return Constant(Value(b)); }
  static Constant Number(double d) { return Constant(Value(d)); }
  static Constant String(std::string s) { return Constant(Value(std::move(s))); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsString() const { return kind() == Kind::kString; }
  // REQUIRES: the matching kind.
  bool AsBool() const { return std::get<bool>(value_); }
  double AsNumber() const { return std::get<double>(value_); }
  const std::string& AsString() const { return std::get<std::string>(value_); }

  // The value's text: "nil", "true"/"false", the number text, or the string's bytes.
  std::string Text() const;

 private:
  using Value = std::variant<std::monostate, bool, double, std::string>;
  explicit Constant(Value v) : value_(std::move(v)) {}

  Value value_;
};

}  // namespace zuvi::luavm
