#include "engine/v1import/tag_names.h"

#include <algorithm>

#include "base/text.h"
#include "engine/core/tags.h"

namespace zuvi::v1migration {
namespace {

bool Acceptable(const std::string& name) { return engine::NormalizeTags({name}).has_value(); }

// Every run of control characters becomes one space; white space at either end goes. Invalid
// bytes stay, for the tag rules to refuse.
std::string Cleaned(std::string_view name) {
  std::string out;
  bool in_control = false;
  for (auto [rune, offset, size] : base::Runes(name)) {
    const bool control = base::IsControl(rune);
    if (control) {
      if (!in_control) out.push_back(' ');
    } else {
      out.append(name.substr(offset, size));
    }
    in_control = control;
  }
  return std::string(base::TrimSpace(out));
}

}  // namespace

TagNames::TagNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (Acceptable(name)) {
      kept_.push_back(name);
      continue;
    }
    std::string cleaned = Cleaned(name);
    if (cleaned.empty() || !Acceptable(cleaned)) cleaned.clear();
    if (!cleaned.empty()) kept_.push_back(cleaned);
    changed_.emplace(name, std::move(cleaned));
  }
  for (const auto& [from, to] : changed_) changes_.push_back(TagChange{from, to});
}

std::optional<std::string> TagNames::ChangeOf(const std::string& name) const {
  auto it = changed_.find(name);
  if (it == changed_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> TagNames::Map(const std::vector<std::string>& tags) const {
  std::vector<std::string> out;
  out.reserve(tags.size());
  for (const std::string& tag : tags) {
    std::optional<std::string> change = ChangeOf(tag);
    if (!change) {
      out.push_back(tag);
    } else if (!change->empty()) {
      out.push_back(std::move(*change));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::map<std::string, std::string> TagNames::MapKeys(
    const std::map<std::string, std::string>& in) const {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : in) {
    std::optional<std::string> change = ChangeOf(key);
    if (!change) {
      out.emplace(key, value);
    } else if (!change->empty()) {
      out.emplace(std::move(*change), value);
    }
  }
  return out;
}

}  // namespace zuvi::v1migration
