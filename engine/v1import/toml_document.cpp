#include "engine/v1import/toml_document.h"

#include <sstream>
#include <vector>

#include "base/text.h"
#include "internal/localconfig/toml_writer.h"

namespace zuvi::v1migration {

std::optional<toml::table> ParseTomlDocument(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

toml::table& SubTable(toml::table& parent, std::string_view key) {
  if (toml::table* t = parent.get_as<toml::table>(key)) return *t;
  parent.insert_or_assign(key, toml::table{});
  return *parent.get_as<toml::table>(key);
}

namespace {

bool IsTableArray(const toml::node& n) {
  const toml::array* a = n.as_array();
  if (a == nullptr || a->empty()) return false;
  for (const toml::node& e : *a) {
    if (!e.is_table()) return false;
  }
  return true;
}

base::Status AppendValue(std::string& out, const toml::node& n);

base::Status AppendInlineTable(std::string& out, const toml::table& t) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : t) {
    out += first ? " " : ", ";
    first = false;
    out += config::TomlKey(k.str());
    out += " = ";
    ZUVI_RETURN_IF_ERROR(AppendValue(out, v));
  }
  out += first ? "}" : " }";
  return {};
}

base::Status AppendValue(std::string& out, const toml::node& n) {
  if (const auto* s = n.as_string()) {
    if (!base::ValidUTF8(s->get())) return base::Err("toml: text is not UTF-8");
    out += config::TomlString(s->get());
    return {};
  }
  if (const auto* a = n.as_array()) {
    out += '[';
    for (size_t i = 0; i < a->size(); ++i) {
      if (i > 0) out += ", ";
      ZUVI_RETURN_IF_ERROR(AppendValue(out, *a->get(i)));
    }
    out += ']';
    return {};
  }
  if (const auto* t = n.as_table()) return AppendInlineTable(out, *t);
  // Numbers, booleans, dates and times in the library's own TOML form.
  std::ostringstream os;
  n.visit([&os](const auto& v) { os << v; });
  out += os.str();
  return {};
}

std::string Header(const std::vector<std::string>& path) {
  std::string h;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) h += '.';
    h += config::TomlKey(path[i]);
  }
  return h;
}

void AppendHeader(std::string& out, const std::vector<std::string>& path, bool array) {
  if (!out.empty()) out += '\n';
  out.append(2 * (path.size() - 1), ' ');
  out += array ? "[[" : "[";
  out += Header(path);
  out += array ? "]]\n" : "]\n";
}

base::Status AppendTable(std::string& out, const toml::table& t, std::vector<std::string>& path) {
  for (const auto& [k, v] : t) {
    if (v.is_table() || IsTableArray(v)) continue;
    out.append(2 * path.size(), ' ');
    out += config::TomlKey(k.str());
    out += " = ";
    ZUVI_RETURN_IF_ERROR(AppendValue(out, v));
    out += '\n';
  }
  for (const auto& [k, v] : t) {
    if (!v.is_table() && !IsTableArray(v)) continue;
    path.push_back(std::string(k.str()));
    if (const toml::table* sub = v.as_table()) {
      AppendHeader(out, path, false);
      ZUVI_RETURN_IF_ERROR(AppendTable(out, *sub, path));
    } else {
      for (const toml::node& e : *v.as_array()) {
        AppendHeader(out, path, true);
        ZUVI_RETURN_IF_ERROR(AppendTable(out, *e.as_table(), path));
      }
    }
    path.pop_back();
  }
  return {};
}

}  // namespace

base::Result<std::string> EncodeTomlDocument(const toml::table& doc) {
  std::string out;
  std::vector<std::string> path;
  ZUVI_RETURN_IF_ERROR(AppendTable(out, doc, path));
  return out;
}

}  // namespace zuvi::v1migration
