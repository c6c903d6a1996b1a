#include "internal/localconfig/toml_writer.h"

#include <cstdio>
#include <type_traits>
#include <vector>

#include "base/text.h"
#include "internal/localconfig/toml_schema.h"

namespace zuvi::config {
namespace {

using base::json::Value;
using toml_form::Fields;
using toml_form::IsMap;
using toml_form::IsOpt;
using toml_form::IsVec;
using toml_form::Record;

// Values written under a header of their own rather than as "key = value".
template <typename T>
constexpr bool IsTable() {
  if constexpr (Record<T> || std::is_same_v<T, PluginConfig>) {
    return true;
  } else if constexpr (IsOpt<T>::value) {
    return IsTable<typename IsOpt<T>::Elem>();
  } else if constexpr (IsMap<T>::value) {
    return true;
  } else if constexpr (IsVec<T>::value) {
    return Record<typename IsVec<T>::Elem>;  // an array of tables
  } else {
    return false;
  }
}

template <typename T>
bool Empty(const T& v) {
  if constexpr (std::is_same_v<T, BackendSync>) {
    return !v.IsSet();
  } else if constexpr (Record<T>) {
    return false;
  } else if constexpr (std::is_same_v<T, Size>) {
    return v.bytes == 0;
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (IsOpt<T>::value) {
    return !v.has_value();
  } else {
    return v.empty();
  }
}

bool BareKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

class Writer {
 public:
  explicit Writer(const EncodeOptions& options) : options_(options) {}

  base::Status Top(const Config& cfg) {
    std::vector<std::string> path;
    return Body(cfg, path);
  }
  std::string Take() { return std::move(out_); }

 private:
  // The keys of a record: its inline values first, then its sub-tables.
  template <typename T>
  base::Status Body(const T& rec, std::vector<std::string>& path) {
    base::Status st;
    Fields<T>::kList.Apply(
        [&](const auto&... f) { (void)((st = InlineField(rec, f, path)).has_value() && ...); });
    if (!st) return st;
    Fields<T>::kList.Apply(
        [&](const auto&... f) { (void)((st = TableField(rec, f, path)).has_value() && ...); });
    return st;
  }

  template <typename R, typename F>
  base::Status InlineField(const R& rec, const F& field, std::vector<std::string>& path) {
    const auto& v = rec.*(field.member);
    using V = std::decay_t<decltype(v)>;
    if constexpr (IsTable<V>()) {
      return {};
    } else {
      bool keep = false;
      if constexpr (std::is_same_v<R, RelaySync>) {
        keep = options_.keep_empty_access_key && field.name == "access_key";
      }
      if (!keep && (field.options & base::json::kOmitEmpty) != 0 && Empty(v)) return {};
      if constexpr (IsOpt<V>::value) {
        if (!v) return {};
      }
      Indent(path.size());
      out_ += TomlKey(field.name);
      out_ += " = ";
      return InlineValue(v);
    }
  }

  template <typename R, typename F>
  base::Status TableField(const R& rec, const F& field, std::vector<std::string>& path) {
    const auto& v = rec.*(field.member);
    using V = std::decay_t<decltype(v)>;
    if constexpr (!IsTable<V>()) {
      return {};
    } else {
      if ((field.options & base::json::kOmitEmpty) != 0 && Empty(v)) return {};
      path.emplace_back(field.name);
      base::Status st = Table(v, path);
      path.pop_back();
      return st;
    }
  }

  template <typename V>
  base::Status Table(const V& v, std::vector<std::string>& path) {
    if constexpr (IsOpt<V>::value) {
      return v ? Table(*v, path) : base::Status{};
    } else if constexpr (Record<V>) {
      Header(path, false);
      return Body(v, path);
    } else if constexpr (std::is_same_v<V, PluginConfig>) {
      Header(path, false);
      for (const auto& [key, value] : v.values) {
        Indent(path.size());
        out_ += TomlKey(key);
        out_ += " = ";
        ZUVI_RETURN_IF_ERROR(Json(value));
      }
      return {};
    } else if constexpr (IsMap<V>::value) {
      using E = typename IsMap<V>::Elem;
      if constexpr (IsTable<E>()) {
        for (const auto& [key, elem] : v) {
          path.push_back(key);
          base::Status st = Table(elem, path);
          path.pop_back();
          if (!st) return st;
        }
        return {};
      } else {
        Header(path, false);
        for (const auto& [key, elem] : v) {
          Indent(path.size());
          out_ += TomlKey(key);
          out_ += " = ";
          ZUVI_RETURN_IF_ERROR(InlineValue(elem));
        }
        return {};
      }
    } else {
      static_assert(IsVec<V>::value);
      for (const auto& elem : v) {
        Header(path, true);
        ZUVI_RETURN_IF_ERROR(Body(elem, path));
      }
      return {};
    }
  }

  template <typename V>
  base::Status InlineValue(const V& v) {
    ZUVI_RETURN_IF_ERROR(Scalar(v));
    out_.push_back('\n');
    return {};
  }

  template <typename V>
  base::Status Scalar(const V& v) {
    if constexpr (std::is_same_v<V, bool>) {
      out_ += v ? "true" : "false";
    } else if constexpr (std::is_same_v<V, Size>) {
      out_ += std::to_string(v.bytes);
    } else if constexpr (std::is_same_v<V, int64_t>) {
      out_ += std::to_string(v);
    } else if constexpr (std::is_same_v<V, std::string>) {
      if (!base::ValidUTF8(v)) return base::Err("text is not valid UTF-8");
      out_ += TomlString(v);
    } else if constexpr (IsOpt<V>::value) {
      return Scalar(*v);
    } else {
      static_assert(IsVec<V>::value);
      out_.push_back('[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out_ += ", ";
        ZUVI_RETURN_IF_ERROR(Scalar(v[i]));
      }
      out_.push_back(']');
    }
    return {};
  }

  base::Status Json(const Value& v) {
    ZUVI_RETURN_IF_ERROR(JsonInline(v));
    out_.push_back('\n');
    return {};
  }

  base::Status JsonInline(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNull:
        return base::Err("a null value has no TOML form");
      case Value::Kind::kBool:
        out_ += v.bool_value() ? "true" : "false";
        return {};
      case Value::Kind::kNumber:
        out_ += v.number_text();
        return {};
      case Value::Kind::kString:
        if (!base::ValidUTF8(v.string_value())) return base::Err("text is not valid UTF-8");
        out_ += TomlString(v.string_value());
        return {};
      case Value::Kind::kArray: {
        out_.push_back('[');
        bool first = true;
        for (const Value& item : v.items()) {
          if (!first) out_ += ", ";
          first = false;
          ZUVI_RETURN_IF_ERROR(JsonInline(item));
        }
        out_.push_back(']');
        return {};
      }
      case Value::Kind::kObject: {
        if (v.members().empty()) {
          out_ += "{}";
          return {};
        }
        out_ += "{ ";
        bool first = true;
        for (const Value::Member& m : v.members()) {
          if (!first) out_ += ", ";
          first = false;
          out_ += TomlKey(m.key);
          out_ += " = ";
          ZUVI_RETURN_IF_ERROR(JsonInline(m.value));
        }
        out_ += " }";
        return {};
      }
    }
    return {};
  }

  void Header(const std::vector<std::string>& path, bool array) {
    AppendTomlHeader(out_, path, array);
  }

  void Indent(size_t depth) { out_.append(2 * depth, ' '); }

  EncodeOptions options_;
  std::string out_;
};

}  // namespace

void AppendTomlHeader(std::string& out, const std::vector<std::string>& path, bool array) {
  if (!out.empty()) out.push_back('\n');
  out.append(2 * (path.size() - 1), ' ');
  out += array ? "[[" : "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += TomlKey(path[i]);
  }
  out += array ? "]]\n" : "]\n";
}

std::string TomlKey(std::string_view key) {
  return BareKey(key) ? std::string(key) : TomlString(key);
}

std::string TomlString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

base::Result<std::string> EncodeToml(const Config& cfg, const EncodeOptions& options) {
  Writer w(options);
  ZUVI_RETURN_IF_ERROR(w.Top(cfg));
  return w.Take();
}

}  // namespace zuvi::config
