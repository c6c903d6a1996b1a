// A recording audit neighbour for the engine's tests: every call is kept as one line
// ("<call> <arguments...>") so a test can check what reached the audit trail and in which order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ranked_mutex.h"
#include "engine/audit_neighbour.h"
#include "engine/submit/operations.h"

namespace zuvi::engine::testing {

class RecordingAudit final : public AuditRecorder {
 public:
  explicit RecordingAudit(uint64_t generation = 1) : generation_(generation) {}

  // Lines recorded so far, oldest first.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Lines that start with `call` followed by a space.
  std::vector<std::string> calls(std::string_view call) const {
    std::vector<std::string> out;
    for (const auto& line : calls()) {
      if (IsCall(line, call)) out.push_back(line);
    }
    return out;
  }
  // Waits up to 30 s until at least n lines start with `call`; the engine records some steps on
  // its own threads, after the result the test waits for.
  bool WaitCalls(std::string_view call, size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
      size_t seen = 0;
      for (const auto& line : calls_) seen += IsCall(line, call) ? 1 : 0;
      return seen >= n;
    });
  }
  void set_generation(uint64_t g) { generation_ = g; }
  // Runs before every call is answered, on the caller's thread (see HeldLockProbe). Set it before
  // the engine can call the recorder.
  void set_probe(std::function<void()> probe) { probe_ = std::move(probe); }

  uint64_t Generation() const override { return generation_; }
  base::Status Close() override {
    Add("Close");
    return {};
  }
  std::string TraceRef(uint64_t generation, std::string_view id,
                       std::string_view prefix) const override {
    if (probe_) probe_();
    if (generation == 0 || generation != generation_ || id.empty()) return {};
    return std::string(prefix) + std::to_string(generation) + ":" + std::string(id);
  }
  void SetParentTrace(std::string_view trace, std::string_view parent) override {
    Add("SetParentTrace " + std::string(trace) + " " + std::string(parent));
  }
  AuditIds StartSubmission(uint64_t generation, const ContentObj*,
                           const SubmitRequest& req) override {
    if (generation != generation_) return {};
    const int n = ++next_;
    Add("StartSubmission " + req.request_id);
    return {"trc_" + std::to_string(n), "att_" + std::to_string(n)};
  }
  std::string RecordProcessing(std::string_view trace, const ProcessingAudit& p) override {
    Add("RecordProcessing " + std::string(trace) + " persist=" + (p.persist ? "1" : "0") +
        " sync=" + (p.sync ? "1" : "0"));
    if (p.processors == nullptr) return {};
    for (const auto& pr : *p.processors) {
      if (pr.Blocked()) {
        return pr.reason_code.empty() ? "policy_blocked" : pr.reason_code;
      }
    }
    return {};
  }
  void RecordCommit(std::string_view trace, std::string_view history_id, bool stored,
                    const std::optional<Error>& err, std::string_view block_reason) override {
    Add("RecordCommit " + std::string(trace) + " " + std::string(history_id) +
        " stored=" + (stored ? "1" : "0") + " error=" + (err ? err->code : "") +
        " reason=" + std::string(block_reason));
  }
  void RecordSyncSkipped(const AuditIds& ids, std::string_view disposition,
                         const std::optional<Error>&, const SubmitRequest&,
                         std::string_view reason) override {
    Add("RecordSyncSkipped " + ids.trace_id + " " + std::string(disposition) +
        " reason=" + std::string(reason));
  }
  void RecordOpRegistered(const AuditIds& ids, std::string_view operation_id, const SubmitRequest&,
                          const std::vector<AuditTargetKey>& targets) override {
    std::string line = "RecordOpRegistered " + ids.trace_id + " " + ids.attempt_id + " " +
                       std::string(operation_id);
    for (const AuditTargetKey& k : targets) line += " " + k.backend + "/" + k.kind + "/" + k.id;
    Add(line);
  }
  std::string RecordTargetRoute(const TargetAudit& t) override {
    Add("RecordTargetRoute " + t.ids.trace_id + " " + t.operation_id + " " + t.key.backend + "/" +
        t.key.kind + "/" + t.key.id + " " + t.route);
    return route_path_;
  }
  void RecordTargetProgress(const TargetAudit& t) override {
    Add("RecordTargetProgress " + t.ids.trace_id + " " + t.operation_id + " " + t.key.backend +
        "/" + t.key.kind + "/" + t.key.id + " " + t.route + " " + t.receipt_stage);
  }
  void RecordTargetFinal(const TargetAudit& t) override {
    Add("RecordTargetFinal " + t.ids.trace_id + " " + t.operation_id + " " + t.key.backend + "/" +
        t.key.kind + "/" + t.key.id + " " + (t.status != nullptr ? t.status->state : "?") +
        (t.remembered_path.empty() ? "" : " path=" + t.remembered_path) +
        (t.key.provider_owned_id ? " provider" : ""));
  }
  // The transport path RecordTargetRoute answers. Set before the engine can call the recorder.
  void set_route_path(std::string path) { route_path_ = std::move(path); }
  std::string RecordReceive(const ReceiveAudit& r) override {
    Add("RecordReceive gen=" + std::to_string(r.generation) + " backend=" + r.backend +
        " source=" + r.source + " channel=" + r.channel + " history=" + r.history_id +
        (r.c != nullptr ? " content" : "") +
        (r.transfer
             ? " route=" + r.transfer->route + " mode=" + r.transfer->delivery_mode +
                   (r.transfer->p2p ? " p2p_bytes=" + std::to_string(r.transfer->p2p->bytes) : "")
             : "") +
        (r.commit_error ? " error=" + r.commit_error->Text() : ""));
    return r.generation == generation_ ? "trc_recv" : "";
  }
  void RecordReceiveRejected(const ReceiveRejectAudit& r) override {
    Add("RecordReceiveRejected peer=" + r.peer_id + " backend=" + r.backend +
        " type=" + r.content_type + " size=" + std::to_string(r.size_bytes) +
        " files=" + std::to_string(r.file_count) + " reason=" + r.reason);
  }
  bool Available() const override { return available_; }
  void set_available(bool on) { available_ = on; }
  void RecordOpFinished(const AuditIds& ids, const Operation& op) override {
    Add("RecordOpFinished " + ids.trace_id + " " + ids.attempt_id + " " + op.id + " " + op.outcome);
  }
  void FinishAction(const ActionAuditFinish& a) override {
    Add("FinishAction " + a.action_id + " child=" + a.child_trace_id +
        " error=" + (a.error ? a.error->code : ""));
  }
  AuditIds BeginApply(const ApplyAuditStart& a) override {
    const int n = ++next_;
    Add("BeginApply held=" + a.held_trace_id + " history=" + a.history_trace);
    return {"trc_apply" + std::to_string(n), "use_" + std::to_string(n)};
  }
  void FinishApply(const ApplyAuditFinish& a) override {
    Add("FinishApply " + a.ids.trace_id + " " + a.outcome + " dead=" + (a.dead ? "1" : "0") +
        " code=" + a.error_code);
  }
  std::string HistoryTrace(uint64_t generation, std::string_view history_id,
                           const ContentObj*) override {
    return TraceRef(generation, history_id, "@history:");
  }
  void HistoryRemoval(std::string_view trace_ref, std::string_view reason) override {
    if (trace_ref.empty()) return;
    Add("HistoryRemoval " + std::string(trace_ref) + " " + std::string(reason));
  }
  void ExpiredHistory(uint64_t generation, const std::vector<std::string>& ids) override {
    if (generation == 0) return;
    std::string line = "ExpiredHistory " + std::to_string(generation);
    for (const auto& id : ids) line += " " + id;
    Add(line);
  }
  void RecordSystem(uint64_t generation, const SystemAuditEvent& e) override {
    if (generation == 0) return;
    std::string line = "RecordSystem " + e.kind + " " + e.reason;
    if (e.removed_count) line += " " + std::to_string(*e.removed_count);
    if (!e.actor_id.empty()) line += " actor=" + e.actor_id;
    if (e.target_count) line += " targets=" + std::to_string(*e.target_count);
    Add(line);
  }
  void RecordEnrichment(uint64_t generation, std::string_view history_id,
                        std::string_view plugin_id, int64_t, bool failed) override {
    if (generation == 0) return;
    Add("RecordEnrichment " + std::string(history_id) + " " + std::string(plugin_id) +
        (failed ? " failed" : " ok"));
  }

 private:
  static bool IsCall(const std::string& line, std::string_view call) {
    return line.size() > call.size() && line.compare(0, call.size(), call) == 0 &&
           line[call.size()] == ' ';
  }
  void Add(std::string line) const {
    if (probe_) probe_();
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(line));
    }
    cv_.notify_all();
  }

  std::function<void()> probe_;
  std::string route_path_;
  std::atomic<bool> available_{false};
  std::atomic<uint64_t> generation_;
  std::atomic<int> next_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::string> calls_;
};

// A probe for RecordingAudit::set_probe that counts, in `held`, the calls made while the calling
// thread holds one of the locks `locks` gives at the time of the call: another thread tries each
// lock, and a lock that stays taken over many tries is the caller's own (another thread's short
// hold lets a try through).
inline std::function<void()> HeldLockProbe(std::function<std::vector<base::RankedMutex*>()> locks,
                                           std::shared_ptr<std::atomic<int>> held) {
  return [locks = std::move(locks), held = std::move(held)] {
    for (base::RankedMutex* mu : locks()) {
      bool taken = true;
      std::thread([&] {
        for (int attempt = 0; attempt < 1000 && taken; ++attempt) {
          if (mu->try_lock()) {
            mu->unlock();
            taken = false;
          } else {
            std::this_thread::yield();
          }
        }
      }).join();
      if (taken) ++*held;
    }
  };
}

}  // namespace zuvi::engine::testing
