#include "app/desktop/internal/i18n/i18n.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "app/desktop/internal/i18n/catalogue_data.h"
#include "base/json.h"

namespace zuvi::i18n {

namespace {

constexpr SupportedLanguage kSupported[] = {{"zh-CN", "简体中文"}, {"en", "English"},
                                            {"ja", "日本語"},      {"pt-BR", "Português (Brasil)"},
                                            {"ru", "Русский"},     {"de", "Deutsch"}};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string Primary(std::string_view tag) {
  std::string out;
  for (char c : tag) {
    if (c == '-' || c == '_') break;
    out += Lower(c);
  }
  return out;
}

}  // namespace

std::span<const SupportedLanguage> SupportedLanguages() { return kSupported; }

base::Result<Catalogue> LoadCatalogue(std::string_view json) {
  using Plain = std::map<std::string, std::map<std::string, std::string>>;
  auto plain = base::json::Unmarshal<Plain>(json, base::json::kStrict);
  if (!plain) return base::Err(base::Wrap(plain.error(), "translation catalogue"));
  Catalogue out;
  for (auto& [source, texts] : *plain) {
    auto& entry = out[source];
    for (auto& [lang, text] : texts) entry.emplace(lang, std::move(text));
  }
  return out;
}

std::string_view PluralCategory(std::string_view language, int64_t n) {
  const std::string primary = Primary(language);
  const int64_t a = n < 0 ? -n : n;
  if (primary == "en" || primary == "de") return a == 1 ? "one" : "other";
  if (primary == "pt") return a <= 1 ? "one" : "other";
  if (primary == "ru") {
    if (a % 10 == 1 && a % 100 != 11) return "one";
    if (a % 10 >= 2 && a % 10 <= 4 && (a % 100 < 12 || a % 100 > 14)) return "few";
    return "many";
  }
  return "other";
}

namespace {

// The compiled-in entries by source text: the views translate their texts every frame.
const std::unordered_map<std::string_view, const EmbeddedEntry*>& EmbeddedIndex() {
  static const auto* index = [] {
    auto* out = new std::unordered_map<std::string_view, const EmbeddedEntry*>;
    out->reserve(kEmbeddedEntries.size());
    for (const EmbeddedEntry& e : kEmbeddedEntries) out->emplace(e.source, &e);
    return out;
  }();
  return *index;
}

// Where a lookup reads: a decoded catalogue, or (null) the tables the program holds.
class Texts {
 public:
  explicit Texts(const Catalogue* decoded) : decoded_(decoded) {}

  // The source's non-empty text under the key (a language or a plural form), if any.
  std::optional<std::string_view> Of(std::string_view source, std::string_view key) const {
    std::string_view text;
    if (decoded_ != nullptr) {
      auto entry = decoded_->find(source);
      if (entry == decoded_->end()) return std::nullopt;
      auto found = entry->second.find(key);
      if (found == entry->second.end()) return std::nullopt;
      text = found->second;
    } else {
      const auto& index = EmbeddedIndex();
      auto entry = index.find(source);
      if (entry == index.end()) return std::nullopt;
      std::span<const EmbeddedText> forms =
          kEmbeddedTexts.subspan(entry->second->first, entry->second->count);
      auto found = std::ranges::find(forms, key, &EmbeddedText::key);
      if (found == forms.end()) return std::nullopt;
      text = found->text;
    }
    if (text.empty()) return std::nullopt;
    return text;
  }

 private:
  const Catalogue* decoded_;
};

std::string_view TranslateWith(const Texts& texts, std::string_view language,
                               std::string_view source) {
  return texts.Of(source, language).value_or(source);
}

std::string_view TranslateInWith(const Texts& texts, std::string_view language,
                                 std::string_view context, std::string_view source) {
  const std::string key = std::string(source) + "|" + std::string(context);
  if (std::optional<std::string_view> text = texts.Of(key, language)) return *text;
  return TranslateWith(texts, language, source);
}

std::string_view TranslateCountWith(const Texts& texts, std::string_view language,
                                    std::string_view source, int64_t n) {
  const std::string form = std::string(language) + "." + std::string(PluralCategory(language, n));
  if (std::optional<std::string_view> text = texts.Of(source, form)) return *text;
  return TranslateWith(texts, language, source);
}

}  // namespace

const Catalogue& Embedded() {
  static const Catalogue* catalogue = [] {
    auto* out = new Catalogue;
    for (const EmbeddedEntry& e : kEmbeddedEntries) {
      auto& texts = (*out)[std::string(e.source)];
      for (const EmbeddedText& t : kEmbeddedTexts.subspan(e.first, e.count)) {
        texts.emplace(std::string(t.key), std::string(t.text));
      }
    }
    return out;
  }();
  return *catalogue;
}

std::string_view Translate(const Catalogue& catalogue, std::string_view language,
                           std::string_view source) {
  return TranslateWith(Texts(&catalogue), language, source);
}

std::string_view Translate(std::string_view language, std::string_view source) {
  return TranslateWith(Texts(nullptr), language, source);
}

std::string_view TranslateIn(const Catalogue& catalogue, std::string_view language,
                             std::string_view context, std::string_view source) {
  return TranslateInWith(Texts(&catalogue), language, context, source);
}

std::string_view TranslateIn(std::string_view language, std::string_view context,
                             std::string_view source) {
  return TranslateInWith(Texts(nullptr), language, context, source);
}

std::string_view TranslateCount(const Catalogue& catalogue, std::string_view language,
                                std::string_view source, int64_t n) {
  return TranslateCountWith(Texts(&catalogue), language, source, n);
}

std::string_view TranslateCount(std::string_view language, std::string_view source, int64_t n) {
  return TranslateCountWith(Texts(nullptr), language, source, n);
}

std::optional<std::string_view> MatchSupportedLanguage(std::string_view tag) {
  std::string primary = Primary(Trim(tag));
  if (primary.empty()) return std::nullopt;
  for (const SupportedLanguage& l : kSupported) {
    if (Primary(l.Code) == primary) return l.Code;
  }
  return std::nullopt;
}

std::string ResolveLanguage(std::string_view configured, std::span<const std::string> preferred) {
  if (!configured.empty()) return std::string(configured);
  if (preferred.empty()) return "zh-CN";
  for (const std::string& p : preferred) {
    if (auto code = MatchSupportedLanguage(p)) return std::string(*code);
  }
  return "en";
}

std::vector<std::string> ChineseLiterals(std::string_view src) {
  std::vector<std::string> out;
  size_t i = 0;
  auto has_cjk = [](std::string_view s) {
    // U+3400..U+9FFF and U+3000..U+303F punctuation begin with E3..E9 lead bytes.
    for (size_t k = 0; k + 2 < s.size(); ++k) {
      unsigned char c = static_cast<unsigned char>(s[k]);
      if (c >= 0xE3 && c <= 0xE9) return true;
    }
    return false;
  };
  while (i < src.size()) {
    char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {  // line comment
      i = src.find('\n', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      size_t end = src.find("*/", i + 2);
      i = end == std::string_view::npos ? src.size() : end + 2;
      continue;
    }
    if (c == '\'') {  // a character literal (may hold a quote)
      size_t j = i + 1;
      while (j < src.size() && src[j] != '\'') j += src[j] == '\\' ? 2 : 1;
      i = j + 1;
      continue;
    }
    if (c == '"') {
      std::string lit;
      size_t j = i + 1;
      bool escaped = false;
      while (j < src.size() && src[j] != '"') {
        if (src[j] == '\\') {
          escaped = true;
          j += 2;
          continue;
        }
        lit += src[j++];
      }
      if (!escaped && has_cjk(lit)) out.push_back(lit);
      i = j + 1;
      continue;
    }
    ++i;
  }
  return out;
}

namespace {

bool DecimalComma(std::string_view language) {
  return language.starts_with("de") || language.starts_with("pt") || language.starts_with("ru");
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

std::string LocalizeDecimals(std::string_view language, std::string_view text) {
  std::string out(text);
  if (!DecimalComma(language)) return out;
  for (size_t i = 1; i + 1 < out.size(); ++i) {
    if (out[i] != '.' || !Digit(out[i - 1]) || !Digit(out[i + 1])) continue;
    size_t start = i;
    while (start > 0 && Digit(out[start - 1])) --start;
    size_t end = i + 1;
    while (end < out.size() && Digit(out[end])) ++end;
    const bool chained_before = start > 0 && (out[start - 1] == '.' || Letter(out[start - 1]));
    const bool chained_after = end + 1 < out.size() && out[end] == '.' && Digit(out[end + 1]);
    if (!chained_before && !chained_after) out[i] = ',';
    i = end;
  }
  return out;
}

}  // namespace zuvi::i18n
