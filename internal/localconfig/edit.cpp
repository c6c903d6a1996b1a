#include "internal/localconfig/edit.h"

#include <sstream>
#include <vector>

#include "internal/localconfig/toml_read.h"
#include "internal/localconfig/toml_writer.h"

namespace zuvi::config {
namespace {

// The table at path in root, made where missing; null when a key on the way holds a value.
toml::table* TableAt(toml::table& root, const std::vector<std::string>& path) {
  toml::table* cur = &root;
  for (const std::string& part : path) {
    toml::node* next = cur->get(part);
    if (next == nullptr) next = cur->insert(part, toml::table{}).first->second.as_table();
    cur = next->as_table();
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

// Whether two values are the same (compared as the one member of a table each).
bool Same(const toml::node& a, const toml::node& b) {
  toml::table x, y;
  x.insert("v", a);
  y.insert("v", b);
  return x == y;
}

// The node at path and key in root, or null.
const toml::node* NodeAt(const toml::table& root, const std::vector<std::string>& path,
                         const std::string& key) {
  const toml::table* cur = &root;
  for (const std::string& part : path) {
    cur = cur->get_as<toml::table>(part);
    if (cur == nullptr) return nullptr;
  }
  return cur->get(key);
}

// Applies to file every difference between before and after under path; a value changed to the
// default's is taken out of the file rather than written.
void ApplyChanges(const toml::table& before, const toml::table& after, const toml::table& defaults,
                  toml::table& file, std::vector<std::string>& path) {
  auto changed = [&](const std::string& key, const toml::node* was, const toml::node* now) {
    const toml::table* was_table = was ? was->as_table() : nullptr;
    const toml::table* now_table = now ? now->as_table() : nullptr;
    if (was_table || now_table) {
      static const toml::table kEmpty;
      path.push_back(key);
      ApplyChanges(was_table ? *was_table : kEmpty, now_table ? *now_table : kEmpty, defaults, file,
                   path);
      path.pop_back();
      // A table the change emptied goes with it.
      if (toml::table* parent = TableAt(file, path)) {
        if (toml::table* t = parent->get_as<toml::table>(key); t && t->empty()) parent->erase(key);
      }
      return;
    }
    if (was && now && Same(*was, *now)) return;
    toml::table* parent = TableAt(file, path);
    if (parent == nullptr) return;
    const toml::node* by_default = NodeAt(defaults, path, key);
    if (now && !(by_default && Same(*now, *by_default))) {
      parent->insert_or_assign(key, *now);
    } else {
      parent->erase(key);
    }
  };
  for (const auto& [key, node] : before) {
    changed(std::string(key.str()), &node, after.get(key.str()));
  }
  for (const auto& [key, node] : after) {
    if (!before.contains(key.str())) changed(std::string(key.str()), nullptr, &node);
  }
}

}  // namespace

base::Result<std::string> EditText(std::string_view file_text, const Config& before,
                                   const Config& after, const EditOptions& options) {
  ZUVI_ASSIGN_OR_RETURN(std::string was_text, EncodeToml(before));
  ZUVI_ASSIGN_OR_RETURN(std::string now_text, EncodeToml(after));
  ZUVI_ASSIGN_OR_RETURN(toml::table was, ReadToml(was_text));
  ZUVI_ASSIGN_OR_RETURN(toml::table now, ReadToml(now_text));
  ZUVI_ASSIGN_OR_RETURN(std::string default_text, EncodeToml(Default()));
  ZUVI_ASSIGN_OR_RETURN(toml::table defaults, ReadToml(default_text));
  ZUVI_ASSIGN_OR_RETURN(toml::table file, ReadToml(file_text));
  std::vector<std::string> path;
  ApplyChanges(was, now, defaults, file, path);
  if (options.clear_access_key) {
    if (toml::table* relay = TableAt(file, {"sync", "relay"})) {
      relay->insert_or_assign("access_key", "");
    }
  }
  std::ostringstream out;
  // Basic strings and decimal integers only, as our own writer writes them.
  out << toml::toml_formatter(file, toml::format_flags::allow_unicode_strings);
  std::string text = out.str();
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  return text;
}

}  // namespace zuvi::config
