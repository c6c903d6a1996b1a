// Text helpers over UTF-8 strings: rune decoding and encoding, classification, trimming, the quoted
// form used in messages, Unicode normalisation (NFC, NFKC) and case folding.
//
// A rune is a Unicode code point held in a char32_t. Decoding never fails: an invalid or truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF decodes as kRuneError with size
// 1, so that a loop always advances.
//
// Thread safety: every function may be called from any thread (the ICU normalisers behind NFC and
// NFKC are created once and are immutable).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvi::base {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  size_t size;  // bytes consumed; 0 only for empty input
};

// The first rune of s. Empty input gives {kRuneError, 0}; invalid input {kRuneError, 1}.
DecodedRune DecodeRune(std::string_view s);
// The last rune of s, with the same rules.
DecodedRune DecodeLastRune(std::string_view s);
// True for code points that may be encoded: up to kMaxRune and not a surrogate.
bool ValidRune(char32_t r);
// Appends the UTF-8 form of r; an invalid rune is appended as kRuneError.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);

bool ValidUTF8(std::string_view s);
// s with each byte that does not start a valid sequence replaced by U+FFFD.
std::string ReplaceInvalidUTF8(std::string_view s);
// Number of runes, counting each invalid byte as one.
size_t RuneCount(std::string_view s);

// Iterates the runes of a string: `for (auto [rune, offset, size] : Runes(s))`.
class Runes {
 public:
  struct Entry {
    char32_t rune;
    size_t offset;
    size_t size;
  };
  class Iterator {
   public:
    Entry operator*() const { return {current_.rune, offset_, current_.size}; }
    Iterator& operator++() {
      offset_ += current_.size;
      current_ = DecodeRune(s_.substr(offset_));
      return *this;
    }
    bool operator==(const Iterator& o) const { return offset_ == o.offset_; }

   private:
    friend class Runes;
    Iterator(std::string_view s, size_t offset)
        : s_(s), offset_(offset), current_(DecodeRune(s.substr(offset))) {}
    std::string_view s_;
    size_t offset_;
    DecodedRune current_;
  };

  explicit Runes(std::string_view s) : s_(s) {}
  Iterator begin() const { return Iterator(s_, 0); }
  Iterator end() const { return Iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

// U+0000 to U+001F and U+007F to U+009F.
bool IsControl(char32_t r);
// True when any rune of s is a control character (invalid bytes are not).
bool ContainsControl(std::string_view s);
// The Unicode White_Space property (tab, line feed, U+0085, U+00A0, U+2028, U+3000, ...).
bool IsSpace(char32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);
// A letter, mark or number (or '_') of a script that sets its words apart with spaces or
// punctuation: two of them side by side belong to one word. Ideographs, kana and the scripts
// written without spaces (Thai, Khmer, ...) are not, as a text may be cut between any two of them.
bool IsWordRune(char32_t r);

// s without White_Space runes at either end; a view into s.
std::string_view TrimSpace(std::string_view s);

// s in double quotes with escapes, as messages print texts: \a \b \f \n \r \t \v \\ \" ; other
// non-printable runes as \xNN (below U+0080), \uNNNN or \UNNNNNNNN; each invalid byte as \xNN;
// printable runes unchanged.
std::string Quote(std::string_view s);

// Unicode normalisation forms and full case folding. Ill-formed input bytes are copied unchanged.
std::string NFC(std::string_view s);
std::string NFKC(std::string_view s);
std::string CaseFold(std::string_view s);

// Equal under simple Unicode case folding, rune by rune.
bool EqualFold(std::string_view a, std::string_view b);

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
// Only the ASCII letters change; every other byte is kept.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace zuvi::base
