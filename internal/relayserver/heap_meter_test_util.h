// Measures what the heap gives the calling thread while a meter runs: the most bytes it held at
// once beyond what it held when the meter started. Sanitized builds count through the sanitizer's
// allocator hooks (C and C++ allocations alike); other builds through the test program's own
// operator new and delete (C++ allocations only).
//
//   HeapMeter meter;
//   Work();
//   EXPECT_LT(meter.peak(), 1 << 20);
//
// HeapBytesInUse is what every thread of the program holds from the heap at once, for a figure of
// a whole server (counted the same way).
//
// Thread safety: a meter counts its own thread's allocations and frees; one at a time per thread.
// HeapBytesInUse from any thread.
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

int64_t HeapBytesInUse();

}  // namespace zuvi::relay::testing
