// The chunk hashes of the transfers being committed, decoded from their envelopes once instead of
// at every chunk's commit. An envelope lists the hash of every chunk (up to 4,096), so decoding
// it at each commit made a transfer's commits cost the square of its chunk count. A transfer's
// envelope never changes and its row is never given to another, so a kept list stays right;
// past the capacity, the transfer used longest ago goes first.
//
// Thread safety: Get may be called from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/relayserver/store.h"

namespace zuvi::relay {

class ChunkHashes {
 public:
  using List = std::shared_ptr<const std::vector<std::string>>;

  explicit ChunkHashes(size_t capacity) : capacity_(capacity) {}

  // The chunk hashes of t's envelope, as its sender encoded them; nullptr when it does not
  // decode. The list stays valid while the caller holds it.
  List Get(const TransferRecord& t);

  // Transfers whose list is kept now, for tests of the bound.
  size_t size();

 private:
  struct Entry {
    std::string sig;  // the envelope's signature: the row's own envelope, not another's
    List hashes;
    uint64_t used = 0;
  };

  const size_t capacity_;
  std::mutex mu_;
  std::map<int64_t, Entry> entries_;  // GUARDED_BY(mu_): by transfer row
  uint64_t uses_ = 0;                 // GUARDED_BY(mu_)
};

}  // namespace zuvi::relay
