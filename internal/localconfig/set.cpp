// Set: one key of a configuration changed through a generic TOML tree.
#include <toml++/toml.h>
#include <sstream>

#include "internal/localconfig/manager.h"
#include "internal/localconfig/parse.h"
#include "internal/localconfig/toml_read.h"
#include "internal/localconfig/toml_writer.h"

namespace zuvi::config {
namespace {

std::optional<toml::table> TryParse(std::string_view text) {
  base::Result<toml::table> t = ReadToml(text);
  if (!t) return std::nullopt;
  return std::move(*t);
}

// The parts of the one key that "key = true" defines, or nothing when it defines another shape.
std::optional<std::vector<std::string>> KeyParts(std::string_view key) {
  std::optional<toml::table> t = TryParse(std::string(key) + " = true");
  if (!t) return std::nullopt;
  std::vector<std::string> parts;
  const toml::table* cur = &*t;
  for (;;) {
    if (cur->size() != 1) return std::nullopt;
    auto it = cur->begin();
    parts.emplace_back(it->first.str());
    if (const toml::table* sub = it->second.as_table()) {
      cur = sub;
      continue;
    }
    if (!it->second.is_boolean()) return std::nullopt;
    return parts;
  }
}

std::unexpected<base::Error> UnknownKey() { return base::Err("unknown configuration key"); }

}  // namespace

base::Result<std::string> Set(std::string_view key, std::string_view value, const Config& cfg) {
  ZUVI_ASSIGN_OR_RETURN(std::string encoded, EncodeToml(cfg));
  std::optional<toml::table> tree = TryParse(encoded);
  if (!tree) return base::Err(std::string(kErrEncode));
  std::optional<toml::table> holder = TryParse("value = " + std::string(value));
  if (!holder || holder->size() != 1 || !holder->contains("value")) {
    return base::Err("value must use TOML syntax; quote strings");
  }
  std::optional<std::vector<std::string>> parts = KeyParts(key);
  if (!parts) return UnknownKey();
  toml::table* cur = &*tree;
  for (size_t i = 0; i + 1 < parts->size(); ++i) {
    toml::node* next = cur->get((*parts)[i]);
    if (next == nullptr) {
      next = cur->insert((*parts)[i], toml::table{}).first->second.as_table();
    }
    cur = next->as_table();
    if (cur == nullptr) return UnknownKey();
  }
  cur->insert_or_assign(parts->back(), *holder->get("value"));

  std::ostringstream text;
  text << *tree;
  ZUVI_ASSIGN_OR_RETURN(ParseResult parsed, ParseWithMeta(text.str()));
  if (!parsed.warnings.empty()) return base::Err(parsed.warnings.front());
  // Written again by our writer, so that the text has the file's own layout; an access key
  // written empty on purpose stays in it.
  return EncodeToml(parsed.config, {.keep_empty_access_key = parsed.has_access_key});
}

}  // namespace zuvi::config
