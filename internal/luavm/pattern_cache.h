// PatternCache: the patterns a state family compiled last, so that a pattern function called in a
// loop with the same pattern compiles it once. Private to the runtime.
//
// Thread safety: one thread at a time, as the states that own it. A pattern handed out stays
// valid until the next Get, so a search must be done with it before anything may search again.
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
  // The pattern stays valid until the next Get. A syntax error is returned as
  // pm::Pattern::Compile returns it and not kept.
  base::Result<const pm::Pattern*> Get(std::string_view text, uint32_t hash) {
    long_.reset();  // a long pattern is held only until the next Get
    if (text.size() > kMaxCachedLength) {
      ZUVI_ASSIGN_OR_RETURN(long_, pm::Pattern::Compile(text));
      return long_.get();
    }
    Entry& e = entries_[hash & (kSlots - 1)];
    if (e.pattern != nullptr && e.text == text) return e.pattern.get();
    ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<const pm::Pattern> p, pm::Pattern::Compile(text));
    e.text.assign(text);
    e.pattern = std::move(p);
    return e.pattern.get();
  }

 private:
  struct Entry {
    std::string text;
    std::shared_ptr<const pm::Pattern> pattern;
  };
  std::array<Entry, kSlots> entries_;
  std::shared_ptr<const pm::Pattern> long_;  // the last long pattern, while it is in use
};

}  // namespace zuvi::luavm
