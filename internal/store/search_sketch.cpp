// Sketches of large texts: per run length a Bloom filter of the text's runs of characters.
#include <algorithm>
#include <bit>
#include <cmath>

#include "base/text.h"
#include "internal/store/search_text.h"

namespace zuvi::store {
namespace {

// Each bitmap is built at this size (1 MiB) and halved at the end while it stays sparse.
constexpr int kBuildLog2Bits = 23;
// No bitmap is smaller than this (one 64-byte line).
constexpr int kMinLog2Bits = 9;
// A bitmap is halved while it keeps at least this many bits per distinct run: with three bits
// per run about one test in a thousand of a missing run passes.
constexpr double kBitsPerRun = 16;
// Below this many bits per run a bitmap passes most tests of missing runs: it is left out.
constexpr double kMinBitsPerRun = 4;
// Bits set per run, all in one 64-bit word.
constexpr int kBitsSet = 3;
// The characters of a term whose runs are tested: a longer term is tested on its first ones.
constexpr size_t kMaxTestedChars = 64;
constexpr int64_t kBlockWords = static_cast<int64_t>(kSketchBlockBytes / 8);

// The hash of one character; a run's hash combines those of its characters, each rotated by its
// distance from the run's last character, so that the runs ending at a character follow from
// the shorter ones with one rotation and exclusive-or each.
inline uint64_t CharHash(char32_t c) { return (uint64_t{c} + 0x9e37) * 0xa0761d6478bd642fULL; }

struct Probe {
  int64_t word;
  uint64_t mask;
};

inline Probe ProbeOf(uint64_t h, int log2bits) {
  const int log2words = log2bits - 6;
  const int64_t word = log2words == 0 ? 0 : static_cast<int64_t>(h >> (64 - log2words));
  const uint64_t mask = (uint64_t{1} << ((h >> 20) & 63)) | (uint64_t{1} << ((h >> 26) & 63)) |
                        (uint64_t{1} << ((h >> 32) & 63));
  return {word, mask};
}

// The levels a term is tested on: the two longest the sketch kept that are no longer than the
// term, which reject the most; and the runs tested on each, at most this many, spread over the
// term from its first to its last (each test is a read of a block of the index).
constexpr int kTestedLevels = 2;
constexpr size_t kMaxTestedRuns = 6;

// Calls fn(n, hash) for each tested run of n characters of the term. False when the term cannot
// be tested (empty, or not valid UTF-8).
template <typename Fn>
bool ForEachRun(const SketchLevels& levels, std::string_view term, Fn&& fn) {
  if (term.empty() || !base::ValidUTF8(term)) return false;
  std::vector<uint64_t> chars;
  for (auto [rune, offset, size] : base::Runes(term)) {
    if (chars.size() == kMaxTestedChars) break;
    chars.push_back(CharHash(rune));
  }
  int tested = 0;
  for (int n = std::min<int>(kSketchGrams, static_cast<int>(chars.size()));
       n >= 1 && tested < kTestedLevels; --n) {
    if (levels[n - 1] == 0) continue;
    ++tested;
    const size_t runs = chars.size() - static_cast<size_t>(n) + 1;
    const size_t count = std::min(runs, kMaxTestedRuns);
    for (size_t r = 0; r < count; ++r) {
      const size_t start = count == 1 ? 0 : r * (runs - 1) / (count - 1);
      uint64_t h = chars[start + static_cast<size_t>(n) - 1];
      for (int j = 1; j < n; ++j) {
        h ^= std::rotl(chars[start + static_cast<size_t>(n - 1 - j)], j);
      }
      fn(n, h);
    }
  }
  return true;
}

}  // namespace

SketchBuilder::SketchBuilder() {
  bits_.resize(kSketchGrams);
  for (auto& b : bits_) b.assign(size_t{1} << (kBuildLog2Bits - 6), 0);
}

void SketchBuilder::Add(std::string_view folded) {
  static const std::array<uint64_t, 128> kAscii = [] {
    std::array<uint64_t, 128> t{};
    for (size_t c = 0; c < t.size(); ++c) t[c] = CharHash(static_cast<char32_t>(c));
    return t;
  }();
  constexpr int kShift = 64 - (kBuildLog2Bits - 6);
  uint64_t* w[kSketchGrams];
  for (int n = 0; n < kSketchGrams; ++n) w[n] = bits_[static_cast<size_t>(n)].data();
  auto set = [](uint64_t* words, uint64_t h) {
    words[h >> kShift] |= (uint64_t{1} << ((h >> 20) & 63)) | (uint64_t{1} << ((h >> 26) & 63)) |
                          (uint64_t{1} << ((h >> 32) & 63));
  };
  static_assert(kSketchGrams == 6);
  uint64_t r1 = recent_[0], r2 = recent_[1], r3 = recent_[2], r4 = recent_[3], r5 = recent_[4];
  size_t i = 0;
  while (i < folded.size()) {
    uint64_t u;
    if (const auto b = static_cast<unsigned char>(folded[i]); b < 0x80) {
      u = kAscii[b];
      ++i;
    } else {
      const base::DecodedRune r = base::DecodeRune(folded.substr(i));
      u = CharHash(r.rune);
      i += r.size;
    }
    const uint64_t h2 = u ^ std::rotl(r1, 1);
    const uint64_t h3 = h2 ^ std::rotl(r2, 2);
    const uint64_t h4 = h3 ^ std::rotl(r3, 3);
    const uint64_t h5 = h4 ^ std::rotl(r4, 4);
    const uint64_t h6 = h5 ^ std::rotl(r5, 5);
    set(w[0], u);
    if (chars_ >= 5) {
      set(w[1], h2);
      set(w[2], h3);
      set(w[3], h4);
      set(w[4], h5);
      set(w[5], h6);
    } else {
      // The first characters of the text end no run of the longer lengths yet.
      const uint64_t hs[] = {h2, h3, h4, h5};
      for (int64_t n = 1; n <= chars_; ++n) set(w[n], hs[n - 1]);
    }
    ++chars_;
    r5 = r4;
    r4 = r3;
    r3 = r2;
    r2 = r1;
    r1 = u;
  }
  recent_ = {r1, r2, r3, r4, r5};
}

TextSketch SketchBuilder::Finish() {
  TextSketch out;
  out.bitmaps.resize(kSketchGrams);
  bool dropped = false;
  for (size_t n = 0; n < kSketchGrams && !dropped; ++n) {
    std::vector<uint64_t>& words = bits_[n];
    int64_t ones = 0;
    for (uint64_t x : words) ones += std::popcount(x);
    double bits = static_cast<double>(words.size()) * 64;
    const double fill = static_cast<double>(ones) / bits;
    // The distinct runs that set this share of the bits.
    const double runs = fill >= 1 ? bits : -bits * std::log1p(-fill) / kBitsSet;
    if (runs > 0 && bits / runs < kMinBitsPerRun) {
      dropped = true;  // longer runs are at least as many: their bitmaps go too
      break;
    }
    int log2bits = kBuildLog2Bits;
    // Halving ORs each pair of neighbouring words: a run's word index loses its lowest bit.
    while (log2bits > kMinLog2Bits && (runs == 0 || bits / 2 / runs >= kBitsPerRun)) {
      const size_t half = words.size() / 2;
      for (size_t k = 0; k < half; ++k) words[k] = words[2 * k] | words[2 * k + 1];
      words.resize(half);
      --log2bits;
      bits /= 2;
    }
    words.shrink_to_fit();
    out.levels[n] = static_cast<uint8_t>(log2bits);
    out.bitmaps[n] = std::move(words);
  }
  bits_.clear();
  return out;
}

std::vector<int64_t> SketchBlocksFor(const SketchLevels& levels, std::string_view term) {
  std::vector<int64_t> keys;
  ForEachRun(levels, term, [&](int n, uint64_t h) {
    keys.push_back(SketchBlockKey(n, ProbeOf(h, levels[n - 1]).word / kBlockWords));
  });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

bool SketchMayHold(const SketchLevels& levels, std::string_view term,
                   const std::function<const uint64_t*(int64_t key)>& block) {
  bool holds = true;
  ForEachRun(levels, term, [&](int n, uint64_t h) {
    if (!holds) return;
    const Probe p = ProbeOf(h, levels[n - 1]);
    const uint64_t* words = block(SketchBlockKey(n, p.word / kBlockWords));
    holds = words != nullptr && (words[p.word % kBlockWords] & p.mask) == p.mask;
  });
  return holds;
}

}  // namespace zuvi::store
