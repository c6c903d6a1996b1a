#include "internal/relayserver/chunk_hashes.h"

#include <algorithm>
#include <utility>

#include "internal/relaycrypto/envelope.h"

namespace zuvi::relay {

ChunkHashes::List ChunkHashes::Get(const TransferRecord& t) {
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(t.row); it != entries_.end() && it->second.sig == t.sig) {
      it->second.used = ++uses_;
      return it->second.hashes;
    }
  }
  // Decoded outside the lock: two commits of a new transfer may both decode it, and keep one.
  auto env = relaycrypto::DecodeEnvelope(t.envelope_json);
  if (!env) return nullptr;
  auto hashes = std::make_shared<const std::vector<std::string>>(std::move(env->chunk_hashes));
  std::lock_guard lock(mu_);
  entries_[t.row] = Entry{t.sig, hashes, ++uses_};
  if (entries_.size() > capacity_) {
    entries_.erase(std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
  }
  return hashes;
}

size_t ChunkHashes::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace zuvi::relay
