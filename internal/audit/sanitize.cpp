// Encoding of step metadata: every field passes its own rule before the record is written.
#include "base/json.h"
#include "internal/audit/records.h"
#include "internal/audit/vocab.h"

namespace zuvi::audit {

std::pair<std::string, bool> StepMeta::Encode(int64_t max_bytes) const {
  const int64_t limit = max_bytes <= 0 ? 2048 : max_bytes;
  StepMeta m;
  m.ProcessorStage = SanitizeEnum(ProcessorStage, {"guard", "annotate", "enricher"});
  m.Persist = Persist;
  m.Sync = Sync;
  m.ExpireSeconds = ExpireSeconds;
  m.OnErrorPolicy = SanitizeEnum(OnErrorPolicy, {"continue", "block_sync"});
  m.Deduplicated = Deduplicated;
  m.TargetID = SanitizeToken(TargetID, kIDBytes);
  m.TargetKind = SanitizeEnum(TargetKind, {"device", "channel", "repository", "provider"});
  m.BackendID = SanitizeToken(BackendID, kIDBytes);
  m.BindingID = SanitizeToken(BindingID, kIDBytes);
  m.Route = SanitizeEnum(Route, {"p2p", "relay", "channel", "lan_direct"});
  m.TransportPath = SanitizeEnum(TransportPath, {"direct", "derp", "peer_relay", "unknown"});
  m.RouteOutcome = SanitizeToken(RouteOutcome, kWordBytes);
  m.ReceiptStage = SanitizeToken(ReceiptStage, kWordBytes);
  m.Disposition = SanitizeToken(Disposition, kWordBytes);
  m.Trigger = SanitizeEnum(Trigger, {"auto", "explicit", "retry", "restore", "history_send"});
  m.Replayed = Replayed;
  m.ActionKey = SafeActionKey(ActionKey);
  m.ExternalEffect = SanitizeEnum(ExternalEffect, {"none", "confirmed", "unknown"});
  m.ChildTraceID = SanitizeToken(ChildTraceID, kIDBytes);
  m.ParentTraceID = SanitizeToken(ParentTraceID, kIDBytes);
  m.OSMarker = NormalizeOSMarker(OSMarker);
  m.SourceAppID = audit::SourceAppID(SourceAppID);
  m.ContentType = NormalizeContentType(ContentType);
  m.SizeBytes = SizeBytes;
  m.ItemCount = ItemCount;
  m.TargetCount = TargetCount;
  m.ConfirmedCount = ConfirmedCount;
  m.RelayStoredCount = RelayStoredCount;
  m.FailedCount = FailedCount;
  m.RemovedCount = RemovedCount;
  m.ReceiveTransfer = Sanitized(ReceiveTransfer);
  base::Result<std::string> text = base::json::Marshal(m);
  if (!text || static_cast<int64_t>(text->size()) > limit) return {"{}", true};
  return {std::move(*text), false};
}

}  // namespace zuvi::audit
