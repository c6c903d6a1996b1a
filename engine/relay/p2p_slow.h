// The peers a P2P-first send found slow: a peer whose handoff offer timed out or whose chunk
// window stalled is marked for its connection for 5 s, and sends to it over that connection go
// straight to the relay meanwhile. Progress from the peer, or a pong on that connection, clears
// the mark; a session on another connection does not see it.
//
// Thread safety: every method may be called from any thread; one leaf mutex guards the marks.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace zuvi::engine::relay {

inline constexpr int64_t kSlowMarkMs = 5'000;

class SlowMarks {
 public:
  explicit SlowMarks(base::Clock& clock) : clock_(clock) {}

  // Replaces the peer's mark; nothing when either is empty.
  void Mark(std::string_view peer_id, std::string_view conn);
  // Removes the peer's mark when conn is empty or is the mark's connection.
  void Clear(std::string_view peer_id, std::string_view conn);
  // A mark for this connection that has not lapsed; a lapsed mark or one for another connection
  // is removed.
  bool CoolingDown(std::string_view peer_id, std::string_view conn);

 private:
  struct Entry {
    std::string conn;
    int64_t until_ms = 0;
  };
  base::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> marks_;  // by peer ID; guarded by mu_
};

}  // namespace zuvi::engine::relay
