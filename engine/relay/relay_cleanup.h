// The clean-up of a received transfer's copy at the relay: acknowledged once its item committed,
// deleted as its owner once it was discarded or found unusable, so that the relay lets go of its
// bytes and of the quota they take. A refusal of the moment (the relay unavailable, too slow to
// answer or busy) is tried again after a growing delay (backoff.h), never sooner than the relay's
// Retry-After, until the relay takes it, the transfer is gone (404 counts as done), it expires, or
// the coordinator stops; any other refusal ends it, logged. One clean-up of a transfer runs at a
// time: asking again while it runs adds nothing.
//
// A clean-up cut short by a stop or a restart is made again without state of its own: the
// outcome stays in the store (the receive de-duplication record), and the first listing that
// meets the transfer still at the relay cleans it up again (receive.h).
//
// Thread safety: Clean may be called from any thread; the attempts run on the coordinator's task
// group (Mailboxes), which its stop joins.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "engine/relay/coordinator_env.h"
#include "engine/relay/mailboxes.h"
#include "internal/relayclient/client.h"

namespace zuvi::engine::relay {

enum class CleanupKind : uint8_t { kAck, kOwnerDelete };

class RelayCleanups {
 public:
  RelayCleanups(const CoordinatorEnv& env, Mailboxes& mailboxes);

  // Starts the clean-up of transfer_id in client's mailbox, which lives until expires_ms (Unix
  // ms); nothing while the coordinator is inactive or one for the transfer runs.
  void Clean(std::shared_ptr<relayclient::Client> client, std::string mailbox,
             std::string transfer_id, CleanupKind kind, int64_t expires_ms);

 private:
  void Run(const base::Context& run, relayclient::Client& client, const std::string& mailbox,
           const std::string& transfer_id, CleanupKind kind, int64_t expires_ms);

  const CoordinatorEnv& env_;
  Mailboxes& mailboxes_;
  std::mutex mu_;
  std::set<std::string> running_;  // origin " " mailbox " " transfer; guarded by mu_
};

}  // namespace zuvi::engine::relay
