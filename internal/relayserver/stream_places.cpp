#include "internal/relayserver/stream_places.h"

namespace zuvi::relay {

StreamPlaces::Place StreamPlaces::Take(std::string_view key_hash, int64_t max) {
  {
    std::lock_guard lock(mu_);
    auto it = held_.find(key_hash);
    if (it == held_.end()) it = held_.emplace(std::string(key_hash), 0).first;
    if (it->second >= max) {
      if (it->second == 0) held_.erase(it);
      return nullptr;
    }
    ++it->second;
  }
  // The deleter gives the place back; what the place points to is of no use to its holder.
  return Place(this, [this, key = std::string(key_hash)](const void*) { Give(key); });
}

int64_t StreamPlaces::Held(std::string_view key_hash) const {
  std::lock_guard lock(mu_);
  auto it = held_.find(key_hash);
  return it == held_.end() ? 0 : it->second;
}

void StreamPlaces::Give(const std::string& key_hash) {
  std::lock_guard lock(mu_);
  auto it = held_.find(key_hash);
  if (it != held_.end() && --it->second <= 0) held_.erase(it);
}

}  // namespace zuvi::relay
