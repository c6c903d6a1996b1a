#include "engine/relay/relay_cleanup.h"

#include <tuple>
#include <utility>

#include "engine/relay/backoff.h"
#include "internal/relayclient/error.h"

namespace zuvi::engine::relay {

namespace {

// A refusal that may well not be given again a moment later.
bool Passing(const base::Error& err) {
  const relayclient::Error* re = relayclient::AsRelayError(err);
  return re != nullptr && (re->code == "unavailable" || re->code == "resource_exhausted");
}

}  // namespace

RelayCleanups::RelayCleanups(const CoordinatorEnv& env, Mailboxes& mailboxes)
    : env_(env), mailboxes_(mailboxes) {}

void RelayCleanups::Clean(std::shared_ptr<relayclient::Client> client, std::string mailbox,
                          std::string transfer_id, CleanupKind kind, int64_t expires_ms) {
  if (!client) return;
  std::string key = client->Origin() + " " + mailbox + " " + transfer_id;
  {
    std::lock_guard lock(mu_);
    if (!running_.insert(key).second) return;
  }
  const bool started = mailboxes_.GoWhileActive(
      [this, client, mailbox, transfer_id, kind, expires_ms, key](const base::Context& run) {
        Run(run, *client, mailbox, transfer_id, kind, expires_ms);
        std::lock_guard lock(mu_);
        running_.erase(key);
      });
  if (!started) {
    std::lock_guard lock(mu_);
    running_.erase(key);
  }
}

void RelayCleanups::Run(const base::Context& run, relayclient::Client& client,
                        const std::string& mailbox, const std::string& transfer_id,
                        CleanupKind kind, int64_t expires_ms) {
  // Each attempt takes as long as the client's limits let it (no fixed time): on a slow link the
  // answer can take seconds to come back.
  auto [ctx, cancel] = base::WithDeadline(run, expires_ms);
  RetryDelay delay;
  for (;;) {
    const base::Status st =
        kind == CleanupKind::kAck
            ? client.AckTransfer(ctx, env_.signer.get(), mailbox, transfer_id)
            : client.DeleteTransferAsOwner(ctx, env_.signer.get(), mailbox, transfer_id);
    if (st) break;
    if (ctx.Done()) break;
    const bool again = Passing(st.error());
    env_.LogStep(ctx, "transfer_cleanup", again ? "failed" : "rejected", &st.error());
    if (!again) break;
    const relayclient::Error* re = relayclient::AsRelayError(st.error());
    if (!ctx.SleepFor(delay.Next(re->retry_after_ms))) break;
  }
  cancel();
}

}  // namespace zuvi::engine::relay
