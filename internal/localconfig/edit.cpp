#include "internal/localconfig/edit.h"

#include <sstream>
#include <vector>

#include "base/text.h"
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

// Writes a tree in the layout of our own writer (toml_writer.h): a table's values first, then its
// sub-tables, each under its own header after a blank line, two spaces of indentation per level;
// a table with nothing in it is left out.
class TreeWriter {
 public:
  std::string Take() { return std::move(out_); }

  // The table at path: its values under its header (an array's element: header written, always
  // given), then its sub-tables and arrays of tables.
  base::Status Table(const toml::table& t, std::vector<std::string>& path, bool header_given) {
    bool header = header_given || path.empty();
    for (const auto& [key, node] : t) {
      if (IsSection(node)) continue;
      if (!header) AppendTomlHeader(out_, path, false);
      header = true;
      out_.append(2 * path.size(), ' ');
      out_ += TomlKey(key.str());
      out_ += " = ";
      ZUVI_RETURN_IF_ERROR(Inline(node));
      out_.push_back('\n');
    }
    for (const auto& [key, node] : t) {
      if (!IsSection(node)) continue;
      path.emplace_back(key.str());
      base::Status st;
      if (const toml::table* sub = node.as_table()) {
        st = Table(*sub, path, false);
      } else {
        for (const toml::node& elem : *node.as_array()) {
          AppendTomlHeader(out_, path, true);
          if (!(st = Table(*elem.as_table(), path, true))) break;
        }
      }
      path.pop_back();
      ZUVI_RETURN_IF_ERROR(st);
    }
    return {};
  }

 private:
  // A table, or an array of tables, is written under a header of its own.
  static bool IsSection(const toml::node& n) {
    if (n.is_table()) return !n.as_table()->is_inline();
    const toml::array* a = n.as_array();
    return a != nullptr && !a->empty() && a->is_array_of_tables();
  }
  base::Status Inline(const toml::node& n) {
    if (const auto* v = n.as_string()) {
      if (!base::ValidUTF8(v->get())) return base::Err("text is not valid UTF-8");
      out_ += TomlString(v->get());
    } else if (const auto* b = n.as_boolean()) {
      out_ += b->get() ? "true" : "false";
    } else if (const auto* i = n.as_integer()) {
      out_ += std::to_string(i->get());
    } else if (n.is_floating_point() || n.is_date() || n.is_time() || n.is_date_time()) {
      std::ostringstream one;
      one << toml::toml_formatter(n, toml::format_flags::none);
      out_ += one.str();
    } else if (const toml::array* a = n.as_array()) {
      out_.push_back('[');
      for (size_t k = 0; k < a->size(); ++k) {
        if (k > 0) out_ += ", ";
        ZUVI_RETURN_IF_ERROR(Inline(*a->get(k)));
      }
      out_.push_back(']');
    } else if (const toml::table* t = n.as_table()) {
      if (t->empty()) {
        out_ += "{}";
        return {};
      }
      out_ += "{ ";
      bool first = true;
      for (const auto& [key, node] : *t) {
        if (!first) out_ += ", ";
        first = false;
        out_ += TomlKey(key.str());
        out_ += " = ";
        ZUVI_RETURN_IF_ERROR(Inline(node));
      }
      out_ += " }";
    }
    return {};
  }
  std::string out_;
};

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
  TreeWriter writer;
  path.clear();
  ZUVI_RETURN_IF_ERROR(writer.Table(file, path, false));
  return writer.Take();
}

}  // namespace zuvi::config
