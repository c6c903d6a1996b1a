// The plugin performance tracker: every 5 s it measures the CPU load and memory of the engine's
// own process, of every loaded plugin and of the registered desktop role processes, keeps bounded
// series (1024 sampling timestamps, 1024 points per sampled ID) and hands every new timestamp to
// the audit store as one performance sample. Process plugins and processes are measured through
// the operating system; in-process (Lua and built-in) plugins by the share of wall time spent in
// their calls. While no main window is open it runs a background session (perf_background.h),
// whose marker and closing rows go to the audit store as well; the reports read the series
// (perf_report.h) or the stored history (perf_history.h, perf_history_build.h).
//
// Thread safety: every method may be called from any thread. Locks (ranks in
// engine/core/lock_order.h): the timer's life lock, then pass_mu_, then persist_mu_, then mu_,
// then exec_mu_; a pass lists the plugins holding only the first two, so the plugin source may
// take the engine lock or the plugin registry. Process probes run with no lock of the tracker but
// pass_mu_ held. RecordExec takes only exec_mu_, a leaf, so a plugin call may be counted under
// any engine lock. Stop may be called holding the plugin start lock. The report builders take
// mu_ alone, briefly; the boot-clock health flag may be cleared by a report's fresh stamp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"
#include "engine/neighbours.h"
#include "internal/audit/audit.h"
#include "internal/procmetrics/procmetrics.h"

namespace zuvi::engine::audittrail {

inline constexpr int64_t kPerfIntervalMs = 5000;
inline constexpr size_t kPerfSeriesCap = 1024;
inline constexpr std::string_view kEngineHostID = "system.vazez";

// One sampled ID as a pass should sample it.
struct PerfDesc {
  std::string id;
  std::string runtime;  // "core", "proc", "lua" or "builtin"
  int pid = 0;
  bool running = true;
};

// A loaded plugin as the engine reports it.
struct PerfPlugin {
  std::string id;
  int pid = -1;  // a process plugin's process (0 while not running); -1: runs in the engine
  bool lua = false;
};

// What the tracker samples through; every function may be called from the tracker's task.
struct PerfSources {
  std::function<int()> own_pid;                         // 0 when unknown
  std::function<std::vector<PerfPlugin>()> plugins;     // empty function: none
  std::function<procmetrics::Snapshot(int pid)> probe;  // ReadPIDPerformanceSnapshot
  std::function<int64_t()> boot_elapsed;                // ns since boot; 0 when unknown
};

// One sampling moment.
struct PerfStamp {
  int64_t wall_ms = 0;
  int64_t mono_ns = 0;
  int64_t boot_elapsed_ns = 0;
  int64_t go_elapsed_ns = 0;  // since the run started
  uint64_t seq = 0;
  int64_t generation = 0;
  std::string kind = "boundary";  // "tick", "boundary", "start", "stop"
  // Set while a background session runs and no main window is open.
  bool gui_absent = false;
  std::string background_session_id;
};

struct PerfPoint {
  PerfStamp stamp;
  int pid = 0;
  bool running = false;
  double cpu_percent = 0;
  bool cpu_valid = false;
  bool memory_supported = false;
  uint64_t memory_bytes = 0;
  uint64_t calls = 0;
};

// A host role's ID ("system.gui", ...), or empty when the role is not one.
std::string HostRoleID(std::string_view role);
// v rounded to 2 decimals, halves away from zero; NaN, infinities and negative values give 0.
double Round2(double v);
// The time from earlier to later on the boot clock (boot) or the monotonic clock, 0 when negative.
int64_t PerfElapsedNs(bool boot, const PerfStamp& later, const PerfStamp& earlier);
// ref_ms minus the time from earlier to ref in whole milliseconds: places an earlier moment on the
// current wall clock without trusting earlier wall readings.
int64_t ProjectPerfMillis(int64_t ref_ms, bool boot, const PerfStamp& ref,
                          const PerfStamp& earlier);

struct AuditBackgroundPerfWindow;  // perf_background.h
class BackgroundSession;           // perf_background.h
struct AuditPluginPerfResult;      // perf_report.h

// What a report built from the persisted history takes of the live tracker.
struct PerfLiveState {
  std::string run_id;
  PerfStamp now;          // wall, monotonic and boot clocks of now
  bool use_boot = false;  // whether the boot clock is trusted for this run
  int64_t go_now_ns = 0;  // since the run started
  int64_t skew_ms = 0;    // how far the wall clock moved against the run's clocks
};

class PluginPerfTracker final : public PerformanceTracker {
 public:
  PluginPerfTracker(base::Clock& clock, PerfSources sources);
  ~PluginPerfTracker() override;

  // The store samples are handed to (null: they are dropped). Set before Start.
  void AttachStore(audit::Recorder* store);

  void Start(std::string_view run_id, uint64_t audit_generation) override;
  void Stop() override;
  void ResetAfterAuditClear(uint64_t generation) override;

  // One call of a plugin that took ns nanoseconds.
  void RecordExec(std::string_view plugin_id, int64_t ns);
  // False for a role that is not a host role or names the engine's own process.
  bool RegisterHostProcess(std::string_view role, int pid);
  bool UnregisterHostProcess(std::string_view role, int expected_pid);
  // One pass now ("tick" for a periodic one, else "boundary").
  void SamplePass(bool tick);
  // A "boundary" pass when none ran in the last 2 s.
  void SampleIfStale();

  // Copies, for reports and tests.
  std::vector<PerfStamp> Timestamps() const;
  std::vector<PerfPoint> Points(std::string_view id) const;
  uint64_t Calls(std::string_view plugin_id) const;

  // The audit store samples go to (null without one), and whether the tracker was stopped.
  audit::Recorder* Store() const;
  bool Stopped() const;

  // The in-memory plugin report over the last window_ms for runtime ("all" or one runtime)
  // (perf_report.cpp).
  void BuildReport(int64_t window_ms, std::string_view runtime, AuditPluginPerfResult& out) const;
  // The running background session as "active" (no main window open), else the last completed one
  // as "completed"; reference_ms 0 takes the fresh stamp's wall time (perf_background.cpp).
  std::optional<AuditBackgroundPerfWindow> BackgroundWindow(int64_t reference_ms = 0) const;
  // What a persisted report needs of the live tracker, with generated_ms as its now, and the
  // latest reading of every live host process (the engine's own and the registered ones) of
  // runtime ("all" for any) that is running (perf_history_build.cpp).
  PerfLiveState LiveState(int64_t generated_ms) const;
  std::vector<audit::PerfEntry> LiveHosts(std::string_view runtime) const;
  base::Clock& clock() const { return clock_; }

 private:
  struct Record {
    std::string id;
    std::string runtime;
    int pid = 0;
    procmetrics::Sampler sampler{[] { return procmetrics::Snapshot{}; }};
    std::vector<PerfPoint> points;
  };
  struct Exec {
    std::atomic<uint64_t> calls{0};
    std::atomic<int64_t> exec_ns{0};
  };

  std::vector<PerfDesc> Descs();
  Exec* ExecCounter(std::string_view id);
  // REQUIRES: mu_ held.
  PerfStamp AppendStampLocked(std::string_view kind);
  void RecordSampleLocked(const PerfDesc& d, const procmetrics::Snapshot* reading,
                          const PerfStamp& stamp);
  void StopHostLocked(const std::string& host, int pid);
  std::vector<audit::PerfSample> PendingLocked();
  // Hands new timestamps and the queued session rows to the store.
  void Flush();
  // A stamp of now with the boot-clock health rule applied.
  PerfStamp FreshStampLocked() const;
  void UpdateAnchorsLocked(const PerfStamp& s);
  // Background sessions (perf_background.cpp).
  bool SessionMayTakeLocked(uint64_t seq) const;
  void BeginBackgroundLocked(const PerfStamp& t);
  void RecordBackgroundSampleLocked(const PerfStamp& t);
  void RecordBackgroundOnDemandLocked(const std::string& id, const PerfPoint& p);
  void FinishBackgroundLocked(std::string_view status, const PerfStamp& end);
  std::optional<AuditBackgroundPerfWindow> BackgroundWindowLocked(int64_t reference_ms,
                                                                  const PerfStamp& now) const;
  uint64_t CallsOf(std::string_view id) const;
  void Arm();

  base::Clock& clock_;
  const PerfSources src_;

  base::RankedMutex persist_mu_{lock_rank::kPerfPersist, "perf persist"};
  mutable base::RankedMutex mu_{lock_rank::kPerfState, "perf state"};
  audit::Recorder* store_ = nullptr;  // GUARDED_BY(mu_)
  std::string run_id_;
  int64_t run_start_mono_ = 0;
  bool run_started_ = false;
  int64_t audit_gen_ = 0;
  uint64_t last_stored_seq_ = 0;
  uint64_t next_seq_ = 0;
  mutable bool use_boot_ = true;  // turns false once for the run; a report's stamp may clear it
  mutable int64_t last_boot_ = 0;
  // The boot moment and the run start as the wall clock saw them, over every stamp.
  int64_t boot_wall_min_ = 0, boot_wall_max_ = 0;
  bool boot_wall_set_ = false;
  int64_t go_wall_min_ = 0, go_wall_max_ = 0;
  bool go_wall_set_ = false;
  // Background sessions: the GUI whose exit is not yet confirmed, the running and the last
  // completed session, and the rows waiting for the next hand-over.
  int pending_gui_pid_ = 0;
  std::unique_ptr<BackgroundSession> active_bg_;
  std::unique_ptr<BackgroundSession> last_bg_;
  PerfStamp last_bg_end_;
  std::vector<audit::PerfSession> pending_sessions_;
  std::optional<int64_t> last_sample_mono_;  // none: no pass yet (or since an audit clear)
  std::map<std::string, std::unique_ptr<Record>, std::less<>> records_;
  std::map<std::string, int, std::less<>> hosts_;
  std::vector<PerfStamp> stamps_;
  bool started_ = false;
  bool stopped_ = false;
  std::shared_ptr<base::Timer> timer_;

  struct Life {
    base::RankedMutex mu{lock_rank::kPerfLife, "perf life"};  // held by a periodic pass
    PluginPerfTracker* self = nullptr;
  };
  std::shared_ptr<Life> life_;
  base::RankedMutex pass_mu_{lock_rank::kPerfPass, "perf pass"};  // one pass at a time
  mutable base::RankedMutex exec_mu_{lock_rank::kPerfExec, "perf exec"};
  std::map<std::string, std::unique_ptr<Exec>, std::less<>> execs_;
};

// The engine's performance neighbour over a tracker the caller shares (so that the pipeline's
// call counting can keep reaching it for as long as the pipeline lives).
std::unique_ptr<PerformanceTracker> SharedPerformanceTracker(
    std::shared_ptr<PluginPerfTracker> tracker);

}  // namespace zuvi::engine::audittrail
