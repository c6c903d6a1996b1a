#include "internal/localconfig/parse.h"

#include <toml++/toml.h>
#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "internal/localconfig/legacy.h"
#include "internal/localconfig/toml_read.h"
#include "internal/localconfig/toml_schema.h"
#include "internal/localconfig/toml_writer.h"
#include "internal/localconfig/views.h"

namespace zuvi::config {
namespace {

using base::json::Value;
using toml_form::Document;
using toml_form::Fields;
using toml_form::IsMap;
using toml_form::IsOpt;
using toml_form::IsVec;
using toml_form::Record;

std::string_view TomlTypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "local date";
    case toml::node_type::time:
      return "local time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "none";
  }
}

template <typename V>
std::string_view TargetName() {
  if constexpr (std::is_same_v<V, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<V, int64_t>) {
    return "integer";
  } else if constexpr (std::is_same_v<V, std::string>) {
    return "string";
  } else if constexpr (IsVec<V>::value) {
    return "array";
  } else {
    return "table";
  }
}

struct Unknown {
  toml::source_position at;
  std::string key;
};

class Decoder {
 public:
  std::vector<Unknown>& unknown() { return unknown_; }

  template <typename T>
  base::Status Table(const toml::table& t, T& out, std::vector<std::string>& path) {
    for (auto&& [key, node] : t) {
      std::string name(key.str());
      path.push_back(name);
      bool found = false;
      base::Status st;
      Fields<T>::kList.Apply([&](const auto&... f) {
        (void)((!found && f.name == name
                    ? (found = true, st = Decode(node, out.*(f.member), path), true)
                    : true) &&
               ...);
      });
      if (!found) unknown_.push_back({key.source().begin, DottedPath(path)});
      path.pop_back();
      if (!st) return st;
    }
    return {};
  }

  template <typename V>
  base::Status Decode(const toml::node& n, V& out, std::vector<std::string>& path) {
    if constexpr (std::is_same_v<V, bool>) {
      if (!n.is_boolean()) return Mismatch(n, path, TargetName<V>());
      out = n.as_boolean()->get();
    } else if constexpr (std::is_same_v<V, int64_t>) {
      if (!n.is_integer()) return Mismatch(n, path, TargetName<V>());
      out = n.as_integer()->get();
    } else if constexpr (std::is_same_v<V, std::string>) {
      if (!n.is_string()) return Mismatch(n, path, TargetName<V>());
      out = n.as_string()->get();
    } else if constexpr (std::is_same_v<V, Size>) {
      if (n.is_integer()) {
        out.bytes = n.as_integer()->get();
      } else if (n.is_string()) {
        auto size = ParseSize(n.as_string()->get());
        if (!size) return At(n, path, size.error().message());
        out.bytes = *size;
      } else {
        return At(n, path, "must be a number of bytes or a string like \"512MB\"");
      }
    } else if constexpr (IsOpt<V>::value) {
      typename IsOpt<V>::Elem elem{};
      ZUVI_RETURN_IF_ERROR(Decode(n, elem, path));
      out = std::move(elem);
    } else if constexpr (IsVec<V>::value) {
      const toml::array* arr = n.as_array();
      if (arr == nullptr) return Mismatch(n, path, "array");
      V items;
      for (size_t i = 0; i < arr->size(); ++i) {
        typename IsVec<V>::Elem elem{};
        ZUVI_RETURN_IF_ERROR(Decode((*arr)[i], elem, path));
        items.push_back(std::move(elem));
      }
      out = std::move(items);
    } else if constexpr (IsMap<V>::value) {
      const toml::table* t = n.as_table();
      if (t == nullptr) return Mismatch(n, path, "table");
      for (auto&& [key, node] : *t) {
        std::string name(key.str());
        path.push_back(name);
        typename IsMap<V>::Elem elem{};
        base::Status st = Decode(node, elem, path);
        path.pop_back();
        if (!st) return st;
        out[name] = std::move(elem);
      }
    } else if constexpr (std::is_same_v<V, PluginConfig>) {
      const toml::table* t = n.as_table();
      if (t == nullptr) return Mismatch(n, path, "table");
      out.values.clear();
      for (auto&& [key, node] : *t) {
        ZUVI_ASSIGN_OR_RETURN(Value v, Json(node, path));
        out.values[std::string(key.str())] = std::move(v);
      }
    } else {
      static_assert(Record<V>);
      const toml::table* t = n.as_table();
      if (t == nullptr) return Mismatch(n, path, "table");
      return Table(*t, out, path);
    }
    return {};
  }

 private:
  // A free-form value as JSON; date-times keep their RFC 3339 text.
  base::Result<Value> Json(const toml::node& n, std::vector<std::string>& path) {
    switch (n.type()) {
      case toml::node_type::string:
        return Value::String(n.as_string()->get());
      case toml::node_type::integer:
        return Value::Number(std::to_string(n.as_integer()->get()));
      case toml::node_type::floating_point: {
        std::string text;
        if (!base::json::AppendNumber(text, n.as_floating_point()->get())) {
          return base::Err(At(n, path, "a plugin setting cannot be infinite or NaN").error());
        }
        return Value::Number(std::move(text));
      }
      case toml::node_type::boolean:
        return Value::Bool(n.as_boolean()->get());
      case toml::node_type::array: {
        std::vector<Value> items;
        for (const toml::node& item : *n.as_array()) {
          ZUVI_ASSIGN_OR_RETURN(Value v, Json(item, path));
          items.push_back(std::move(v));
        }
        return Value::Array(std::move(items));
      }
      case toml::node_type::table: {
        std::vector<Value::Member> members;
        for (auto&& [key, node] : *n.as_table()) {
          ZUVI_ASSIGN_OR_RETURN(Value v, Json(node, path));
          members.push_back({std::string(key.str()), std::move(v)});
        }
        return Value::Object(std::move(members));
      }
      default: {
        std::ostringstream text;
        if (n.is_date()) text << n.as_date()->get();
        if (n.is_time()) text << n.as_time()->get();
        if (n.is_date_time()) text << n.as_date_time()->get();
        return Value::String(text.str());
      }
    }
  }

  static std::string DottedPath(const std::vector<std::string>& path) {
    std::string out;
    for (const std::string& part : path) {
      if (!out.empty()) out.push_back('.');
      out += TomlKey(part);
    }
    return out;
  }

  static base::Status At(const toml::node& n, const std::vector<std::string>& path,
                         std::string_view what) {
    return base::Err("toml: line " + std::to_string(n.source().begin.line) + " (last key " +
                     TomlString(DottedPath(path)) + "): " + std::string(what));
  }

  static base::Status Mismatch(const toml::node& n, const std::vector<std::string>& path,
                               std::string_view target) {
    return At(n, path,
              "incompatible types: TOML value has type " + std::string(TomlTypeName(n)) +
                  "; destination has type " + std::string(target));
  }

  std::vector<Unknown> unknown_;
};

bool Has(const toml::table& root, std::initializer_list<std::string_view> parts) {
  const toml::node* n = &root;
  for (std::string_view part : parts) {
    const toml::table* t = n->as_table();
    if (t == nullptr) return false;
    n = t->get(part);
    if (n == nullptr) return false;
  }
  return true;
}

}  // namespace

base::Result<ParseResult> ParseWithMeta(std::string_view text) {
  ZUVI_ASSIGN_OR_RETURN(toml::table root, ReadToml(text));

  Document doc;
  static_cast<Config&>(doc) = Default();
  Decoder decoder;
  std::vector<std::string> path;
  ZUVI_RETURN_IF_ERROR(decoder.Table(root, doc, path));
  if (!decoder.unknown().empty()) {
    auto& unknown = decoder.unknown();
    std::stable_sort(unknown.begin(), unknown.end(), [](const Unknown& a, const Unknown& b) {
      return std::pair(a.at.line, a.at.column) < std::pair(b.at.line, b.at.column);
    });
    std::string keys;
    for (const Unknown& u : unknown) {
      if (!keys.empty()) keys += ", ";
      keys += u.key;
    }
    return base::Err("unknown key(s): " + keys);
  }

  Presence present;
  present.limits_max_file_bytes = Has(root, {"limits", "max_file_bytes"});
  present.limits_max_total_bytes = Has(root, {"limits", "max_total_bytes"});
  present.p2p_auto_file_max_bytes =
      Has(root, {"plugins", "instances", "builtin.p2p", "sync", "auto_file_max_bytes"});
  present.history_max_bytes = Has(root, {"history", "max_bytes"});
  present.file_cache_max_bytes = Has(root, {"file_cache", "max_bytes"});
  present.inbox = Has(root, {"inbox"});
  present.cross_network_file_max_bytes = Has(root, {"sync", "cross_network_file_max_bytes"});
  present.storage_max_bytes = Has(root, {"storage", "max_bytes"});
  present.storage_inbox = Has(root, {"storage", "inbox"});

  ParseResult result;
  ZUVI_ASSIGN_OR_RETURN(result.config, Normalize(doc, present, result.warnings));
  ZUVI_RETURN_IF_ERROR(result.config.Validate());

  Plugins& plugins = result.config.plugins;
  plugins.instances.erase(std::string(kBuiltinText));
  std::erase(plugins.order, std::string(kBuiltinText));
  result.has_access_key = Has(root, {"sync", "relay", "access_key"});
  return result;
}

}  // namespace zuvi::config
