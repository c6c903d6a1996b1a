#include "platform/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace zuvi::platform {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel waits on the word's own four bytes");

uint32_t* Address(const std::atomic<uint32_t>& word) {
  // The kernel only compares and queues on the address; it never writes through it.
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

}  // namespace

void WaitWord(const std::atomic<uint32_t>& word, uint32_t expected) {
  // EAGAIN (the word changed first) and EINTR both mean: look again.
  (void)::syscall(SYS_futex, Address(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void WakeWord(const std::atomic<uint32_t>& word, int count) {
  (void)::syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, count < 1 ? INT_MAX : count,
                  nullptr, nullptr, 0);
}

}  // namespace zuvi::platform
