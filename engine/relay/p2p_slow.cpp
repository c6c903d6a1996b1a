#include "engine/relay/p2p_slow.h"

namespace zuvi::engine::relay {

void SlowMarks::Mark(std::string_view peer_id, std::string_view conn) {
  if (peer_id.empty() || conn.empty()) return;
  const int64_t until = clock_.Now() + kSlowMarkMs;
  std::lock_guard lock(mu_);
  marks_[std::string(peer_id)] = Entry{std::string(conn), until};
}

void SlowMarks::Clear(std::string_view peer_id, std::string_view conn) {
  std::lock_guard lock(mu_);
  auto it = marks_.find(peer_id);
  if (it != marks_.end() && (conn.empty() || conn == it->second.conn)) marks_.erase(it);
}

bool SlowMarks::CoolingDown(std::string_view peer_id, std::string_view conn) {
  const int64_t now = clock_.Now();
  std::lock_guard lock(mu_);
  auto it = marks_.find(peer_id);
  if (it == marks_.end()) return false;
  if (it->second.conn == conn && now < it->second.until_ms) return true;
  marks_.erase(it);
  return false;
}

}  // namespace zuvi::engine::relay
