// The previous version's tag names as this profile can hold them. That version took names the
// profile's tag rules refuse (a tab or a line break inside, say); such a name is cleaned, its
// control characters made spaces, or left out when nothing acceptable remains, and every item
// that carried it takes what became of it, so that one odd name stops neither the import nor an
// item.
//
// Thread safety: values and pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/v1import/report.h"

namespace zuvi::v1migration {

class TagNames {
 public:
  // The names of the source's tags, as they were.
  explicit TagNames(const std::vector<std::string>& names);

  // The names to import: every given name, cleaned where needed, the left-out ones not among them.
  const std::vector<std::string>& kept() const { return kept_; }
  // Each name that was changed, in byte order: its cleaned name, or empty when it was left out.
  const std::vector<TagChange>& changes() const { return changes_; }
  // An item's tags with the same changes, sorted, each once.
  std::vector<std::string> Map(const std::vector<std::string>& tags) const;
  // A map keyed by tag names with the same changes (a key left out goes, with its value; of two
  // keys that meet, the first in byte order stays).
  std::map<std::string, std::string> MapKeys(const std::map<std::string, std::string>& in) const;

 private:
  // The cleaned name (empty: left out) of a changed name; none for a name kept as it is.
  std::optional<std::string> ChangeOf(const std::string& name) const;

  std::vector<std::string> kept_;
  std::vector<TagChange> changes_;
  std::map<std::string, std::string> changed_;  // name -> cleaned name, empty when left out
};

}  // namespace zuvi::v1migration
