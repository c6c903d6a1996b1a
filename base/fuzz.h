// A small deterministic fuzzing driver for parser tests: seeded mutation over a corpus of valid
// inputs. Each run calls the target once on every corpus input, then on a fixed number of
// mutants (flipped and replaced bytes, inserted tokens, deleted, repeated and spliced ranges).
// The target checks its own invariants with the test framework's assertions; a crash, a
// sanitizer report or an endless loop is a finding by itself.
//
// The same seed and iteration count give the same inputs on every run. For longer runs by hand:
//   ZUVI_FUZZ_ITERATIONS=N   mutants per target (the test's own count otherwise)
//   ZUVI_FUZZ_SECONDS=S      run each target for S seconds instead (not reproducible by count)
//   ZUVI_FUZZ_SEED=N         another seed (the default is fixed)
// In the clang fuzz build a timed run is coverage-guided instead (base/fuzz_libfuzzer.h).
// A mutant that fails an assertion can be printed with CurrentInput() from the target.
//
// Thread safety: one Run at a time per thread; nothing is shared between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::base::fuzz {

// SplitMix64: a fixed generator whose sequence does not depend on the standard library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n); n > 0.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t state_;
};

struct Options {
  int64_t iterations = 2000;
  uint64_t seed = 0x7a757669;
  size_t max_size = 1 << 16;  // mutants never grow past this
  // Tokens worth inserting whole (keywords, delimiters, magic numbers of the format).
  std::vector<std::string> dictionary;
};

namespace internal {
inline thread_local const std::string* current_input = nullptr;

inline int64_t EnvInt(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  return end != nullptr && *end == '\0' && n > 0 ? static_cast<int64_t>(n) : fallback;
}

inline void Mutate(Rng& rng, const Options& opt, const std::vector<std::string>& corpus,
                   std::string& s) {
  static constexpr unsigned char kInteresting[] = {0,   1,   0x7f, 0x80, 0xff, '"', '\\', '{',
                                                   '}', '[', ']',  ',',  ':',  '=', '\n', '0',
                                                   '9', '-', '.',  'e',  ' ',  '/', 0xc3, 0xe2};
  const int rounds = 1 + static_cast<int>(rng.Below(4));
  for (int r = 0; r < rounds; ++r) {
    switch (rng.Below(8)) {
      case 0:  // flip a bit
        if (!s.empty()) s[rng.Below(s.size())] ^= static_cast<char>(1u << rng.Below(8));
        break;
      case 1:  // an interesting byte in place
        if (!s.empty()) {
          s[rng.Below(s.size())] = static_cast<char>(kInteresting[rng.Below(sizeof kInteresting)]);
        }
        break;
      case 2:  // insert an interesting byte
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(rng.Below(s.size() + 1)),
                 static_cast<char>(kInteresting[rng.Below(sizeof kInteresting)]));
        break;
      case 3:  // delete a range
        if (!s.empty()) {
          size_t at = rng.Below(s.size());
          s.erase(at, 1 + rng.Below(std::min<size_t>(s.size() - at, 16)));
        }
        break;
      case 4:  // repeat a range
        if (!s.empty()) {
          size_t at = rng.Below(s.size());
          std::string piece = s.substr(at, 1 + rng.Below(std::min<size_t>(s.size() - at, 32)));
          size_t times = 1 + rng.Below(rng.Below(4) == 0 ? 256 : 4);
          std::string run;
          for (size_t i = 0; i < times; ++i) run += piece;
          s.insert(at, run);
        }
        break;
      case 5:  // a dictionary token
        if (!opt.dictionary.empty()) {
          s.insert(rng.Below(s.size() + 1), opt.dictionary[rng.Below(opt.dictionary.size())]);
        }
        break;
      case 6:  // splice in part of another input
        if (!corpus.empty()) {
          const std::string& other = corpus[rng.Below(corpus.size())];
          if (!other.empty()) {
            size_t from = rng.Below(other.size());
            s.insert(rng.Below(s.size() + 1),
                     other.substr(from, 1 + rng.Below(other.size() - from)));
          }
        }
        break;
      default:  // truncate
        if (!s.empty()) s.resize(rng.Below(s.size()));
        break;
    }
  }
  if (s.size() > opt.max_size) s.resize(opt.max_size);
}
}  // namespace internal

// The input the running target was given (empty outside Run).
inline std::string_view CurrentInput() {
  return internal::current_input != nullptr ? std::string_view(*internal::current_input)
                                            : std::string_view();
}

}  // namespace zuvi::base::fuzz

#if defined(ZUVI_LIBFUZZER)
#include "base/fuzz_libfuzzer.h"
#endif

namespace zuvi::base::fuzz {

// Runs target on every corpus input and then on the mutants; returns how many inputs it ran
// (0 for a coverage-guided run, which counts in its own report).
inline int64_t Run(const std::vector<std::string>& corpus, const Options& opt,
                   const std::function<void(std::string_view)>& target) {
  const int64_t iterations = internal::EnvInt("ZUVI_FUZZ_ITERATIONS", opt.iterations);
  const int64_t seconds = internal::EnvInt("ZUVI_FUZZ_SECONDS", 0);
  const int64_t seed =
      internal::EnvInt("ZUVI_FUZZ_SEED", static_cast<int64_t>(opt.seed & 0x7fffffffffffffff));
#if defined(ZUVI_LIBFUZZER)
  if (seconds > 0) {
    internal::RunLibFuzzer(corpus, opt, target, seconds, seed);
    return 0;
  }
#endif
  Rng rng(static_cast<uint64_t>(seed));
  int64_t runs = 0;
  std::string input;
  internal::current_input = &input;
  for (const std::string& c : corpus) {
    input = c;
    target(input);
    ++runs;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int64_t i = 0;; ++i) {
    if (seconds > 0 ? std::chrono::steady_clock::now() >= until : i >= iterations) break;
    // Mostly one corpus input mutated, sometimes a mutant mutated again.
    if (corpus.empty()) {
      input.clear();
    } else if (input.empty() || rng.Below(4) != 0) {
      input = corpus[rng.Below(corpus.size())];
    }
    internal::Mutate(rng, opt, corpus, input);
    target(input);
    ++runs;
  }
  internal::current_input = nullptr;
  // Runs by hand say how much they did.
  if (std::getenv("ZUVI_FUZZ_SECONDS") != nullptr ||
      std::getenv("ZUVI_FUZZ_ITERATIONS") != nullptr) {
    std::fprintf(stderr, "fuzz: %lld inputs\n", static_cast<long long>(runs));
  }
  return runs;
}

}  // namespace zuvi::base::fuzz
