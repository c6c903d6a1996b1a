// The persisted plugin report: frames from the stored samples, buckets, rows and totals.
#include "engine/audit/perf_history_build.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/audit/perf_background.h"
#include "engine/audit/perf_history.h"
#include "engine/audit/perf_units.h"
#include "engine/core/error.h"

namespace zuvi::engine::audittrail {

PerfLiveState PluginPerfTracker::LiveState(int64_t generated_ms) const {
  std::lock_guard lock(mu_);
  PerfLiveState s;
  s.run_id = run_id_;
  s.now = FreshStampLocked();
  s.use_boot = use_boot_;
  s.go_now_ns = run_started_ ? std::max<int64_t>(0, s.now.mono_ns - run_start_mono_) : 0;
  // How far the wall clock moved against the run's clocks since the samples were taken.
  auto skew = [](int64_t est, int64_t lo, int64_t hi) {
    return std::max(std::abs(est - lo), std::abs(est - hi));
  };
  if (s.use_boot && boot_wall_set_) {
    s.skew_ms =
        skew(generated_ms - s.now.boot_elapsed_ns / 1'000'000, boot_wall_min_, boot_wall_max_);
  } else if (go_wall_set_) {
    s.skew_ms = skew(generated_ms - s.go_now_ns / 1'000'000, go_wall_min_, go_wall_max_);
  }
  return s;
}

std::vector<audit::PerfEntry> PluginPerfTracker::LiveHosts(std::string_view runtime) const {
  std::lock_guard lock(mu_);
  std::vector<audit::PerfEntry> out;
  for (const auto& [id, r] : records_) {
    if (runtime != "all" && runtime != r->runtime) continue;
    if (r->points.empty() || !r->points.back().running) continue;
    auto host = hosts_.find(id);
    const bool live = id == kEngineHostID ||
                      (r->runtime == "core" && host != hosts_.end() && host->second == r->pid);
    if (!live) continue;
    const PerfPoint& p = r->points.back();
    audit::PerfEntry e;
    e.ID = r->id;
    e.Runtime = r->runtime;
    e.PID = p.pid;
    e.Running = true;
    e.Sampled = true;
    e.CPUValid = p.cpu_valid;
    e.CPUPercent = p.cpu_percent;
    e.MemorySupported = p.memory_supported;
    e.MemoryBytes = p.memory_bytes;
    e.Calls = p.calls;
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

constexpr size_t kMaxPoints = 1024;
constexpr int64_t kMarginMs = 5000;
constexpr int64_t kGapMs = 10'000;

struct Frame {
  int64_t at_ms = 0;
  std::string run_id;
  uint64_t seq = 0;
  std::string kind;
  std::vector<audit::PerfEntry> entries;
  bool gap = false;
};

struct Bucket {
  int64_t count = 0;
  bool gap = false;
  bool memory_incomplete = false;
  std::map<std::string, double, std::less<>> cpu;
  std::map<std::string, uint64_t, std::less<>> mem;
};

struct Stats {
  std::string id;
  std::string runtime;
  double cpu_sum = 0, cpu_peak = 0;
  int64_t cpu_count = 0;
  uint64_t mem_sum = 0, mem_peak = 0;
  int64_t mem_count = 0;
  bool mem_observed = false;
  uint64_t calls = 0;
  audit::PerfEntry last;
  std::string last_run;
  bool carried_host = false;
};

class Build {
 public:
  Build(int64_t since, int64_t until, std::string_view runtime, const AuditPluginPerfResult& r,
        PerfLiveState live)
      : since_(since),
        until_(until),
        generated_(r.generated_ms),
        runtime_(runtime),
        live_(std::move(live)),
        keep_recent_raw_(r.window == "15m" || r.window == "1h") {
    resolution_ = (until - since) / static_cast<int64_t>(kMaxPoints) + 1;
    bucket_count_ =
        std::min<int64_t>((until - since) / resolution_ + 1, static_cast<int64_t>(kMaxPoints));
    query_since_ = std::max<int64_t>(0, since - live_.skew_ms - kMarginMs);
    const int64_t room = std::numeric_limits<int64_t>::max() - until;
    query_until_ = live_.skew_ms + kMarginMs >= room ? std::numeric_limits<int64_t>::max()
                                                     : until + live_.skew_ms + kMarginMs;
  }

  int64_t query_since() const { return query_since_; }
  int64_t query_until() const { return query_until_; }

  base::Status LoadBaselines(const base::Context& ctx, audit::Recorder& store) {
    ZUVI_ASSIGN_OR_RETURN(std::optional<audit::PerfSample> before,
                          store.QueryPerfSampleBefore(ctx, since_));
    if (before && before->RunID != live_.run_id) SetBaselines(*before);
    const int64_t now_elapsed = live_.use_boot ? live_.now.boot_elapsed_ns : live_.go_now_ns;
    const int64_t back_ms = generated_ms() - since_;
    if (back_ms >= 0 && back_ms < now_elapsed / kNsPerMs) {
      ZUVI_ASSIGN_OR_RETURN(
          std::optional<audit::PerfSample> at,
          store.QueryPerfRunSampleBeforeElapsed(
              ctx, live_.run_id, now_elapsed - back_ms * kNsPerMs - kNsPerMs, live_.use_boot));
      if (at) SetBaselines(*at);
    }
    return {};
  }

  // Takes the entries of s that the report keeps.
  void Accept(audit::PerfSample& s) {
    int64_t at = s.AtMs;
    const bool current = s.RunID == live_.run_id;
    if (current) {
      // The current run's samples are placed by its own clocks, not by the stored wall times.
      if (live_.use_boot && s.ElapsedNs > 0 && s.ElapsedNs <= live_.now.boot_elapsed_ns) {
        at = generated_ms() - (live_.now.boot_elapsed_ns - s.ElapsedNs) / kNsPerMs;
      } else if (s.GoElapsedNs <= live_.go_now_ns) {
        at = generated_ms() - (live_.go_now_ns - s.GoElapsedNs) / kNsPerMs;
      }
      if (at < since_) SetBaselines(s);
    }
    if (at < since_ || at > until_) return;
    if (has_prev_ &&
        (prev_.run_id != s.RunID || s.Seq > prev_.seq + 1 || at - prev_.at_ms >= kGapMs)) {
      Frame gap;
      gap.at_ms = std::min(prev_.at_ms + 1, at);
      gap.gap = true;
      AddFrame(std::move(gap));
    }
    Frame f;
    f.at_ms = at;
    f.run_id = s.RunID;
    f.seq = s.Seq;
    f.kind = s.Kind;
    f.entries.reserve(s.Entries.size());
    for (audit::PerfEntry& e : s.Entries) {
      if (Passes(e.Runtime)) f.entries.push_back(std::move(e));
    }
    prev_ = {f.at_ms, f.run_id, f.seq, f.kind, {}, false};
    has_prev_ = true;
    RecordSample(f);
    AddFrame(std::move(f));
  }

  void Finish(PluginPerfTracker& tracker, AuditPluginPerfResult& r) {
    const bool current = r.window != "custom" || until_ >= generated_ms();
    FillChart(r);
    if (current) {
      for (audit::PerfEntry& e : tracker.LiveHosts(runtime_)) {
        auto [it, fresh] = stats_.try_emplace(e.ID);
        if (fresh) {
          it->second.id = e.ID;
          it->second.runtime = e.Runtime;
          it->second.carried_host = true;
        }
        it->second.last = std::move(e);
        it->second.last_run = live_.run_id;
      }
    }
    FillRows(r, current);
  }

 private:
  int64_t generated_ms() const { return generated_; }
  bool Passes(std::string_view runtime) const { return runtime_ == "all" || runtime_ == runtime; }
  // The baseline key of a run's entry, written into k (reused across entries).
  static void KeyInto(std::string& k, std::string_view run, std::string_view id) {
    k.assign(run);
    k.push_back('\0');
    k.append(id);
  }
  static std::string Key(std::string_view run, std::string_view id) {
    std::string k;
    KeyInto(k, run, id);
    return k;
  }
  void SetBaselines(const audit::PerfSample& s) {
    for (const audit::PerfEntry& e : s.Entries) baseline_[Key(s.RunID, e.ID)] = e.Calls;
  }

  void AddFrame(Frame f) {
    if (!buckets_.empty()) {
      AddBucket(f);
      return;
    }
    raw_.push_back(std::move(f));
    if (raw_.size() <= kMaxPoints) return;
    if (keep_recent_raw_) {
      raw_.erase(raw_.begin(), raw_.end() - static_cast<std::ptrdiff_t>(kMaxPoints));
      return;
    }
    buckets_.resize(static_cast<size_t>(bucket_count_));
    for (const Frame& old : raw_) AddBucket(old);
    raw_.clear();
  }

  void AddBucket(const Frame& f) {
    const int64_t idx = std::clamp<int64_t>((f.at_ms - since_) / resolution_, 0, bucket_count_ - 1);
    Bucket& b = buckets_[static_cast<size_t>(idx)];
    if (f.gap) {
      b.gap = true;
      return;
    }
    ++b.count;
    for (const audit::PerfEntry& e : f.entries) {
      if (!e.Running) continue;
      if (OSMeasured(e.Runtime) && !e.MemorySupported) b.memory_incomplete = true;
      if (e.CPUValid) b.cpu[e.ID] += e.CPUPercent;
      if (e.MemorySupported) b.mem[e.ID] += e.MemoryBytes;
    }
  }

  void RecordSample(const Frame& f) {
    double cpu = 0;
    uint64_t mem = 0;
    for (const audit::PerfEntry& e : f.entries) {
      auto [it, fresh] = stats_.try_emplace(e.ID);
      Stats& st = it->second;
      if (fresh) {
        st.id = e.ID;
        st.runtime = e.Runtime;
      }
      RecordEntry(st, e, f);
      if (e.Running) {
        if (e.CPUValid) cpu += e.CPUPercent;
        if (e.MemorySupported) mem += e.MemoryBytes;
      }
    }
    peak_cpu_ = std::max(peak_cpu_, cpu);
    peak_mem_ = std::max(peak_mem_, mem);
  }

  void RecordEntry(Stats& st, const audit::PerfEntry& e, const Frame& f) {
    st.last = e;
    st.last_run = f.run_id;
    st.mem_observed = st.mem_observed || e.MemorySupported;
    if (!e.Sampled) return;
    // Calls is a counter over the run: a row counts its increase within the range.
    KeyInto(key_, f.run_id, e.ID);
    if (auto b = baseline_.find(key_); b != baseline_.end()) {
      st.calls += e.Calls >= b->second ? e.Calls - b->second : e.Calls;  // restarted
      b->second = e.Calls;
    } else {
      if (f.kind == "start" || f.seq == 1) st.calls += e.Calls;
      baseline_.emplace(key_, e.Calls);
    }
    if (!e.Running) return;
    if (e.CPUValid) {
      st.cpu_sum += e.CPUPercent;
      ++st.cpu_count;
      st.cpu_peak = std::max(st.cpu_peak, e.CPUPercent);
    }
    if (e.MemorySupported) {
      st.mem_sum += e.MemoryBytes;
      ++st.mem_count;
      st.mem_peak = std::max(st.mem_peak, e.MemoryBytes);
    }
  }

  void FillChart(AuditPluginPerfResult& r) {
    if (!buckets_.empty()) {
      r.chart_resolution_ms = resolution_;
      for (size_t i = 0; i < buckets_.size(); ++i) {
        const Bucket& b = buckets_[i];
        r.timestamps_ms.push_back(since_ + static_cast<int64_t>(i) * resolution_);
        const bool gap = b.count == 0 || b.gap;
        gaps_.push_back(gap);
        mem_gaps_.push_back(gap || b.memory_incomplete);
      }
    } else {
      int64_t last = std::numeric_limits<int64_t>::min();
      for (const Frame& f : raw_) {
        last = std::max(last, f.at_ms);  // times never decrease along the axis
        r.timestamps_ms.push_back(last);
        bool mem_gap = f.gap;
        for (const audit::PerfEntry& e : f.entries) {
          if (e.Running && OSMeasured(e.Runtime) && !e.MemorySupported) mem_gap = true;
        }
        gaps_.push_back(f.gap);
        mem_gaps_.push_back(mem_gap);
      }
    }
    r.chart_gaps = gaps_;
    r.memory_chart_gaps = mem_gaps_;
    r.total_cpu_series.assign(gaps_.size(), 0);
    r.total_memory_series.assign(gaps_.size(), 0);
    r.peak_cpu_percent = Round2(peak_cpu_);
    r.peak_memory_bytes = peak_mem_;
  }

  void FillRows(AuditPluginPerfResult& r, bool current) {
    double total_cpu = 0;
    for (auto& [id, st] : stats_) {  // ascending IDs
      AuditPluginPerfSeries s;
      s.id = id;
      s.name = id;
      s.runtime = st.runtime;
      s.peak_cpu_percent = Round2(st.cpu_peak);
      s.avg_cpu_percent =
          st.cpu_count > 0 ? Round2(st.cpu_sum / static_cast<double>(st.cpu_count)) : 0;
      s.memory_supported = st.mem_observed || st.last.MemorySupported;
      s.avg_memory_bytes = st.mem_count > 0 ? st.mem_sum / static_cast<uint64_t>(st.mem_count) : 0;
      s.peak_memory_bytes = st.mem_peak;
      s.calls = st.calls;
      const bool live = current && st.last_run == live_.run_id;
      if (live) s.calls = st.last.Calls;  // the current run's running total
      if (live && st.last.Running) {
        s.running = true;
        s.pid = st.last.PID;
        if (st.last.CPUValid) s.current_cpu_percent = st.last.CPUPercent;
        if (st.last.MemorySupported) s.current_memory_bytes = st.last.MemoryBytes;
      }
      const size_t n = gaps_.size();
      s.cpu_series.assign(n, 0);
      if (s.memory_supported) s.memory_series.assign(n, 0);
      if (st.carried_host) {
        for (size_t k = 0; k < n; ++k) {
          if (!gaps_[k] && st.last.CPUValid) s.cpu_series[k] = st.last.CPUPercent;
          if (s.memory_supported && !mem_gaps_[k]) s.memory_series[k] = st.last.MemoryBytes;
        }
      }
      if (!buckets_.empty()) {
        for (size_t k = 0; k < n; ++k) {
          const Bucket& b = buckets_[k];
          if (b.count == 0) continue;
          auto c = b.cpu.find(id);
          s.cpu_series[k] = c == b.cpu.end() ? 0 : Round2(c->second / static_cast<double>(b.count));
          if (s.memory_supported) {
            auto m = b.mem.find(id);
            s.memory_series[k] =
                m == b.mem.end()
                    ? 0
                    : static_cast<uint64_t>(std::llround(static_cast<double>(m->second) /
                                                         static_cast<double>(b.count)));
          }
        }
      } else {
        for (size_t k = 0; k < n; ++k) {
          const Frame& f = raw_[k];
          if (f.gap) continue;
          for (const audit::PerfEntry& e : f.entries) {
            if (e.ID != id || !e.Running) continue;
            if (e.CPUValid) s.cpu_series[k] = e.CPUPercent;
            if (s.memory_supported && e.MemorySupported) s.memory_series[k] = e.MemoryBytes;
            break;
          }
        }
      }
      total_cpu += s.current_cpu_percent;
      r.total_memory_bytes += s.current_memory_bytes;
      for (size_t k = 0; k < n; ++k) {
        r.total_cpu_series[k] = Round2(r.total_cpu_series[k] + s.cpu_series[k]);
        if (s.memory_supported) r.total_memory_series[k] += s.memory_series[k];
      }
      r.plugins.push_back(std::move(s));
    }
    r.total_cpu_percent = Round2(total_cpu);
    for (AuditPluginPerfSeries& s : r.plugins) {
      s.cpu_share_percent = SharePercent(s.current_cpu_percent, r.total_cpu_percent);
      s.memory_share_percent = SharePercent(static_cast<double>(s.current_memory_bytes),
                                            static_cast<double>(r.total_memory_bytes));
    }
  }

  const int64_t since_, until_, generated_;
  const std::string runtime_;
  const PerfLiveState live_;
  const bool keep_recent_raw_;
  int64_t resolution_ = 1, bucket_count_ = 1;
  int64_t query_since_ = 0, query_until_ = 0;
  std::map<std::string, Stats, std::less<>> stats_;
  std::map<std::string, uint64_t, std::less<>> baseline_;
  std::string key_;
  std::vector<Frame> raw_;
  std::vector<Bucket> buckets_;
  Frame prev_;
  bool has_prev_ = false;
  double peak_cpu_ = 0;
  uint64_t peak_mem_ = 0;
  std::vector<bool> gaps_, mem_gaps_;
};

}  // namespace

base::Status BuildPersistedPerfResult(const base::Context& ctx, PluginPerfTracker& tracker,
                                      audit::Recorder& store, int64_t since, int64_t until,
                                      std::string_view runtime, AuditPluginPerfResult& r) {
  if (until < since) return Fail(codes::kInvalidArgument, "invalid performance time range");
  auto unavailable = [] { return Fail(codes::kUnavailable, "performance history is unavailable"); };
  if (!store.Flush(ctx)) return unavailable();
  Build b(since, until, runtime, r, tracker.LiveState(r.generated_ms));
  if (!b.LoadBaselines(ctx, store)) return unavailable();
  // The newest background session of the range comes from the same pass over the samples.
  auto markers = store.QueryPerfSessions(ctx, since, until, 0);
  BackgroundHistoryScan background(since, until);
  base::Status scanned =
      ScanPerfHistory(ctx, store, b.query_since(), b.query_until(), [&](audit::PerfSample& s) {
        if (markers) background.Add(s);
        b.Accept(s);
        return base::Status();
      });
  if (!scanned) return unavailable();
  b.Finish(tracker, r);

  // For a window ending now the live background session replaces the stored one.
  if (markers) {
    AuditBackgroundPerfResult bg = background.Result(*markers, 1);
    if (!bg.sessions.empty()) r.background_window = std::move(bg.sessions.front());
  }
  if (r.window != "custom") {
    if (auto live = tracker.BackgroundWindow(r.generated_ms)) r.background_window = std::move(live);
  }
  return {};
}

}  // namespace zuvi::engine::audittrail
