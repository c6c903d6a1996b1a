// LValue: the tagged value every part of the Lua runtime handles, and the heap objects it refers
// to.
//
// Thread safety: values and objects belong to one state family (a main state and its coroutines)
// and are used by one thread at a time. Objects are owned by the state's collector; a raw pointer
// to one stays valid while the object is reachable from the state (its stacks, registry, globals).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace zuvi::luavm {

enum class LValueType : uint8_t {
  kNil = 0,
  kBool = 1,
  kNumber = 2,
  kString = 3,
  kFunction = 4,
  kUserData = 5,
  kThread = 6,
  kTable = 7,
  kChannel = 8,
};

// "nil", "boolean", ... REQUIRES: a kind in 0..8.
const char* TypeName(LValueType type);

struct GcObject;
struct LString;
struct LTable;
struct LFunction;
struct LUserData;
class LState;

// Saturating double to int64 conversion: NaN gives 0, values beyond the range clamp to its ends.
inline int64_t SaturatingToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// Saturating double to int (truncation toward zero).
inline int SaturatingToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return std::numeric_limits<int>::max();
  if (d <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(d);
}

class LValue {
 public:
  constexpr LValue() : type_(LValueType::kNil), u_{.n = 0} {}
  // Copies move the tag and the payload separately, never as one 16-byte block: values are mostly
  // written that way (a tag byte and a number), and a wide read of a value just written in two
  // parts stalls the processor until the writes retire.
  constexpr LValue(const LValue& o) noexcept : type_(o.type_), u_(o.u_) {}
  constexpr LValue& operator=(const LValue& o) noexcept {
    type_ = o.type_;
    u_ = o.u_;
    return *this;
  }
  static constexpr LValue Bool(bool b) {
    LValue v;
    v.type_ = LValueType::kBool;
    v.u_.b = b;
    return v;
  }
  static constexpr LValue Number(double n) {
    LValue v;
    v.type_ = LValueType::kNumber;
    v.u_.n = n;
    return v;
  }
  static LValue Object(LValueType type, GcObject* o) {
    LValue v;
    v.type_ = type;
    v.u_.o = o;
    return v;
  }
  static LValue String(LString* s) {
    return Object(LValueType::kString, reinterpret_cast<GcObject*>(s));
  }
  static LValue Table(LTable* t) {
    return Object(LValueType::kTable, reinterpret_cast<GcObject*>(t));
  }
  static LValue Function(LFunction* f) {
    return Object(LValueType::kFunction, reinterpret_cast<GcObject*>(f));
  }
  static LValue UserData(LUserData* u) {
    return Object(LValueType::kUserData, reinterpret_cast<GcObject*>(u));
  }
  static LValue Thread(LState* s);

  // Makes this nil by its tag alone (a nil's payload is never read): the cheapest clear of a
  // stack slot.
  void SetNil() { type_ = LValueType::kNil; }

  LValueType Type() const { return type_; }
  bool IsNil() const { return type_ == LValueType::kNil; }
  bool IsNumber() const { return type_ == LValueType::kNumber; }
  bool IsString() const { return type_ == LValueType::kString; }
  bool IsTable() const { return type_ == LValueType::kTable; }
  bool IsFunction() const { return type_ == LValueType::kFunction; }
  bool IsObject() const { return type_ >= LValueType::kString; }
  // Truth: nil and false are false.
  bool IsFalse() const {
    return type_ == LValueType::kNil || (type_ == LValueType::kBool && !u_.b);
  }

  // REQUIRES: the matching kind.
  bool AsBoolRaw() const { return u_.b; }
  double AsNumber() const { return u_.n; }
  GcObject* AsObject() const { return u_.o; }
  LString* AsString() const { return reinterpret_cast<LString*>(u_.o); }
  LTable* AsTable() const { return reinterpret_cast<LTable*>(u_.o); }
  LFunction* AsFunction() const { return reinterpret_cast<LFunction*>(u_.o); }
  LUserData* AsUserData() const { return reinterpret_cast<LUserData*>(u_.o); }
  LState* AsThread() const;

  // Raw equality: numbers by value, strings by content (interned, so by identity), others by
  // identity.
  friend bool operator==(const LValue& a, const LValue& b) {
    if (a.type_ != b.type_) return false;
    switch (a.type_) {
      case LValueType::kNil:
        return true;
      case LValueType::kBool:
        return a.u_.b == b.u_.b;
      case LValueType::kNumber:
        return a.u_.n == b.u_.n;
      default:
        return a.u_.o == b.u_.o;
    }
  }

 private:
  LValueType type_;
  union U {
    bool b;
    double n;
    GcObject* o;
  } u_;
};

inline constexpr LValue kNil{};
inline constexpr LValue kTrue = LValue::Bool(true);
inline constexpr LValue kFalse = LValue::Bool(false);

// Collector header shared by every heap object.
struct GcObject {
  GcObject* gc_next = nullptr;
  LValueType gc_type = LValueType::kNil;
  bool gc_marked = false;
  virtual ~GcObject() = default;
};

// An immutable byte string, interned per state family: equal contents share one object.
struct LString final : GcObject {
  uint32_t hash = 0;
  std::string data;
  std::string_view view() const { return data; }
};

// Host data with an optional environment and metatable.
struct LUserData final : GcObject {
  void* Value = nullptr;  // owned by the host
  LTable* Env = nullptr;
  LValue Metatable;
};

// Hash of a byte string. Long strings are sampled (at most about 32 bytes) so that building a
// long string piece by piece does not hash every byte each time; equality still compares all.
inline uint32_t HashBytes(std::string_view s) {
  uint32_t h = static_cast<uint32_t>(s.size()) ^ 0x9e3779b9u;
  size_t step = (s.size() >> 5) + 1;
  for (size_t i = s.size(); i >= step; i -= step) {
    h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(s[i - 1]);
  }
  return h;
}

// Text of a number (the runtime's number text), of a value ("table: 0x..."), and conversions.
std::string ValueText(const LValue& v);
bool LVCanConvToString(const LValue& v);
// The bytes of a string, the text of a number, "" otherwise.
std::string LVAsString(const LValue& v);
// A number's value, a numeric string's value, else 0.
double LVAsNumber(const LValue& v);
// A number or numeric string's value; false when neither.
bool ToNumber(const LValue& v, double* out);

}  // namespace zuvi::luavm
