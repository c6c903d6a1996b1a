#include "base/text.h"
#include "plugin/settings/settings.h"

namespace zuvi::plugin::settings {
namespace {

constexpr size_t kMaxLanguageBytes = 35;
constexpr int kMaxSubtags = 3;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Takes the first value a tag of the chain supplies for one text.
void TakeIfEmpty(std::string& out, bool& taken, const std::string& candidate) {
  if (!taken && !candidate.empty()) {
    out = candidate;
    taken = true;
  }
}

}  // namespace

bool ValidLanguage(std::string_view tag) {
  if (tag.size() > kMaxLanguageBytes) return false;
  size_t i = 0;
  while (i < tag.size() && IsAsciiLetter(tag[i])) ++i;
  if (i < 2 || i > 3) return false;
  for (int subtags = 0; i < tag.size(); ++subtags) {
    if (subtags == kMaxSubtags || tag[i] != '-') return false;
    const size_t start = ++i;
    while (i < tag.size() && (IsAsciiLetter(tag[i]) || IsAsciiDigit(tag[i]))) ++i;
    if (i - start < 2 || i - start > 8) return false;
  }
  return true;
}

bool ValidText(std::string_view text, size_t max_chars) {
  return base::ValidUTF8(text) && base::RuneCount(text) <= max_chars &&
         !base::ContainsControl(text);
}

std::vector<std::string_view> LanguageChain(std::string_view tag) {
  std::vector<std::string_view> chain;
  if (tag.empty()) return chain;
  chain.push_back(tag);
  const size_t dash = tag.find('-');
  if (dash != std::string_view::npos && dash != 0) chain.push_back(tag.substr(0, dash));
  return chain;
}

Text Schema::Localized(std::string_view tag) const {
  Text text{.title = title, .description = description, .group = {}, .option_labels = {}};
  if (!ui.has_value()) return text;
  text.group = ui->group;
  text.option_labels = ui->option_labels;
  bool has_title = false;
  bool has_description = false;
  bool has_group = false;
  bool has_labels = false;
  for (std::string_view want : LanguageChain(tag)) {
    const UIText* found = nullptr;
    for (const auto& [key, entry] : ui->i18n) {
      if (base::EqualFoldAscii(key, want)) {
        found = &entry;
        break;
      }
    }
    if (found == nullptr) continue;
    TakeIfEmpty(text.title, has_title, found->title);
    TakeIfEmpty(text.description, has_description, found->description);
    TakeIfEmpty(text.group, has_group, found->group);
    if (!has_labels && !found->option_labels.empty()) {
      text.option_labels = found->option_labels;
      has_labels = true;
    }
  }
  return text;
}

}  // namespace zuvi::plugin::settings
