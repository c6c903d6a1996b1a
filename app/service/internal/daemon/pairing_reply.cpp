#include "app/service/internal/daemon/pairing_reply.h"

#include <memory>

#include "app/service/internal/daemon/records.h"
#include "app/service/internal/daemon/reply.h"
#include "base/random.h"
#include "engine/core/error.h"
#include "engine/submit/operations.h"

namespace zuvi::daemon {
namespace {

// The result of a pairing that succeeded: the device as the status lists it (its fingerprint
// belongs to the result, not to the peer part).
httpd::Response Succeeded(Service& svc, const base::Context& ctx, const engine::Operation& op) {
  if (!op.pairing) {
    return ErrorReply(engine::NewErr(engine::codes::kInternal, "the pairing reported no device"));
  }
  api::PairResult out;
  out.awaiting_approval = op.pairing->awaiting_remote_approval;
  out.fingerprint = op.pairing->fingerprint;
  base::Result<engine::Device> device = svc.engine().GetDevice(ctx, op.pairing->peer_id);
  if (device) {
    base::Result<api::PeerStatus> peer = ToPeerStatus(*device);
    if (!peer) return ErrorReply(peer.error());
    out.peer = std::move(*peer);
    out.peer.fingerprint.clear();
  } else {
    // The device may be gone again already (unpaired meanwhile): the result still names it.
    out.peer.id = op.pairing->peer_id;
  }
  return JsonReply(out);
}

}  // namespace

httpd::Response PairingReply(Service& svc, const base::Context& ctx,
                             const StartPairingFunc& start) {
  auto [wait_ctx, cancel] = base::WithTimeout(ctx, kPairingReplyWaitMs);
  // Subscribed before the start, so no change of the operation is missed.
  base::Result<std::shared_ptr<engine::Subscription>> first = svc.engine().SubscribeEvents(ctx);
  if (!first) return ErrorReply(first.error());
  std::shared_ptr<engine::Subscription> sub = std::move(*first);
  struct Closer {
    std::shared_ptr<engine::Subscription>& sub;
    const base::CancelFunc& cancel;
    ~Closer() {
      if (sub) sub->Close();
      cancel();
    }
  } closer{sub, cancel};
  base::Result<std::string> op_id = start(ctx, base::RandomHex(16));
  if (!op_id) return ErrorReply(op_id.error());
  for (;;) {
    base::Result<engine::Operation> op = svc.engine().GetOperation(ctx, *op_id);
    if (!op) return ErrorReply(op.error());
    if (op->Done()) {
      if (op->phase == engine::operation_phases::kSucceeded) return Succeeded(svc, ctx, *op);
      if (op->error) return ErrorReply(engine::ToStatus(*op->error));
      return ErrorReply(engine::NewErr(engine::codes::kInternal, "the pairing failed"));
    }
    base::Result<engine::EventPtr> ev = sub->Next(wait_ctx);
    if (ev) continue;
    if (wait_ctx.Done()) {
      if (ctx.Done()) return ErrorReply(ctx.Err().error());
      return httpd::ErrorResponse(504, "the pairing did not finish in time", "timeout");
    }
    // Events were lost (or the stream ended): look again on a new subscription.
    sub->Close();
    sub.reset();
    base::Result<std::shared_ptr<engine::Subscription>> again = svc.engine().SubscribeEvents(ctx);
    if (!again) return ErrorReply(again.error());
    sub = std::move(*again);
  }
}

}  // namespace zuvi::daemon
