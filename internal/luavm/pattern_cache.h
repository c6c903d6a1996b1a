// PatternCache: the patterns a state family compiled last, so that a pattern function called in a
// loop with the same pattern compiles it once. Private to the runtime.
//
// Thread safety: one thread at a time, as the states that own it. A pattern handed out stays
// valid while its holder keeps it, whatever the cache does later.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/luavm/pm/pm.h"

namespace zuvi::luavm {

class PatternCache {
 public:
  // Patterns longer than this are compiled for each use and not kept, so the cache stays small.
  static constexpr size_t kMaxCachedLength = 256;
  static constexpr size_t kSlots = 32;

  // The compiled form of text, whose hash is given (an entry per hash slot, the newest kept).
  // A syntax error is returned as pm::Pattern::Compile returns it and not kept.
  base::Result<std::shared_ptr<const pm::Pattern>> Get(std::string_view text, uint32_t hash) {
    if (text.size() > kMaxCachedLength) return pm::Pattern::Compile(text);
    Entry& e = entries_[hash & (kSlots - 1)];
    if (e.pattern != nullptr && e.text == text) return e.pattern;
    ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<const pm::Pattern> p, pm::Pattern::Compile(text));
    e.text.assign(text);
    e.pattern = p;
    return p;
  }

 private:
  struct Entry {
    std::string text;
    std::shared_ptr<const pm::Pattern> pattern;
  };
  std::array<Entry, kSlots> entries_;
};

}  // namespace zuvi::luavm
