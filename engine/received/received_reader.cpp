#include "engine/received/received_reader.h"

#include <span>
#include <string>

#include "engine/observe/apply.h"

namespace zuvi::engine {

bool ReceivedReader::AutoApplySupersededLocked(const HeldReceipt& item, int64_t now_ms) {
  const ReceivedContent& rc = item.received;
  if (rc.peer_id.empty() || rc.send_seq == 0) return false;
  if (rc.send_seq < nb_.LastAutoAppliedSeqLocked(rc.peer_id)) return true;
  for (const std::shared_ptr<HeldReceipt>& other : held_.HeldLocked()) {
    const ReceivedContent& o = other->received;
    if (other.get() == &item || o.peer_id != rc.peer_id || o.send_seq <= rc.send_seq ||
        o.apply_state != apply_states::kAvailable || now_ms >= o.expires_at_ms) {
      continue;
    }
    if (other->c && nb_.AppliableLocked(*other->c, other->backend)) return true;
  }
  return false;
}

std::vector<ReceivedContent> ReceivedReader::ListLocked(int64_t now_ms) {
  const std::span<const std::shared_ptr<HeldReceipt>> held = held_.HeldLocked();
  std::vector<ReceivedContent> out;
  out.reserve(held.size());
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    const HeldReceipt& item = **it;
    if (!item.locked && now_ms >= item.received.expires_at_ms) continue;
    ReceivedContent& rc = out.emplace_back(item.received);
    rc.auto_apply_superseded = AutoApplySupersededLocked(item, now_ms);
  }
  return out;
}

std::shared_ptr<HeldReceipt> ReceivedReader::FindLocked(std::string_view receipt_id,
                                                        int64_t now_ms) {
  const std::span<const std::shared_ptr<HeldReceipt>> held = held_.HeldLocked();
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    const ReceivedContent& rc = (*it)->received;
    if (rc.receipt_id == receipt_id && now_ms < rc.expires_at_ms) return *it;
  }
  return nullptr;
}

bool ReceivedReader::ImageFileBackendReadyLocked() {
  for (const std::string& backend : held_.ImageFileBackendsLocked()) {
    if (nb_.AllowsImagesLocked(backend)) return true;
  }
  return false;
}

}  // namespace zuvi::engine
