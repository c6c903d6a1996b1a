// What a relay is opened with: its origins, its caps and quotas, its clock.
//
// Thread safety: a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "internal/relayserver/shared_store.h"

namespace zuvi::relay {

struct Settings {
  std::string origin;          // canonical control origin, what owner signatures cover
  std::string storage_origin;  // scheme://host:port of the storage listener
  std::filesystem::path data_dir;
  int64_t inline_max_bytes = 65536;
  int64_t direct_max_bytes = 2097168;
  // The relay's own cap: the largest legal transfer, 4 GiB of plaintext sealed in 4096 chunks.
  int64_t max_transfer_bytes = (int64_t{4} << 30) + 4096 * 16;
  // What the mailboxes one access key opened may keep on disk together, and how many it may open.
  int64_t key_quota_bytes = int64_t{8} << 30;
  int64_t max_mailboxes_per_key = 16;
  // The event streams one access key may hold open at once: one per mailbox, and as many again
  // for streams whose subscriber went away unnoticed while it opened a new one.
  int64_t max_streams_per_key = 32;
  // Stored events an event stream reads at a time.
  int64_t stream_page_events = 256;
  int64_t grant_lifetime_ms = 15 * 60 * 1000;
  // A transfer whose bytes move (a chunk put, committed or read) lives at least moving_life_ms past
  // the move, past the expiry its sender set, within max_transfer_age_ms of its creation
  // (KeepTransferAlive): a large one on a slow link arrives, and its receiver's download is not
  // cut by the expiry.
  int64_t transfer_moving_life_ms = 10 * 60 * 1000;
  int64_t max_transfer_age_ms = 6 * 60 * 60 * 1000;
  // The listing answer is cut (oldest first) before it passes this, under the client's 8 MiB read.
  size_t max_listing_bytes = 8388608 - 4096;
  base::Clock* clock = nullptr;  // default: the system clock

  // What a request's store call may take before it is answered 503 (how many run at once is the
  // store's own: Store::Lanes).
  StoreShare store_share;
};

}  // namespace zuvi::relay
