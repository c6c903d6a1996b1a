#include "internal/store/search_text.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "base/text.h"
#include "internal/store/text_window.h"

namespace zuvi::store {
namespace {

using internal::FirstMatch;
using internal::ReadingText;

// Characters of every encoded length, some whose lowering changes their length, and invalid
// bytes.
const std::string_view kPieces[] = {"a",        "Z",    " ",      "ß",    "İ",     "Ⱥ",  "Ω",
                                    "中",       "文",   "𝔄",      "😀",    "\n",    "\0", "\xff",
                                    "\xe4\xb8", "\x80", "Straße", "DÉJÀ", "日本語"};

std::string RandomText(std::mt19937_64& rng, size_t pieces) {
  std::string s;
  for (size_t i = 0; i < pieces; ++i) s += kPieces[rng() % std::size(kPieces)];
  return s;
}

// Folding piece by piece, cut anywhere, gives what folding the whole text gives.
TEST(TextFolderTest, PiecesFoldAsTheWhole) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 300; ++round) {
    const std::string text = RandomText(rng, 1 + rng() % 40);
    TextFolder folder;
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
      const size_t n = std::min(text.size() - at, 1 + static_cast<size_t>(rng() % 5));
      folder.Fold(std::string_view(text).substr(at, n), out);
      at += n;
    }
    folder.Finish(out);
    SCOPED_TRACE(base::Quote(text));
    EXPECT_EQ(out, FoldSearchText(text));
    EXPECT_EQ(folder.valid(), base::ValidUTF8(text));
    EXPECT_EQ(folder.chars(), static_cast<int64_t>(base::RuneCount(text)));
  }
}

TEST(FoldSearchTextTest, LowersEachCharacter) {
  EXPECT_EQ(FoldSearchText("Straße DÉJÀ İx ȺΩ 中文 ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{"),
            "straße déjà ix ⱥω 中文 abcdefghijklmnopqrstuvwxyz@[`{");
}

// The sketch of a text, with its blocks as the store keeps them.
struct StoredSketch {
  TextSketch sketch;
  std::map<int64_t, std::vector<uint64_t>> blocks;

  explicit StoredSketch(std::string_view text, size_t piece = 1000) {
    SketchBuilder b;
    TextFolder folder;
    for (size_t at = 0; at < text.size(); at += piece) {
      std::string folded;
      folder.Fold(text.substr(at, piece), folded);
      b.Add(folded);
    }
    std::string rest;
    folder.Finish(rest);
    b.Add(rest);
    sketch = b.Finish();
    constexpr size_t kWords = kSketchBlockBytes / 8;
    for (size_t n = 0; n < sketch.bitmaps.size(); ++n) {
      const std::vector<uint64_t>& w = sketch.bitmaps[n];
      for (size_t first = 0; first < w.size(); first += kWords) {
        blocks[SketchBlockKey(static_cast<int>(n) + 1, static_cast<int64_t>(first / kWords))]
            .assign(w.begin() + static_cast<ptrdiff_t>(first),
                    w.begin() + static_cast<ptrdiff_t>(std::min(w.size(), first + kWords)));
      }
    }
  }

  bool MayHold(std::string_view term) const {
    return SketchMayHold(sketch.levels, term, [&](int64_t key) -> const uint64_t* {
      auto it = blocks.find(key);
      return it == blocks.end() ? nullptr : it->second.data();
    });
  }
};

// Every run of a text's characters passes its sketch, and most runs that the text lacks do not.
TEST(SketchTest, HoldsEveryRunOfTheText) {
  std::mt19937_64 rng(9);
  std::string text;
  static constexpr std::string_view kWords[] = {"alpha", "beta",   "gamma", "delta", "中文",
                                                "数据",  "Straße", "épée",  "x1",    "y22"};
  while (text.size() < 300'000) {
    text += kWords[rng() % std::size(kWords)];
    text += rng() % 7 == 0 ? "\n" : " ";
  }
  const StoredSketch s(text);
  const std::string folded = FoldSearchText(text);
  for (int k = 0; k < 2000; ++k) {
    // A run of 1 to 40 bytes of the folded text starting and ending at characters.
    size_t at = static_cast<size_t>(rng() % folded.size());
    while (at > 0 && (static_cast<unsigned char>(folded[at]) & 0xc0) == 0x80) --at;
    size_t end = std::min(folded.size(), at + 1 + static_cast<size_t>(rng() % 40));
    while (end < folded.size() && (static_cast<unsigned char>(folded[end]) & 0xc0) == 0x80) ++end;
    const std::string term = folded.substr(at, end - at);
    ASSERT_TRUE(s.MayHold(term)) << base::Quote(term);
  }
  struct Case {
    std::string term;
    bool may;
  } cases[] = {
      {"", true},          // nothing to test
      {"\xe4\xb8", true},  // not valid UTF-8: not tested
      {"gamma delta", true},
      {"alphabet", false},
      {"zeta", false},
      {"7", false},
      {"数据库", false},
      {"épéealpha", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.MayHold(c.term), c.may) << c.term;
  }
  // The bitmaps of a text with few distinct runs are small.
  size_t bytes = 0;
  for (const auto& b : s.sketch.bitmaps) bytes += 8 * b.size();
  EXPECT_LT(bytes, text.size() / 4);
}

// A text of random letters holds nearly every short run: the bitmaps of the longer runs are too
// full to reject anything and are left out, and the sketch still never rejects a run it holds.
TEST(SketchTest, LeavesOutBitmapsTooFullToReject) {
  std::mt19937_64 rng(3);
  std::string text;
  while (text.size() < 3'000'000) text.push_back(static_cast<char>('a' + rng() % 26));
  const StoredSketch s(text, 1 << 16);
  EXPECT_NE(s.sketch.levels[0], 0);
  EXPECT_EQ(s.sketch.levels[kSketchGrams - 1], 0);
  for (int k = 0; k < 200; ++k) {
    const size_t at = static_cast<size_t>(rng() % (text.size() - 20));
    ASSERT_TRUE(s.MayHold(text.substr(at, 1 + rng() % 19)));
  }
}

// ScanText finds each term where FirstMatch finds it in the whole folded text, across the pieces
// it reads, gives a point to read a preview from, and holds nothing when it cannot hold it.
TEST(ScanTextTest, FindsWhatTheWholeFoldedTextHolds) {
  std::mt19937_64 rng(11);
  std::string text = RandomText(rng, 200'000);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  text = base::ReplaceInvalidUTF8(text);
  // A term across the first 1 MiB piece's end, and one at the end.
  std::string big(1 << 20, 'x');
  big.replace((1 << 20) - 3, 7, "ACROSS!");
  text = big + text + "TheEnd";
  const std::string folded = FoldSearchText(text);
  const std::vector<std::string> terms = {"across!", "theend", "中文", "straße", "", "nowhere"};
  auto scan = ScanText(ReadingText(text), static_cast<int64_t>(text.size()), terms, true);
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_TRUE(scan->readable);
  for (size_t k = 0; k < terms.size(); ++k) {
    SCOPED_TRACE(terms[k]);
    auto want = FirstMatch(ReadingText(folded), terms[k]);
    ASSERT_TRUE(want);
    EXPECT_EQ(scan->finds[k].at, *want);
    const TextFind& f = scan->finds[k];
    if (f.from_byte > 0) {
      // The point is a character the given number of characters in, a preview's reach before.
      EXPECT_EQ(static_cast<int64_t>(base::RuneCount(
                    std::string_view(text).substr(0, static_cast<size_t>(f.from_byte)))),
                f.from_chars);
      EXPECT_GE(f.at - 1 - f.from_chars, 25);
    }
  }
  struct Case {
    std::string text;
    int64_t size;
    bool check;
    std::string term;
    int64_t at;  // 0 when not held
    bool readable;
  } cases[] = {
      {"holds the word", 14, true, "word", 11, true},
      {"holds the word", 15, false, "none", 0, false},          // shorter than its size
      {"holds the word", 15, false, "word", 11, true},          // unchecked: stops once found
      {"holds the word and more", 14, true, "word", 0, false},  // longer, and checked
      {"holds the word and more", 14, false, "more", 0, true},  // unchecked: read to its size
      {"holds the word \xff", 16, true, "word", 0, false},      // checked, and not UTF-8
      {"holds the word \xff", 16, false, "word", 11, true},     // checked when it was stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Quote(c.text) + " " + c.term);
    const std::string term[] = {c.term};
    auto got = ScanText(ReadingText(c.text), c.size, term, c.check);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->readable, c.readable);
    EXPECT_EQ(got->finds[0].at, c.at);
  }
}

}  // namespace
}  // namespace zuvi::store
