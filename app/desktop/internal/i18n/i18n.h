// The interface language: the translation catalogue (Simplified Chinese source texts to their
// translations in en, ja, pt-BR, ru and de), the lookup of a translated text, and the choice of the
// language from the configured one and the system's preferences.
//
// Thread safety: the program's catalogue is constant data compiled in, with its lookup index and
// its Catalogue copy each made once on first use (a run-once guard) and read-only after; every
// function may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::i18n {

struct SupportedLanguage {
  std::string_view Code;
  std::string_view Label;
};

// zh-CN, en, ja, pt-BR, ru, de, in that order.
std::span<const SupportedLanguage> SupportedLanguages();

// Source text to language code to text.
using Catalogue =
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

// Decodes a catalogue document: one object of source texts, each an object of language codes to
// texts. Duplicate keys and values that are not texts are refused.
base::Result<Catalogue> LoadCatalogue(std::string_view json);
// The catalogue the program holds, as a Catalogue (made on first use). The lookups without a
// catalogue argument read the program's catalogue where it lies and never make this copy.
const Catalogue& Embedded();

// The catalogue's non-empty text for the source text in the language, else the source text.
std::string_view Translate(std::string_view language, std::string_view source);
std::string_view Translate(const Catalogue& catalogue, std::string_view language,
                           std::string_view source);

// A source that Chinese writes alike for two uses other languages tell apart (the state "关闭",
// Off, and the action "关闭", Close): the catalogue's entry "<source>|<context>" when it has a text
// for the language, else the source's own entry. Chinese shows the source.
std::string_view TranslateIn(std::string_view language, std::string_view context,
                             std::string_view source);
std::string_view TranslateIn(const Catalogue& catalogue, std::string_view language,
                             std::string_view context, std::string_view source);

// The plural category of a whole count in the language: "one", "few", "many" or "other" (the
// languages without plural forms: always "other").
std::string_view PluralCategory(std::string_view language, int64_t n);
// The text of a source that holds a count: the entry's "<language>.<category>" form for n when it
// has one, else as Translate.
std::string_view TranslateCount(std::string_view language, std::string_view source, int64_t n);
std::string_view TranslateCount(const Catalogue& catalogue, std::string_view language,
                                std::string_view source, int64_t n);

// The text with each decimal number written as the language writes it: a decimal comma for the
// languages that use one ("60.0 MiB" is "60,0 MiB" in German). A dot counts as a decimal point
// only between digits and outside a longer dotted chain or a name ("1.2.3", "v1.2", "a1.5").
std::string LocalizeDecimals(std::string_view language, std::string_view text);

// The configured language when set; zh-CN without system preferences; else the first preferred
// language that matches a supported one; else en.
std::string ResolveLanguage(std::string_view configured, std::span<const std::string> preferred);
// The supported code with the same primary subtag (trimmed, "_" read as "-", any case).
std::optional<std::string_view> MatchSupportedLanguage(std::string_view tag);

// The Simplified Chinese string literals of C++ source text (texts holding a CJK character).
std::vector<std::string> ChineseLiterals(std::string_view source);

}  // namespace zuvi::i18n
