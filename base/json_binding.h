// The template machinery behind base/json.h: how each C++ type is written and read. Include
// base/json.h, not this file.
//
// Thread safety: stateless functions, callable from any thread.
#pragma once

#include <array>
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

namespace zuvi::base::json::internal {

// Where a value sits in the document, as a chain of stack frames; turned into text
// ("parts[2].size") only when an error is reported.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  size_t index = 0;
  bool is_index = false;
};

struct ReadContext {
  bool strict = false;
};

std::string PathString(const Path* path);
// "json: field \"<path>\": <what>", or "json: <what>" at the top level.
Error PathError(const ErrorKind& kind, const Path* path, std::string_view what);
// Prefixes an error from a Codec hook with the field path.
Error WrapPath(Error err, const Path* path);
Error TypeError(const Value& v, std::string_view expected, const Path* path);
Error UnknownFieldError(const Path* path, std::string_view key);
Error DuplicateFieldError(const Path* path, std::string_view key);
Error FloatError(double x, const Path* path);
Error EnumWriteError(long long value, const Path* path);
Error EnumReadError(std::string_view name, const Path* path);

// The length of the valid UTF-8 sequence at p (at most n bytes), or 0 when the first byte does not
// start one (overlong forms, surrogates and values past U+10FFFF are invalid).
size_t Utf8SequenceLength(const unsigned char* p, size_t n);

// The index in names of the field that key selects (exact match first, from hint onwards, then a
// case-insensitive match), or names.size() when none does.
size_t MatchField(std::span<const std::string_view> names, std::string_view key, size_t hint);

Status ReadSigned(const Value& v, bool quoted, int64_t min, int64_t max, std::string_view type,
                  int64_t& out, const Path* path);
Status ReadUnsigned(const Value& v, bool quoted, uint64_t max, std::string_view type, uint64_t& out,
                    const Path* path);
Status ReadFloat(const Value& v, bool quoted, bool is_float32, double& out, const Path* path);
Status ReadBytes(const Value& v, bool strict, std::vector<uint8_t>& out, const Path* path);
Status ReadString(const Value& v, std::string& out, const Path* path);
Status ReadBool(const Value& v, bool& out, const Path* path);
void WriteQuotedInteger(std::string& out, int64_t x);
void WriteQuotedInteger(std::string& out, uint64_t x);
void WriteBytes(std::string& out, const std::vector<uint8_t>& data);

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <typename T>
concept HasCodec = requires {
  &Codec<T>::Write;
};
template <typename T>
concept HasCodecIsEmpty = requires(const T& v) {
  Codec<T>::IsEmpty(v);
};
template <typename T>
concept HasFields = requires {
  Fields<T>::kList;
};
template <typename T>
constexpr void CheckFieldList() {
  static_assert(kIsFieldList<std::remove_cvref_t<decltype(Fields<T>::kList)>>,
                "declare Fields<T>::kList as json::FieldList{json::Field(...), ...}");
}
template <typename T>
concept HasEnumNames = std::is_enum_v<T> && requires {
  EnumNames<T>::kList;
};
template <typename T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <typename T>
constexpr std::string_view IntegerTypeName() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "int8" : "uint8";
    case 2:
      return s ? "int16" : "uint16";
    case 4:
      return s ? "int32" : "uint32";
    default:
      return s ? "int64" : "uint64";
  }
}

template <typename T>
bool IsEmpty(const T& v) {
  if constexpr (HasCodecIsEmpty<T>) {
    return Codec<T>::IsEmpty(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_enum_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value ||
                       IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, Raw>) {
    return v.text.empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.is_null();
  } else {
    return false;  // records are never empty, as the reference encoder has it
  }
}

template <typename T>
Status WriteValue(std::string& out, const T& v, Options options, const Path* path);

template <typename T, typename F>
bool WriteMember(std::string& out, const T& record, const F& field, bool& first, const Path* parent,
                 Status& status) {
  const auto& member = record.*(field.member);
  if ((field.options & kOmitEmpty) != 0 && IsEmpty(member)) return true;
  if (!first) out.push_back(',');
  first = false;
  AppendString(out, field.name);
  out.push_back(':');
  Path path{parent, field.name, 0, false};
  status = WriteValue(out, member, field.options, &path);
  return status.has_value();
}

template <typename T>
Status WriteRecord(std::string& out, const T& v, const Path* path) {
  CheckFieldList<T>();
  out.push_back('{');
  bool first = true;
  Status status;
  Fields<T>::kList.Apply(
      [&](const auto&... f) { (WriteMember(out, v, f, first, path, status) && ...); });
  if (!status) return status;
  out.push_back('}');
  return {};
}

template <typename T>
Status WriteValue(std::string& out, const T& v, Options options, const Path* path) {
  if constexpr (HasCodec<T>) {
    Status st = Codec<T>::Write(out, v);
    if (!st) return Err(WrapPath(std::move(st).error(), path));
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (Integer<T>) {
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    if ((options & kString) != 0) {
      WriteQuotedInteger(out, static_cast<Wide>(v));
    } else {
      AppendNumber(out, static_cast<Wide>(v));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    using Narrow = std::conditional_t<std::is_same_v<T, float>, float, double>;
    const bool quoted = (options & kString) != 0;
    if (quoted) out.push_back('"');
    if (!AppendNumber(out, static_cast<Narrow>(v))) return Err(FloatError(v, path));
    if (quoted) out.push_back('"');
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    AppendString(out, v);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    if (v.empty() && (options & kEmptyAsNull) != 0) {
      out.append("null");
    } else {
      WriteBytes(out, v);
    }
  } else if constexpr (std::is_same_v<T, Raw>) {
    out.append(v.text.empty() ? std::string_view("null") : std::string_view(v.text));
  } else if constexpr (std::is_same_v<T, Value>) {
    v.AppendJson(out);
  } else if constexpr (HasEnumNames<T>) {
    for (const auto& [value, name] : EnumNames<T>::kList) {
      if (value == v) {
        AppendString(out, name);
        return {};
      }
    }
    return Err(EnumWriteError(static_cast<long long>(v), path));
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      out.append("null");
    } else {
      return WriteValue(out, *v, options, path);
    }
  } else if constexpr (IsVector<T>::value) {
    if (v.empty() && (options & kEmptyAsNull) != 0) {
      out.append("null");
      return {};
    }
    const Options inner = static_cast<Options>(options & kString);
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out.push_back(',');
      Path p{path, {}, i, true};
      if constexpr (std::is_same_v<typename T::value_type, bool>) {
        out.append(v[i] ? "true" : "false");
      } else {
        ZUVI_RETURN_IF_ERROR(WriteValue(out, v[i], inner, &p));
      }
    }
    out.push_back(']');
  } else if constexpr (IsStringMap<T>::value) {
    if (v.empty() && (options & kEmptyAsNull) != 0) {
      out.append("null");
      return {};
    }
    const Options inner = static_cast<Options>(options & kString);
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : v) {  // std::map orders std::string keys by bytes
      if (!first) out.push_back(',');
      first = false;
      AppendString(out, key);
      out.push_back(':');
      Path p{path, key, 0, false};
      ZUVI_RETURN_IF_ERROR(WriteValue(out, value, inner, &p));
    }
    out.push_back('}');
  } else if constexpr (HasFields<T>) {
    return WriteRecord(out, v, path);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form: add Fields, EnumNames or a Codec");
  }
  return {};
}

template <typename T>
Status ReadValue(const Value& v, T& out, Options options, const ReadContext& ctx, const Path* path);

template <typename T>
using FieldReader = Status (*)(const Value&, T&, const ReadContext&, const Path*);

template <typename T, size_t I>
Status ReadFieldAt(const Value& v, T& out, const ReadContext& ctx, const Path* parent) {
  const auto& field = FieldAt<I>(Fields<T>::kList);
  Path path{parent, field.name, 0, false};
  return ReadValue(v, out.*(field.member), field.options, ctx, &path);
}

template <typename T, size_t... I>
constexpr auto MakeFieldNames(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{FieldAt<I>(Fields<T>::kList).name...};
}

template <typename T, size_t... I>
constexpr auto MakeFieldReaders(std::index_sequence<I...>) {
  return std::array<FieldReader<T>, sizeof...(I)>{&ReadFieldAt<T, I>...};
}

template <typename T>
Status ReadRecord(const Value& v, T& out, const ReadContext& ctx, const Path* path) {
  CheckFieldList<T>();
  if (v.kind() != Value::Kind::kObject) return Err(TypeError(v, "object", path));
  constexpr size_t kCount = std::remove_cvref_t<decltype(Fields<T>::kList)>::kSize;
  static constexpr auto kNames = MakeFieldNames<T>(std::make_index_sequence<kCount>{});
  static constexpr auto kReaders = MakeFieldReaders<T>(std::make_index_sequence<kCount>{});
  std::array<bool, kCount> seen{};
  size_t hint = 0;
  for (const Value::Member& m : v.members()) {
    const size_t i = MatchField(kNames, m.key, hint);
    if (i == kCount) {
      if (ctx.strict) return Err(UnknownFieldError(path, m.key));
      continue;
    }
    if (ctx.strict) {
      // Two spellings of one key ("Name" and "name") are as ambiguous as a repeated key.
      if (seen[i]) return Err(DuplicateFieldError(path, m.key));
      seen[i] = true;
    }
    hint = i + 1;
    ZUVI_RETURN_IF_ERROR(kReaders[i](m.value, out, ctx, path));
  }
  return {};
}

template <typename T>
Status ReadValue(const Value& v, T& out, Options options, const ReadContext& ctx,
                 const Path* path) {
  if constexpr (HasCodec<T>) {
    Status st = Codec<T>::Read(v, out, ReadOptions{.strict = ctx.strict});
    if (!st) return Err(WrapPath(std::move(st).error(), path));
    return {};
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (std::is_same_v<T, Raw>) {
    out.text = v.ToJson();
    return {};
  } else {
    if (v.is_null()) {
      // null empties what can be unset and leaves other fields as they are.
      if constexpr (IsOptional<T>::value) {
        out.reset();
      } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
        out.clear();
      }
      return {};
    }
    const bool quoted = (options & kString) != 0;
    if constexpr (std::is_same_v<T, bool>) {
      return ReadBool(v, out, path);
    } else if constexpr (Integer<T>) {
      if constexpr (std::is_signed_v<T>) {
        int64_t x = 0;
        ZUVI_RETURN_IF_ERROR(ReadSigned(v, quoted, std::numeric_limits<T>::min(),
                                        std::numeric_limits<T>::max(), IntegerTypeName<T>(), x,
                                        path));
        out = static_cast<T>(x);
      } else {
        uint64_t x = 0;
        ZUVI_RETURN_IF_ERROR(
            ReadUnsigned(v, quoted, std::numeric_limits<T>::max(), IntegerTypeName<T>(), x, path));
        out = static_cast<T>(x);
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      double x = 0;
      ZUVI_RETURN_IF_ERROR(ReadFloat(v, quoted, std::is_same_v<T, float>, x, path));
      out = static_cast<T>(x);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return ReadString(v, out, path);
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      return ReadBytes(v, ctx.strict, out, path);
    } else if constexpr (HasEnumNames<T>) {
      if (v.kind() != Value::Kind::kString) return Err(TypeError(v, "string", path));
      for (const auto& [value, name] : EnumNames<T>::kList) {
        if (name == v.string_value()) {
          out = value;
          return {};
        }
      }
      return Err(EnumReadError(v.string_value(), path));
    } else if constexpr (IsOptional<T>::value) {
      if (!out) out.emplace();
      return ReadValue(v, *out, options, ctx, path);
    } else if constexpr (IsVector<T>::value) {
      if (v.kind() != Value::Kind::kArray) return Err(TypeError(v, "array", path));
      const Options inner = static_cast<Options>(options & kString);
      std::span<const Value> items = v.items();
      out.clear();
      out.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        Path p{path, {}, i, true};
        typename T::value_type element{};
        ZUVI_RETURN_IF_ERROR(ReadValue(items[i], element, inner, ctx, &p));
        out.push_back(std::move(element));
      }
    } else if constexpr (IsStringMap<T>::value) {
      if (v.kind() != Value::Kind::kObject) return Err(TypeError(v, "object", path));
      const Options inner = static_cast<Options>(options & kString);
      for (const Value::Member& m : v.members()) {
        Path p{path, m.key, 0, false};
        // Existing entries are kept and updated in place, as the reference decoder does.
        ZUVI_RETURN_IF_ERROR(ReadValue(m.value, out[m.key], inner, ctx, &p));
      }
    } else if constexpr (HasFields<T>) {
      return ReadRecord(v, out, ctx, path);
    } else {
      static_assert(sizeof(T) == 0, "type has no JSON form: add Fields, EnumNames or a Codec");
    }
    return {};
  }
}

}  // namespace zuvi::base::json::internal
