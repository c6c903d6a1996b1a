// JSON with fixed wire rules: our writer, our reader, and one declarative field list per record
// that drives both directions.
//
// Writing is compact with keys in field order; strings escape `"` `\` and control characters
// (\b \f \n \r \t, else \u00xx), `<` `>` `&` U+2028 U+2029 as \u escapes, and replace each invalid
// UTF-8 byte with the \ufffd escape; floats use the shortest round-tripping text, in exponent form
// only when |x| < 1e-6 or |x| >= 1e21; NaN and infinities are refused.
//
// Reading is lenient by default (keys matched exactly, else case-insensitively; unknown keys
// ignored; the last duplicate wins) or strict (unknown and duplicate keys refused, nesting
// limited). Both refuse wrong types, integers that overflow or are not whole, and anything but
// white space after the value.
//
//   struct Part { std::string mime; int64_t size = 0; std::vector<uint8_t> data; };
//   template <> struct json::Fields<Part> {
//     static constexpr auto kList = json::FieldList{
//         json::Field("mime", &Part::mime), json::Field("size", &Part::size, json::kOmitEmpty),
//         json::Field("data", &Part::data)};
//   };
//   base::Result<std::string> text = json::Marshal(part);
//   base::Result<Part> p = json::Unmarshal<Part>(*text, json::kStrict);
//
// Supported field types: bool, integers, float, double, std::string, std::vector<uint8_t> (Base64),
// Raw, Value, enums with an EnumNames table, records with a Fields list, std::optional,
// std::vector, std::map<std::string, T>, and any type with a Codec specialisation.
//
// Thread safety: all functions are reentrant; Value is a value type (const reads from many
// threads).
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zuvi::base::json {

inline const ErrorKind kErrSyntax{"json: syntax error"};
inline const ErrorKind kErrTrailingData{"json: trailing data after the value"};
inline const ErrorKind kErrTooDeep{"json: nesting too deep"};
// More values than ReadOptions::max_values allows.
inline const ErrorKind kErrTooManyValues{"json: too many values"};
inline const ErrorKind kErrDuplicateKey{"json: duplicate key"};
inline const ErrorKind kErrUnknownField{"json: unknown field"};
inline const ErrorKind kErrType{"json: wrong type"};
// A number that overflows its field or is not a whole number where one is needed.
inline const ErrorKind kErrRange{"json: number out of range"};
// A value that cannot be written or read in its field: NaN, an unnamed enum value, bad Base64.
inline const ErrorKind kErrValue{"json: invalid value"};

// Per-field options, combined with |.
enum Options : unsigned {
  kNone = 0,
  kOmitEmpty = 1u << 0,    // left out when zero, empty, false or unset
  kEmptyAsNull = 1u << 1,  // an empty list, map or byte string is written as null
  kString = 1u << 2,       // an integer written as a decimal string ("123")
};
constexpr Options operator|(Options a, Options b) {
  return static_cast<Options>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Pre-encoded JSON text, written as is (REQUIRES: valid JSON; empty writes null) and read as the
// compact text of whatever value stands in its place.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

struct ReadOptions {
  bool strict = false;
  // Deepest nesting of arrays and objects accepted; 0 picks 64 when strict, else 1000.
  int max_depth = 0;
  // Most values (scalars, arrays and objects, each member's value counted once) the document may
  // hold; 0: no bound. The parse ends at the first value past it, so the memory a document takes
  // is bounded along with its size.
  size_t max_values = 0;
  // A string holding bytes that are not UTF-8, or an escaped lone surrogate, fails the parse
  // instead of being repaired with U+FFFD: for text that must be kept exactly as it was sent.
  bool exact_utf8 = false;
};
inline constexpr ReadOptions kLenient{};
inline constexpr ReadOptions kStrict{.strict = true};

// A parsed JSON document. Numbers keep their literal text so that integers of any width read
// exactly. Objects keep their members in document order (a lenient parse keeps duplicates).
class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Member;

  Value() = default;  // null
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value Bool(bool b);
  // REQUIRES: text is a valid JSON number literal.
  static Value Number(std::string text);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items);
  static Value Object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  // Each accessor REQUIRES the matching kind.
  bool bool_value() const { return bool_; }
  std::string_view number_text() const { return text_; }
  const std::string& string_value() const { return text_; }
  std::span<const Value> items() const { return items_; }
  std::span<const Member> members() const;  // defined once Member is complete
  std::vector<Value>& mutable_items() { return items_; }
  std::vector<Member>& mutable_members() { return members_; }

  // Make this value, where it stands, null, a bool, a number (REQUIRES: a valid JSON number
  // literal), or an empty string, array or object to be filled through the reference returned;
  // what it held before is dropped. A parser builds each value in its slot this way instead of
  // moving a finished one in.
  void SetNull();
  void SetBool(bool b);
  void SetNumber(std::string_view literal);
  std::string& SetString();
  std::vector<Value>& SetArray();
  std::vector<Member>& SetObject();

  // The member named key (exact match first, else case-insensitive; the last one wins), or
  // nullptr when absent or not an object. The pointer lives as long as this value is unchanged.
  const Value* Find(std::string_view key) const;

  Result<int64_t> ToInt64() const;
  Result<uint64_t> ToUint64() const;
  Result<double> ToDouble() const;

  // Compact text of this value.
  std::string ToJson() const;
  void AppendJson(std::string& out) const;
  // The text indented by two spaces per level of nesting (depth levels to begin with), a space
  // after each key's colon, and empty arrays and objects as [] and {}.
  void AppendIndentedJson(std::string& out, int depth = 0) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;  // string contents or number literal
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Value::Member {
  std::string key;
  Value value;
};

inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;
inline std::span<const Value::Member> Value::members() const { return members_; }

inline void Value::SetNull() {
  kind_ = Kind::kNull;
  bool_ = false;
  text_.clear();
  items_.clear();
  members_.clear();
}
inline void Value::SetBool(bool b) {
  SetNull();
  kind_ = Kind::kBool;
  bool_ = b;
}
inline void Value::SetNumber(std::string_view literal) {
  SetNull();
  kind_ = Kind::kNumber;
  text_.assign(literal);
}
inline std::string& Value::SetString() {
  SetNull();
  kind_ = Kind::kString;
  return text_;
}
inline std::vector<Value>& Value::SetArray() {
  SetNull();
  kind_ = Kind::kArray;
  return items_;
}
inline std::vector<Value::Member>& Value::SetObject() {
  SetNull();
  kind_ = Kind::kObject;
  return members_;
}

// The kind's name as used in messages ("string", "object", ...).
std::string_view KindName(Value::Kind kind);

// Parses one JSON value; the whole text must be that value and white space.
Result<Value> Parse(std::string_view text, const ReadOptions& options = kLenient);
// Parse, building the value in out itself (whatever it held is dropped); out is null on failure.
Status ParseInto(std::string_view text, Value& out, const ReadOptions& options = kLenient);

// The length of the first JSON value at the start of text, leading white space included, as a
// streaming decoder reads it; nullopt when text ends inside it (more bytes are needed). With
// at_end, a scalar may end the text and an unfinished value runs to the end, for Parse to report.
// The extent is found by brackets and strings only; the value itself is checked when parsed.
std::optional<size_t> FirstValueLength(std::string_view text, bool at_end);

// Appends s as a quoted JSON string under the wire rules above.
void AppendString(std::string& out, std::string_view s);
// Appends the shortest round-tripping text of x. Fails (appending nothing) on NaN or infinity.
Status AppendNumber(std::string& out, double x);
// Same, with the shortest text for a 32-bit float.
Status AppendNumber(std::string& out, float x);
void AppendNumber(std::string& out, int64_t x);
void AppendNumber(std::string& out, uint64_t x);

// A record's field: its key, the member it binds and its options.
template <typename C, typename M>
struct FieldDef {
  std::string_view name;
  M C::*member;
  Options options;
};
template <typename C, typename M>
constexpr FieldDef<C, M> Field(std::string_view name, M C::*member, Options options = kNone) {
  return {name, member, options};
}

// A record's fields in order, each in a plain slot of its own rather than in a std::tuple: the
// program declares hundreds of records in headers that most files include, and std::tuple's
// constructor overloads cost each of those files seconds to compile.
template <size_t I, typename F>
struct FieldSlot {
  F field;
};
template <typename Indices, typename... Fs>
struct FieldSlots;
template <size_t... I, typename... Fs>
struct FieldSlots<std::index_sequence<I...>, Fs...> : FieldSlot<I, Fs>... {
  // fn(field0, field1, ...).
  template <typename Fn>
  constexpr decltype(auto) Apply(Fn&& fn) const {
    return std::forward<Fn>(fn)(static_cast<const FieldSlot<I, Fs>&>(*this).field...);
  }
};
template <typename... Fs>
struct FieldList : FieldSlots<std::index_sequence_for<Fs...>, Fs...> {
  static constexpr size_t kSize = sizeof...(Fs);
  constexpr FieldList(Fs... fields)
      : FieldSlots<std::index_sequence_for<Fs...>, Fs...>{{fields}...} {}
};
// The I-th field of a FieldList.
template <size_t I, typename F>
constexpr const F& FieldAt(const FieldSlot<I, F>& slot) {
  return slot.field;
}
template <typename L>
inline constexpr bool kIsFieldList = false;
template <typename... Fs>
inline constexpr bool kIsFieldList<FieldList<Fs...>> = true;

// Specialise with `static constexpr auto kList = json::FieldList{json::Field(...), ...};`.
template <typename T>
struct Fields;

// Specialise for an enum with
//   static constexpr std::array<std::pair<E, std::string_view>, N> kList{{{E::kA, "a"}, ...}};
template <typename E>
struct EnumNames;

// Specialise for a type that needs its own form:
//   static Status Write(std::string& out, const T& v);
//   static Status Read(const Value& v, T& out, const ReadOptions& options);
//   static bool IsEmpty(const T& v);   // optional, for kOmitEmpty
// Errors returned are prefixed with the field path by the caller.
template <typename T>
struct Codec;

}  // namespace zuvi::base::json

#include "base/json_binding.h"  // IWYU pragma: export

namespace zuvi::base::json {

// Appends the JSON text of v to out. On failure out may hold a partial value.
template <typename T>
Status MarshalTo(std::string& out, const T& v) {
  return internal::WriteValue(out, v, kNone, nullptr);
}

template <typename T>
Result<std::string> Marshal(const T& v) {
  std::string out;
  ZUVI_RETURN_IF_ERROR(MarshalTo(out, v));
  return out;
}

// Reads text into an existing object: members absent from the text (or null) are left as they are.
template <typename T>
Status UnmarshalInto(std::string_view text, T& out, const ReadOptions& options = kLenient) {
  ZUVI_ASSIGN_OR_RETURN(Value doc, Parse(text, options));
  return internal::ReadValue(doc, out, kNone, internal::ReadContext{options.strict}, nullptr);
}

template <typename T>
Result<T> Unmarshal(std::string_view text, const ReadOptions& options = kLenient) {
  T out{};
  ZUVI_RETURN_IF_ERROR(UnmarshalInto(text, out, options));
  return out;
}

// Binds an already parsed value (e.g. one member of a document read dynamically).
template <typename T>
Status Decode(const Value& v, T& out, const ReadOptions& options = kLenient) {
  return internal::ReadValue(v, out, kNone, internal::ReadContext{options.strict}, nullptr);
}

}  // namespace zuvi::base::json
