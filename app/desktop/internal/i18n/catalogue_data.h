// The translation catalogue as the program holds it: tables written at build time from
// catalogue.json (catalogue_data.cpp, by embed_catalogue.py), read where they lie.
//
// Thread safety: constant data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zuvi::i18n {

// One text of an entry: key is a language code or a plural form ("<language>.<category>").
struct EmbeddedText {
  std::string_view key;
  std::string_view text;
};

// A source text and its texts: kEmbeddedTexts[first] up to first + count, in byte order of their
// keys.
struct EmbeddedEntry {
  std::string_view source;
  uint32_t first;
  uint32_t count;
};

// The entries in byte order of their source texts.
extern const std::span<const EmbeddedEntry> kEmbeddedEntries;
extern const std::span<const EmbeddedText> kEmbeddedTexts;

}  // namespace zuvi::i18n
