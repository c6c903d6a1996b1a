#include "engine/received_items.h"

#include "engine/backend_switches.h"
#include "engine/content/content_store.h"
#include "engine/core.h"
#include "engine/observe/apply.h"

namespace zuvi::engine {
namespace {

class NullReceivedItems final : public ReceivedItems {
 public:
  std::span<const std::shared_ptr<HeldReceipt>> HeldLocked() override { return {}; }
  void RescheduleLocked() override {}
  bool EvictOldest(bool) override { return false; }
  std::vector<std::string> ImageFileBackendsLocked() override { return {}; }
  void StopTimerLocked() override {}
  std::vector<std::shared_ptr<ContentObj>> TakeAllLocked() override { return {}; }
};

// Whether the item's content can be applied under its backend's current policy.
// REQUIRES: core.mu() held.
bool AppliableUnderPolicyLocked(const Core& core, const HeldReceipt& item) {
  if (!item.c) return false;
  const BackendSwitches sw = PolicyOfLocked(core, item.backend);
  return Appliable(*item.c, core.host_caps->Locked(), sw.text, sw.images, sw.files);
}

}  // namespace

std::unique_ptr<ReceivedItems> NewNullReceivedItems() {
  return std::make_unique<NullReceivedItems>();
}

bool AutoApplySupersededLocked(const Core& core, const HeldReceipt& item, int64_t now_ms) {
  const ReceivedContent& rc = item.received;
  if (rc.peer_id.empty() || rc.send_seq == 0) return false;
  if (rc.send_seq < core.auto_applied->LastLocked(rc.peer_id)) return true;
  for (const std::shared_ptr<HeldReceipt>& other : core.nb.received->HeldLocked()) {
    const ReceivedContent& o = other->received;
    if (other.get() == &item || o.peer_id != rc.peer_id || o.send_seq <= rc.send_seq ||
        o.apply_state != apply_states::kAvailable || now_ms >= o.expires_at_ms) {
      continue;
    }
    if (AppliableUnderPolicyLocked(core, *other)) return true;
  }
  return false;
}

std::vector<ReceivedContent> ReceivedLocked(const Core& core, int64_t now_ms) {
  const std::span<const std::shared_ptr<HeldReceipt>> held = core.nb.received->HeldLocked();
  std::vector<ReceivedContent> out;
  out.reserve(held.size());
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    const HeldReceipt& item = **it;
    if (!item.locked && now_ms >= item.received.expires_at_ms) continue;
    ReceivedContent& rc = out.emplace_back(item.received);
    rc.auto_apply_superseded = AutoApplySupersededLocked(core, item, now_ms);
  }
  return out;
}

std::shared_ptr<HeldReceipt> FindHeldLocked(const Core& core, std::string_view receipt_id,
                                            int64_t now_ms) {
  const std::span<const std::shared_ptr<HeldReceipt>> held = core.nb.received->HeldLocked();
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    const ReceivedContent& rc = (*it)->received;
    if (rc.receipt_id == receipt_id && now_ms < rc.expires_at_ms) return *it;
  }
  return nullptr;
}

bool ImageFileBackendReadyLocked(const Core& core) {
  for (const std::string& backend : core.nb.received->ImageFileBackendsLocked()) {
    if (PolicyOfLocked(core, backend).images) return true;
  }
  return false;
}

}  // namespace zuvi::engine
