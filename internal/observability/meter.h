// A small metric aggregator of our own for the metrics generation: integer and floating-point
// counters and explicit-bucket histograms, keyed by string attribute sets, collected into one
// OTLP ExportMetricsServiceRequest with cumulative or delta temporality.
//
// Each instrument keeps at most kCardinalityLimit attribute sets; measurements of further sets
// are aggregated into one overflow set carrying only "otel.metric.overflow" = "true". No
// exemplars are kept.
//
// Thread safety: none; a Meter belongs to its generation's task.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/observability/private_transport.h"

namespace zuvi::observability {

inline constexpr size_t kCardinalityLimit = 1024;

class Meter {
 public:
  enum class Kind { kIntCounter, kFloatCounter, kHistogram };

  // delta: every collection reports only what was measured since the previous one.
  Meter(bool delta, int64_t start_nanos) : delta_(delta), start_nanos_(start_nanos) {}

  // Registers an instrument and returns its index.
  size_t Add(std::string name, std::string unit, Kind kind, std::vector<double> bounds = {});

  // Counters: adds value (an integer counter ignores a negative one).
  void Count(size_t instrument, Attributes attrs, int64_t value);
  void CountFloat(size_t instrument, Attributes attrs, double value);
  // Histograms: one measurement. A value falls in the first bucket whose bound is >= the value.
  void Record(size_t instrument, Attributes attrs, double value);

  // The serialized request of everything measured, under the given resource and the scope
  // "zuvi.observability" version "1"; instruments without points are left out. With delta,
  // the points are cleared afterwards.
  std::string Collect(const Attributes& resource, int64_t now_nanos);

  // The current integer or floating-point sum of one attribute set (tests and diagnostics).
  double Value(size_t instrument, const Attributes& attrs) const;

 private:
  struct Point {
    int64_t int_sum = 0;
    double sum = 0;
    uint64_t count = 0;
    double min = 0;
    double max = 0;
    std::vector<uint64_t> buckets;
  };
  struct Instrument {
    std::string name;
    std::string unit;
    Kind kind;
    std::vector<double> bounds;
    std::map<Attributes, Point> points;
  };
  Point& PointOf(Instrument& inst, Attributes attrs);

  bool delta_;
  int64_t start_nanos_;
  std::vector<Instrument> instruments_;
};

}  // namespace zuvi::observability
