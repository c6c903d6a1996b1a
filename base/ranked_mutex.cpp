#include "base/ranked_mutex.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zuvi::base::lock_order {
namespace {

struct Held {
  int rank;
  const char* name;
  const void* mu;
};

// The locks the calling thread holds, in the order taken.
std::vector<Held>& HeldByThisThread() {
  thread_local std::vector<Held> held;
  return held;
}

}  // namespace

void CheckAcquire(int rank, const char* name, const void* mu) {
  for (const Held& h : HeldByThisThread()) {
    if (h.rank < rank) continue;
    if (h.mu == mu) {
      std::fprintf(stderr, "lock order violation: taking \"%s\" (rank %d) again while holding it\n",
                   name, rank);
    } else {
      std::fprintf(stderr,
                   "lock order violation: taking \"%s\" (rank %d) while holding \"%s\" (rank "
                   "%d); locks must be taken in increasing rank\n",
                   name, rank, h.name, h.rank);
    }
    std::fflush(stderr);
    std::abort();
  }
}

void NoteAcquired(int rank, const char* name, const void* mu) {
  HeldByThisThread().push_back({rank, name, mu});
}

void NoteReleased(const void* mu) {
  std::vector<Held>& held = HeldByThisThread();
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->mu == mu) {
      held.erase(std::next(it).base());
      return;
    }
  }
}

}  // namespace zuvi::base::lock_order
