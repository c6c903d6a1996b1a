// Whether new history items are being lost because the disk is full: set when a write of one ran
// out of space, cleared as soon as one is kept again; and what to tell the user meanwhile.
//
// Thread safety: any thread, with any lock held (one atomic flag).
#pragma once

#include <atomic>
#include <string>
#include <utility>

namespace zuvi::engine {

class DiskFullState {
 public:
  // dir: where the history lives, named in the text.
  explicit DiskFullState(std::string dir) : dir_(std::move(dir)) {}

  // An item was lost for lack of space; true when items were kept until now.
  bool Lost() { return !full_.exchange(true); }
  // An item was kept.
  void Kept() { full_.store(false); }
  // Empty while items are kept; otherwise that new copies are not kept, and why.
  std::string Text() const;

 private:
  const std::string dir_;
  std::atomic<bool> full_{false};
};

}  // namespace zuvi::engine
