#include "engine/relay/relay_create.h"

#include "engine/relay/backoff.h"
#include "internal/relayclient/error.h"

namespace zuvi::engine::relay {

base::Result<relayclient::CreateTransferResponse> CreateRelayTransfer(relayclient::Client& client,
                                                                      const base::Context& ctx,
                                                                      RelayOutageWait& outage,
                                                                      const CreateCall& call) {
  const relaycrypto::Envelope& env = *call.envelope;
  base::Result<relayclient::CreateTransferResponse> r = [&] {
    switch (call.kind) {
      case CreateKind::kReserved:
        return client.CreateReservedTransfer(ctx, call.mailbox, call.token, env, call.prep);
      case CreateKind::kInline:
        return client.CreateTransferInline(ctx, call.mailbox, call.token, env, call.chunk,
                                           call.prep);
      case CreateKind::kDirect:
        return client.CreateTransferDirect(ctx, call.mailbox, call.token, env, call.chunk,
                                           call.prep);
      case CreateKind::kPresigned:
        break;
    }
    return client.CreateTransfer(ctx, call.mailbox, call.token, env, call.prep);
  }();
  bool asked_again = false;
  bool conflict_seen = false;
  int stale_caps = 0;
  RetryDelay stale_wait(kStaleCapFirstWaitMs, kStaleCapMostWaitMs);
  const bool receiver_takes_it =
      call.receiver_cap > 0 && env.total_ciphertext_bytes <= call.receiver_cap;
  while (!r) {
    const int status = relayclient::StatusOf(r.error());
    const bool conflict = asked_again && status == 409;
    if (conflict) {
      if (conflict_seen || !outage.Pause()) return r;
      conflict_seen = true;
    } else if (status == 413 && receiver_takes_it) {
      if (++stale_caps > kStaleCapRetries || !outage.Pause(stale_wait.Next())) return r;
    } else if (!outage.Wait(r.error())) {
      return r;
    }
    r = client.CreateTransferAgain(ctx, call.mailbox, call.token, env,
                                   call.kind == CreateKind::kReserved, call.prep);
    asked_again = true;
  }
  return r;
}

}  // namespace zuvi::engine::relay
