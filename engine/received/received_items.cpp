// The null holder of received items.
#include "engine/received/received_items.h"

#include "engine/content/content_store.h"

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

}  // namespace

std::unique_ptr<ReceivedItems> NewNullReceivedItems() {
  return std::make_unique<NullReceivedItems>();
}

}  // namespace zuvi::engine
