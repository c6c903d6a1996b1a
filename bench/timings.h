// Percentiles of a benchmark's timings in milliseconds, and how the benchmarks print them.
//
// Thread safety: a plain value; one thread at a time.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace zuvi::bench {

// Percentiles of a set of timings in milliseconds.
struct Timings {
  std::vector<double> ms;
  void Add(double v) { ms.push_back(v); }
  double Pct(double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[static_cast<size_t>(p * static_cast<double>(ms.size() - 1))];
  }
  // "p50 … p95 … max …" of what was added, under name.
  void Print(std::string_view name) {
    if (ms.empty()) {
      fmt::print("{:<52} no samples\n", name);
      return;
    }
    fmt::print("{:<52} p50 {:8.2f} ms   p95 {:8.2f} ms   max {:8.2f} ms   (n={})\n", name, Pct(0.5),
               Pct(0.95), Pct(1.0), ms.size());
  }
};

}  // namespace zuvi::bench
