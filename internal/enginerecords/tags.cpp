#include "internal/enginerecords/tags.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "internal/enginerecords/error.h"

namespace zuvi::enginerecords {

base::Result<std::vector<std::string>> NormalizeTags(const std::vector<std::string>& tags) {
  if (tags.size() > kMaxGivenTags) return Fail(codes::kInvalidArgument, "too many tags");
  std::vector<std::string> out;
  out.reserve(std::min(tags.size(), kMaxKeptTags + 1));
  std::unordered_set<std::string_view> seen;
  for (const std::string& tag : tags) {
    if (tag.empty() || !base::ValidUTF8(tag) || base::RuneCount(tag) > kMaxTagRunes) {
      return Fail(codes::kInvalidArgument,
                  "a tag must be 1..64 characters of the universal character set");
    }
    // A NUL would end the tag early wherever it is read as C text; none of them is a name.
    if (base::ContainsControl(tag)) {
      return Fail(codes::kInvalidArgument, "a tag must not contain control characters");
    }
    if (seen.insert(tag).second) out.push_back(tag);
  }
  if (out.size() > kMaxKeptTags) return Fail(codes::kInvalidArgument, "at most 1000 tags");
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zuvi::enginerecords
