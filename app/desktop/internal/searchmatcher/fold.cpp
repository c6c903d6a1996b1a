#include "app/desktop/internal/searchmatcher/fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>

#include "base/text.h"

namespace zuvi::searchmatcher {
namespace {

const icu::Normalizer2& Nfd() {
  static const icu::Normalizer2* const nfd = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    // The NFD data is built into ICU's common library; without it nothing here can work.
    if (U_FAILURE(status) || n == nullptr) std::abort();
    return n;
  }();
  return *nfd;
}

}  // namespace

std::string FoldSearchText(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (std::all_of(trimmed.begin(), trimmed.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // ASCII decomposes to itself and has no marks.
    return base::AsciiLower(trimmed);
  }
  const icu::Normalizer2& nfd = Nfd();
  // Most labels (Han, kana, Cyrillic, unaccented Latin) hold only characters that NFD leaves as
  // they are, whatever surrounds them; those skip the normaliser.
  std::string out;
  out.reserve(trimmed.size());
  icu::UnicodeString lowered;
  bool inert = true;
  for (auto [rune, offset, size] : base::Runes(trimmed)) {
    const UChar32 c = u_tolower(static_cast<UChar32>(rune));
    if (inert && !nfd.isInert(c)) {
      inert = false;
      lowered = icu::UnicodeString::fromUTF8(out);
    }
    if (inert) {
      if (u_charType(c) != U_NON_SPACING_MARK) base::AppendRune(out, static_cast<char32_t>(c));
    } else {
      lowered.append(c);
    }
  }
  if (inert) return out;

  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized;
  nfd.normalize(lowered, normalized, status);
  // Only running out of memory fails here; the undecomposed text is the next best form.
  const icu::UnicodeString& decomposed = U_SUCCESS(status) ? normalized : lowered;
  out.clear();
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK) continue;
    base::AppendRune(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace zuvi::searchmatcher
