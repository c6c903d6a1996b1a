#include "internal/observability/meter.h"

#include <algorithm>

#include "internal/observability/otlp/otlp.pb.h"

namespace zuvi::observability {

namespace {

void SetAttributes(google::protobuf::RepeatedPtrField<otlp::KeyValue>* out,
                   const Attributes& attrs) {
  for (const auto& [k, v] : attrs) {
    otlp::KeyValue* kv = out->Add();
    kv->set_key(k);
    kv->mutable_value()->set_string_value(v);
  }
}

}  // namespace

size_t Meter::Add(std::string name, std::string unit, Kind kind, std::vector<double> bounds) {
  instruments_.push_back(Instrument{std::move(name), std::move(unit), kind, std::move(bounds), {}});
  return instruments_.size() - 1;
}

Meter::Point& Meter::PointOf(Instrument& inst, Attributes attrs) {
  std::sort(attrs.begin(), attrs.end());
  auto it = inst.points.find(attrs);
  if (it != inst.points.end()) return it->second;
  if (inst.points.size() >= kCardinalityLimit - 1) {
    attrs = {{"otel.metric.overflow", "true"}};
  }
  Point& p = inst.points[std::move(attrs)];
  if (inst.kind == Kind::kHistogram && p.buckets.empty()) p.buckets.assign(inst.bounds.size() + 1, 0);
  return p;
}

void Meter::Count(size_t instrument, Attributes attrs, int64_t value) {
  if (instrument >= instruments_.size() || value < 0) return;
  PointOf(instruments_[instrument], std::move(attrs)).int_sum += value;
}

void Meter::CountFloat(size_t instrument, Attributes attrs, double value) {
  if (instrument >= instruments_.size() || !(value >= 0)) return;
  PointOf(instruments_[instrument], std::move(attrs)).sum += value;
}

void Meter::Record(size_t instrument, Attributes attrs, double value) {
  if (instrument >= instruments_.size() || value != value) return;
  Instrument& inst = instruments_[instrument];
  Point& p = PointOf(inst, std::move(attrs));
  size_t bucket = std::lower_bound(inst.bounds.begin(), inst.bounds.end(), value) -
                  inst.bounds.begin();
  p.buckets[bucket] += 1;
  p.min = p.count == 0 ? value : std::min(p.min, value);
  p.max = p.count == 0 ? value : std::max(p.max, value);
  p.count += 1;
  p.sum += value;
}

double Meter::Value(size_t instrument, const Attributes& attrs) const {
  if (instrument >= instruments_.size()) return 0;
  Attributes key = attrs;
  std::sort(key.begin(), key.end());
  const Instrument& inst = instruments_[instrument];
  auto it = inst.points.find(key);
  if (it == inst.points.end()) return 0;
  return inst.kind == Kind::kIntCounter ? static_cast<double>(it->second.int_sum) : it->second.sum;
}

std::string Meter::Collect(const Attributes& resource, int64_t now_nanos) {
  otlp::ExportMetricsServiceRequest req;
  otlp::ResourceMetrics* rm = req.add_resource_metrics();
  SetAttributes(rm->mutable_resource()->mutable_attributes(), resource);
  otlp::ScopeMetrics* sm = rm->add_scope_metrics();
  sm->mutable_scope()->set_name("zuvi.observability");
  sm->mutable_scope()->set_version("1");
  const auto temporality = delta_ ? otlp::AGGREGATION_TEMPORALITY_DELTA
                                  : otlp::AGGREGATION_TEMPORALITY_CUMULATIVE;
  const auto start = static_cast<uint64_t>(start_nanos_);
  const auto now = static_cast<uint64_t>(now_nanos);
  for (Instrument& inst : instruments_) {
    if (inst.points.empty()) continue;
    otlp::Metric* m = sm->add_metrics();
    m->set_name(inst.name);
    m->set_unit(inst.unit);
    if (inst.kind == Kind::kHistogram) {
      otlp::Histogram* h = m->mutable_histogram();
      h->set_aggregation_temporality(temporality);
      for (const auto& [attrs, p] : inst.points) {
        otlp::HistogramDataPoint* dp = h->add_data_points();
        SetAttributes(dp->mutable_attributes(), attrs);
        dp->set_start_time_unix_nano(start);
        dp->set_time_unix_nano(now);
        dp->set_count(p.count);
        dp->set_sum(p.sum);
        for (uint64_t b : p.buckets) dp->add_bucket_counts(b);
        for (double b : inst.bounds) dp->add_explicit_bounds(b);
        if (p.count > 0) {
          dp->set_min(p.min);
          dp->set_max(p.max);
        }
      }
    } else {
      otlp::Sum* s = m->mutable_sum();
      s->set_aggregation_temporality(temporality);
      s->set_is_monotonic(true);
      for (const auto& [attrs, p] : inst.points) {
        otlp::NumberDataPoint* dp = s->add_data_points();
        SetAttributes(dp->mutable_attributes(), attrs);
        dp->set_start_time_unix_nano(start);
        dp->set_time_unix_nano(now);
        if (inst.kind == Kind::kIntCounter) {
          dp->set_as_int(p.int_sum);
        } else {
          dp->set_as_double(p.sum);
        }
      }
    }
  }
  if (delta_) {
    for (Instrument& inst : instruments_) inst.points.clear();
    start_nanos_ = now_nanos;
  }
  std::string out;
  req.SerializeToString(&out);
  return out;
}

}  // namespace zuvi::observability
