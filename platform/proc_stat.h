// Process accounting read from /proc, the boot clock and the allocator's heap statistics, and
// giving the allocator's free memory back.
//
// Each reading is independent and keeps no state. A process that has exited or cannot be read
// gives readings whose ok flags are false.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuvi::platform {

struct ProcessCounters {
  bool cpu_ok = false;
  double cpu_seconds = 0;  // user plus system time since the process started
  bool private_ok = false;
  uint64_t private_bytes = 0;  // resident pages not shared with another process
  bool resident_ok = false;
  uint64_t resident_bytes = 0;  // the whole resident set
  bool switches_ok = false;
  uint64_t context_switches = 0;  // voluntary plus involuntary
};

// The counters of process pid; 0 or less reads the calling process itself.
ProcessCounters ReadProcessCounters(int pid);

// Nanoseconds since the system booted, counting time spent suspended (CLOCK_BOOTTIME); 0 when the
// clock cannot be read.
int64_t BootElapsedNanos();

// Nanoseconds of the monotonic clock (not counting suspension).
int64_t MonotonicNanos();

// Bytes the allocator holds for this process's heap: in use plus held but free (mallinfo2).
uint64_t OwnHeapBytes();

// Hands the memory the allocator holds free back to the system (malloc_trim): after a burst of
// large allocations, the pages they freed would otherwise stay resident in the heap for good.
void ReturnFreeHeap();

// Makes the allocator map each block of at least bytes on its own, so that freeing it gives its
// memory back at once (M_MMAP_THRESHOLD). Without it, the allocator raises that bound to 32 MiB
// after large frees, and a thread's heap keeps the top it grew to for a large block resident for
// good, out of ReturnFreeHeap's reach. For the whole process.
void ReturnLargeBlocksOnFree(size_t bytes);

// Caps the allocator's heaps at n (M_ARENA_MAX). Without it, the allocator gives threads heaps of
// their own, up to eight a core, and each keeps what its threads freed resident for them alone: a
// process of hundreds of threads holds many times what it uses. For the whole process.
void LimitHeapArenas(int n);

}  // namespace zuvi::platform
