// What follows one relay mailbox of this device: the loop that registers the trusted peers'
// sender tokens, subscribes to the mailbox's event stream and subscribes again with its back-off,
// and the scan beside it that lists the mailbox on a trigger word or after a failed listing. What
// either learns goes to the receiver: a transfer to admit, a chunk a running assembly may fetch.
//
// Thread safety: RunLoop runs on a thread of the coordinator's task group, one per mailbox, and
// returns once the mailbox's context has ended and its scan thread is joined; it takes the
// coordinator's lock only through the mailboxes and the receiver. The coordinator owns the loop,
// which keeps references to the coordinator's record, its mailboxes, its receiver and its fleet
// for as long as it lives.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/relay/coordinator_env.h"
#include "engine/relay/fleet.h"
#include "engine/relay/mailboxes.h"
#include "engine/relay/receive.h"
#include "internal/relayclient/client.h"

namespace zuvi::engine::relay {

class MailboxLoop {
 public:
  MailboxLoop(const CoordinatorEnv& env, Mailboxes& mailboxes, Receiver& receiver, Fleet& fleet);

  // Follows mb until its context ends (runLoop).
  void RunLoop(std::shared_ptr<Mailbox> mb);

 private:
  void RunScan(const base::Context& ctx, std::shared_ptr<Mailbox> mb, bool first_failed);
  void EnsureRegisteredTokens(const base::Context& ctx, const Mailbox& mb);
  base::Status PollPending(const base::Context& ctx, const Mailbox& mb, std::string_view trigger);
  void HandleEvent(const base::Context& ctx, const Mailbox& mb, const relayclient::SSEEvent& ev);

  const CoordinatorEnv& env_;
  Mailboxes& mailboxes_;
  Receiver& receiver_;
  Fleet& fleet_;
};

}  // namespace zuvi::engine::relay
