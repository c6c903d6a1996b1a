#include "engine/relay/relay_create.h"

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
  while (!r) {
    const bool conflict = asked_again && relayclient::StatusOf(r.error()) == 409;
    if (conflict) {
      if (conflict_seen || !outage.Pause()) return r;
      conflict_seen = true;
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
