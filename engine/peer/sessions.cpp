#include "engine/peer/sessions.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "internal/store/store.h"

namespace zuvi::engine::peer {

SessionTable::SessionTable(store::Store& db, std::string instance_id)
    : db_(db), instance_id_(std::move(instance_id)) {}

std::pair<std::shared_ptr<PeerUpSignal>, std::function<void()>> PeerUpWatches::Watch(
    std::string_view peer_id) {
  auto sig = std::make_shared<PeerUpSignal>();
  std::lock_guard lock(*mu_);
  auto it = table_->emplace(std::string(peer_id), sig);
  // The unregistering operation keeps the table alive, so it may outlive the watches' owner.
  return {sig, [mu = mu_, table = table_, it] {
            std::lock_guard l(*mu);
            table->erase(it);
          }};
}

void PeerUpWatches::Raise(std::string_view peer_id) {
  std::vector<std::shared_ptr<PeerUpSignal>> raise;
  {
    std::lock_guard lock(*mu_);
    auto [lo, hi] = table_->equal_range(peer_id);
    for (auto it = lo; it != hi; ++it) raise.push_back(it->second);
  }
  for (const auto& sig : raise) sig->Raise();
}

void SessionTable::Put(PeerSession s) {
  const bool live = s.Live();
  const std::string peer = s.peer_id;
  {
    std::lock_guard lock(am_);
    std::string conn = s.conn;
    sess_[conn] = std::move(s);
  }
  if (live) watches_.Raise(peer);
}

void SessionTable::End(std::string_view conn, int64_t now_ms) {
  std::lock_guard lock(am_);
  if (auto it = sess_.find(conn); it != sess_.end() && it->second.ended_ms == 0) {
    it->second.ended_ms = std::max<int64_t>(now_ms, 1);
  }
}

std::vector<PeerSession> SessionTable::Sessions() {
  std::lock_guard lock(am_);
  std::vector<PeerSession> out;
  out.reserve(sess_.size());
  for (const auto& [conn, s] : sess_) out.push_back(s);
  return out;
}

std::optional<PeerSession> SessionTable::Session(std::string_view conn) {
  std::lock_guard lock(am_);
  auto it = sess_.find(conn);
  if (it == sess_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint64_t> SessionTable::TrustRevision(std::string_view peer_id) {
  auto d = db_.GetDevice(peer_id);
  if (!d || d->Trust != "trusted") return std::nullopt;
  auto b = db_.InstanceBinding(peer_id, instance_id_);
  if (!b || b->State != "authorized") return std::nullopt;
  return static_cast<uint64_t>(d->Revision + b->AuthRevision);
}

void SessionTable::PruneSessions(const plugin::rpc::SyncState& accepted) {
  std::map<std::string, uint64_t, std::less<>> current;
  if (accepted.peers) {
    for (const auto& p : *accepted.peers) current[p.id] = p.trust_revision;
  }
  std::lock_guard lock(am_);
  for (auto& [conn, s] : sess_) {
    auto it = current.find(s.peer_id);
    if (s.ended_ms == 0 && (it == current.end() || it->second != s.trust_rev)) s.ended_ms = 1;
  }
}

std::pair<std::shared_ptr<PeerUpSignal>, std::function<void()>> SessionTable::WatchPeerUp(
    std::string_view peer_id) {
  return watches_.Watch(peer_id);
}

}  // namespace zuvi::engine::peer
