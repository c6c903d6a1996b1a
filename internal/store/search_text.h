// The texts too large for the trigram index (a plain text over 4 MiB) and how a search tests them.
//
// Such a text stays in its blob. What the index keeps of it is its sketch: for each length n from
// 1 to kSketchGrams, a bitmap into which every distinct run of n characters of the folded text
// sets a few bits (a Bloom filter in 64-bit words). A term can only occur in the text when every
// run of n characters of the term has its bits set, for every n the sketch kept, so a sketch
// never rejects a term that occurs; it rejects most terms that do not, and a search then reads
// only the texts that may hold the term. A bitmap too full to reject anything (the text holds too
// many distinct runs of that length: random letters, base64, long hexadecimal numbers) is left
// out, with those of the longer runs.
//
// The sketch is built as the text is read, piece by piece, and takes about one per cent of the
// text's size (a few MiB at most); the scan of a text that may match reads it piece by piece too,
// folding each piece as FoldSearchText folds the whole text.
//
// Thread safety: the classes are used by one thread at a time; the functions keep no state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::store {

// ---- folding ----

// The folded form search terms are matched against: every character lowered to one character
// (simple case mapping), so a position in the folded text is the same character position in the
// text. Invalid bytes are kept as they are.
std::string FoldSearchText(std::string_view text);

// FoldSearchText over a text given piece by piece: the pieces' folded forms, appended one after
// the other, are FoldSearchText of the whole text. Also tells whether the text is valid UTF-8.
class TextFolder {
 public:
  // Appends the folded form of the next piece to out. A character cut at the piece's end is held
  // back until the next piece completes it.
  void Fold(std::string_view piece, std::string& out);
  // Ends the text: appends what was held back (an incomplete character, kept as it is).
  void Finish(std::string& out);
  // True while every character so far (those held back aside) is valid UTF-8.
  bool valid() const { return valid_; }
  // The bytes held back.
  size_t held() const { return held_.size(); }
  // The characters folded so far (each invalid byte one).
  int64_t chars() const { return chars_; }

 private:
  std::string held_;
  bool valid_ = true;
  int64_t chars_ = 0;
};

// ---- sketches ----

// The longest runs of characters a sketch records.
inline constexpr int kSketchGrams = 6;
// The bytes of a sketch's storage blocks.
inline constexpr size_t kSketchBlockBytes = 512;

// Where a sketch's bitmaps are: per run length n (index n - 1) the base-2 logarithm of its bits,
// 0 when it was left out.
using SketchLevels = std::array<uint8_t, kSketchGrams>;

// A built sketch: its levels and, level after level, each level's bitmap (64-bit words).
struct TextSketch {
  SketchLevels levels{};
  std::vector<std::vector<uint64_t>> bitmaps;  // one per level, empty for a level left out
};

// Builds the sketch of a folded text given piece by piece. REQUIRES: pieces of valid UTF-8 that
// end at character boundaries (as TextFolder gives them).
class SketchBuilder {
 public:
  SketchBuilder();
  void Add(std::string_view folded);
  // Sizes each bitmap to what it holds (or leaves it out) and gives the sketch.
  TextSketch Finish();

 private:
  std::vector<std::vector<uint64_t>> bits_;
  std::array<uint64_t, kSketchGrams - 1> recent_{};  // hashes of the last characters, newest first
  int64_t chars_ = 0;
};

// The storage key of block `block` of the bitmap of run length n, and back.
inline int64_t SketchBlockKey(int n, int64_t block) { return (int64_t{n} << 32) | block; }

// The blocks a test of term against a sketch of these levels reads (storage keys, ascending, each
// once). None when the sketch cannot reject the term (an empty term, or one not valid UTF-8).
std::vector<int64_t> SketchBlocksFor(const SketchLevels& levels, std::string_view term);

// Whether the text may hold term: false only when some run of the term is missing from the
// sketch. block gives the words of a block by storage key (null for a block not stored, which
// holds no bits). REQUIRES: every block SketchBlocksFor names is given.
bool SketchMayHold(const SketchLevels& levels, std::string_view term,
                   const std::function<const uint64_t*(int64_t key)>& block);

// ---- scanning ----

// Reads bytes of a text from offset into out and gives how many (0 at the end).
using TextReadAt = std::function<base::Result<size_t>(int64_t offset, std::span<char> out)>;

// Where a scan found a term in a text.
struct TextFind {
  // 1 + the characters before the term's first occurrence; 0 when the text does not hold it.
  int64_t at = 0;
  // A point before it to read a preview from: the byte offset of a character and how many
  // characters come before it; at least a preview's lead-in before the occurrence, and (0, 0)
  // when the text holds a NUL byte before it (a preview then reads the text from its start, as
  // one of a stored document would).
  int64_t from_byte = 0;
  int64_t from_chars = 0;
};

// The result of scanning a text: one find per term, in the terms' order. readable is false when
// the text could not be read whole, or was asked to be checked and is not valid UTF-8 of the
// given size: it then holds no term.
struct TextScan {
  std::vector<TextFind> finds;
  bool readable = true;
};

// Reads the text of `bytes` bytes through read, folds it piece by piece and finds each term in
// it. Stops as soon as every term is found, unless check: a text whose bytes were not checked
// when it was stored is then read to its end, and holds its terms only when it is valid UTF-8 of
// exactly `bytes` bytes. Gives read's error.
base::Result<TextScan> ScanText(const TextReadAt& read, int64_t bytes,
                                std::span<const std::string> terms, bool check);

}  // namespace zuvi::store
