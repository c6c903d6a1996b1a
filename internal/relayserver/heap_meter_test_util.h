// Measures what the heap gives the calling thread while a meter runs: the most bytes it held at
// once beyond what it held when the meter started. Sanitized builds count through the sanitizer's
// allocator hooks (C and C++ allocations alike); other builds through the test program's own
// operator new and delete (C++ allocations only).
//
//   HeapMeter meter;
//   Work();
//   EXPECT_LT(meter.peak(), 1 << 20);
//
// Thread safety: a meter counts its own thread's allocations and frees; one at a time per thread.
#pragma once

#include <cstdint>

namespace zuvi::relay::testing {

class HeapMeter {
 public:
  HeapMeter();
  ~HeapMeter();
  HeapMeter(const HeapMeter&) = delete;
  HeapMeter& operator=(const HeapMeter&) = delete;

  int64_t peak() const { return peak_; }

  // Called by the counting allocator.
  void Took(int64_t bytes) {
    live_ += bytes;
    if (live_ > peak_) peak_ = live_;
  }
  void Gave(int64_t bytes) { live_ -= bytes; }

 private:
  HeapMeter* outer_;
  int64_t live_ = 0;
  int64_t peak_ = 0;
};

// What the heap of the whole process holds now, every thread's allocations: the sanitizer's count
// in sanitized builds, the C library's otherwise.
int64_t HeapInUse();

}  // namespace zuvi::relay::testing
