// The engine's reading of the held received items: the list a client sees, the item an apply
// takes, whether an automatic apply is beaten by a newer send, and whether a sync backend wants
// pictures of copied image files.
//
// Thread safety: every method REQUIRES the engine lock `mu` held (the holder's list and the
// neighbours' policy reads are guarded by it); ReceivedReader has no lock of its own and takes
// none.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/received/received_gate.h"
#include "engine/received/received_items.h"

namespace zuvi::engine {

class ReceivedReader {
 public:
  // held and nb must outlive the reader.
  ReceivedReader(ReceivedItems& held, ReceivedNeighbours& nb) : held_(held), nb_(nb) {}

  // Whether an automatic apply of item is beaten by a newer send from the same peer device: its
  // send sequence is below the peer's last automatically applied one, or another held item from
  // that peer with a higher sequence is available, unexpired and appliable under its own
  // backend's policy. Items without a peer or a send sequence never are.
  bool AutoApplySupersededLocked(const HeldReceipt& item, int64_t now_ms);
  // The held items a client sees at now_ms, newest first: those locked for an apply or not yet
  // expired, each with its superseded flag. Every record is the caller's own copy.
  std::vector<ReceivedContent> ListLocked(int64_t now_ms);
  // The last held item with this receipt ID whose expiry lies after now_ms, or null. Valid while
  // mu stays held.
  std::shared_ptr<HeldReceipt> FindLocked(std::string_view receipt_id, int64_t now_ms);
  // Whether some sync backend is ready to take a picture of a single copied image file: one the
  // holder names whose policy allows images.
  bool ImageFileBackendReadyLocked();

 private:
  ReceivedItems& held_;
  ReceivedNeighbours& nb_;
};

}  // namespace zuvi::engine
