// A scripted stand-in for the service's audit calls: list answers by cursor, details by trace ID,
// history items that exist, failures on demand, and a record of every call.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/audit/service.h"
#include "internal/localapi/errors.h"

namespace zuvi::desktopui::audit::testing {

inline TraceSummary Trace(std::string id, int64_t created_ms = 1'700'000'000'000) {
  TraceSummary t;
  t.TraceID = std::move(id);
  t.SizeBytes = 0;
  t.CreatedMs = created_ms;
  t.UpdatedMs = created_ms;
  return t;
}

class FakeAuditService final : public AuditService {
 public:
  base::Result<ListResult> ListTraces(const base::Context&, const ListQuery& query) const override {
    std::lock_guard<std::mutex> l(mu_);
    list_calls_.push_back(query);
    if (fail_list_) return base::Err("list failed");
    if (auto c = counts_.find(query.SinceMs); c != counts_.end() && query.Cursor.empty()) {
      ListResult r;
      r.Total = c->second;
      return r;
    }
    auto it = pages_.find(query.Cursor);
    if (it == pages_.end()) return ListResult{};
    return it->second;
  }
  base::Result<TraceDetail> GetTrace(const base::Context&, std::string_view id) const override {
    std::unique_lock<std::mutex> l(mu_);
    detail_calls_.emplace_back(id);
    cv_.wait(l, [&] { return !held_.contains(std::string(id)); });
    auto it = details_.find(std::string(id));
    if (it == details_.end()) return base::Err("no such trace");
    return it->second;
  }
  base::Status CheckHistory(const base::Context&, std::string_view id) const override {
    std::lock_guard<std::mutex> l(mu_);
    history_calls_.emplace_back(id);
    if (history_unreachable_) return base::Err(api::kErrServiceNotRunning);
    if (!history_.contains(std::string(id))) {
      return base::Err(api::NewError("history item not found", "not_found", 404));
    }
    return {};
  }
  base::Status SetRetention(const base::Context&, int64_t days) const override {
    std::lock_guard<std::mutex> l(mu_);
    retention_calls_.push_back(days);
    if (fail_writes_) return base::Err("write failed");
    return {};
  }
  base::Result<TraceDetail> Clear(const base::Context&) const override {
    std::lock_guard<std::mutex> l(mu_);
    ++clear_calls_;
    if (fail_writes_) return base::Err("write failed");
    return receipt_;
  }

  // Scripting.
  void SetPage(const std::string& cursor, ListResult page) {
    std::lock_guard<std::mutex> l(mu_);
    pages_[cursor] = std::move(page);
  }
  // A first page asked from since_ms on holds no traces and counts total.
  void SetCount(int64_t since_ms, int64_t total) {
    std::lock_guard<std::mutex> l(mu_);
    counts_[since_ms] = total;
  }
  void SetTraces(std::vector<TraceSummary> traces, std::string next = "") {
    ListResult r;
    r.Traces = std::move(traces);
    r.NextCursor = std::move(next);
    r.Availability.Status = "healthy";
    SetPage("", std::move(r));
  }
  void SetDetail(const TraceSummary& t) {
    TraceDetail d;
    d.Trace = t;
    std::lock_guard<std::mutex> l(mu_);
    details_[t.TraceID] = std::move(d);
  }
  void SetDetail(TraceDetail d) {
    std::lock_guard<std::mutex> l(mu_);
    std::string id = d.Trace.TraceID;
    details_[id] = std::move(d);
  }
  // GetTrace of the ID waits until Release.
  void Hold(const std::string& id) {
    std::lock_guard<std::mutex> l(mu_);
    held_.insert(id);
  }
  void Release(const std::string& id) {
    {
      std::lock_guard<std::mutex> l(mu_);
      held_.erase(id);
    }
    cv_.notify_all();
  }
  void AddHistory(const std::string& id) {
    std::lock_guard<std::mutex> l(mu_);
    history_.insert(id);
  }
  void SetHistoryUnreachable(bool b) {
    std::lock_guard<std::mutex> l(mu_);
    history_unreachable_ = b;
  }
  void FailList(bool b) {
    std::lock_guard<std::mutex> l(mu_);
    fail_list_ = b;
  }
  void FailWrites(bool b) {
    std::lock_guard<std::mutex> l(mu_);
    fail_writes_ = b;
  }
  void SetReceipt(TraceDetail d) {
    std::lock_guard<std::mutex> l(mu_);
    receipt_ = std::move(d);
  }

  std::vector<ListQuery> list_calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return list_calls_;
  }
  std::vector<std::string> detail_calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return detail_calls_;
  }
  std::vector<std::string> history_calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return history_calls_;
  }
  std::vector<int64_t> retention_calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return retention_calls_;
  }
  int clear_calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return clear_calls_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::set<std::string> held_;
  std::map<std::string, ListResult> pages_;
  std::map<int64_t, int64_t> counts_;
  std::map<std::string, TraceDetail> details_;
  std::set<std::string> history_;
  bool history_unreachable_ = false, fail_list_ = false, fail_writes_ = false;
  TraceDetail receipt_;
  mutable std::vector<ListQuery> list_calls_;
  mutable std::vector<std::string> detail_calls_, history_calls_;
  mutable std::vector<int64_t> retention_calls_;
  mutable int clear_calls_ = 0;
};

}  // namespace zuvi::desktopui::audit::testing
