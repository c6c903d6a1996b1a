#include "app/desktop/internal/desktopui/live/live_operations.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui {
namespace {

// A finished operation stays in view this long after its last update.
bool RecentlyUpdated(const Operation& op, int64_t now_ms) {
  return op.updated_at_ms >= now_ms - kFinishedSendWindowMs && op.updated_at_ms <= now_ms;
}

// previous: the IDs of the transfers shown so far, sorted.
bool StaysInView(const Operation& op, const std::vector<std::string_view>& previous,
                 int64_t now_ms) {
  return !op.Done() || std::binary_search(previous.begin(), previous.end(), op.id) ||
         TransferOpHasFailure(op) || op.updated_at_ms >= now_ms - kFinishedSendWindowMs;
}

int64_t SortKey(const Operation& op) {
  return op.created_at_ms != 0 ? op.created_at_ms : op.updated_at_ms;
}

// Newest first, then by ID descending; equal ones keep their order. The records are moved once:
// an order of indices is sorted, not the records themselves.
void SortNewestFirst(std::vector<Operation>& ops) {
  std::vector<size_t> order(ops.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int64_t ka = SortKey(ops[a]), kb = SortKey(ops[b]);
    if (ka != kb) return ka > kb;
    return ops[a].id > ops[b].id;
  });
  std::vector<Operation> sorted;
  sorted.reserve(ops.size());
  for (size_t i : order) sorted.push_back(std::move(ops[i]));
  ops = std::move(sorted);
}

void RemoveTransfer(TransferTracking& t, std::string_view id) {
  std::erase_if(t.transfer_ops, [&](const Operation& op) { return op.id == id; });
}

}  // namespace

double UpdateTransferSpeed(LiveState& live, const std::string& id, int64_t bytes, int64_t now_ms,
                           bool active) {
  std::map<std::string, TransferSpeedSample>& speeds = live.tracking.transfer_speeds;
  if (!active) {
    speeds.erase(id);
    return 0;
  }
  auto it = speeds.find(id);
  if (it == speeds.end()) {
    speeds[id] = {bytes, now_ms, 0};
    return 0;
  }
  TransferSpeedSample& s = it->second;
  if (now_ms - s.at < kSpeedSampleMinMs || bytes < s.bytes) return s.speed_bps;
  double instant =
      static_cast<double>(bytes - s.bytes) / (static_cast<double>(now_ms - s.at) / 1000.0);
  double speed = s.speed_bps > 0 ? 0.35 * instant + 0.65 * s.speed_bps : instant;
  s = {bytes, now_ms, speed};
  return speed;
}

void ApplyOperations(LiveState& live, std::vector<Operation> ops) {
  TransferTracking& t = live.tracking;
  int64_t now = live.Now();
  using HistoryOps = std::map<std::string, Operation>;
  HistoryOps by_history, spare_history = std::move(t.ops_by_history);
  // The list being replaced lends its records to the new one: assigning over them keeps their
  // strings' and targets' storage, where fresh copies would allocate it again.
  std::vector<Operation> active = std::move(t.active_ops), transfers;
  size_t active_n = 0;
  // Copied when op goes on to the transfers too, else moved.
  auto add_active = [&](Operation& op, bool copy) {
    Operation& slot = active_n < active.size() ? active[active_n] : active.emplace_back();
    if (copy) {
      slot = op;
    } else {
      slot = std::move(op);
    }
    ++active_n;
  };
  transfers.reserve(ops.size());
  // The IDs refer to the list being replaced, which lives until the end.
  std::vector<std::string_view> previous;
  previous.reserve(t.transfer_ops.size());
  for (const Operation& op : t.transfer_ops) previous.push_back(op.id);
  std::sort(previous.begin(), previous.end());
  std::unordered_set<std::string> receiving, matched;

  // The retry bookkeeping reads the listed targets, so it runs before any operation is moved.
  if (!t.retry_targets.empty()) {
    std::map<std::string_view, const Operation*> index;
    for (const Operation& op : ops) index.emplace(op.id, &op);
    for (const Operation& op : ops) {
      if (op.kind != "send") continue;
      auto r = t.retry_targets.find(op.request_id);
      if (r == t.retry_targets.end()) continue;
      matched.insert(op.request_id);
      r->second.seen = true;
      for (const std::string& source : r->second.sources) {
        if (auto s = index.find(source); s != index.end()) {
          r->second.targets = MergeRetryTargets(r->second.targets, s->second->targets);
        }
      }
    }
  }
  bool any_active = false;
  int64_t deadline = 0;

  for (Operation& op : ops) {
    bool dismissed = t.dismissed_transfers.contains(op.id);
    bool to_active = false, to_transfers = false;
    if (op.kind == "send") {
      if (!op.history_id.empty() && !by_history.contains(op.history_id)) {
        // A node of the map being replaced is filled again, as the active records are.
        Operation* kept;
        if (!spare_history.empty()) {
          auto node = spare_history.extract(spare_history.begin());
          node.key() = op.history_id;
          node.mapped() = op;
          kept = &by_history.insert(std::move(node)).position->second;
        } else {
          kept = &by_history.emplace(op.history_id, op).first->second;
        }
        if (auto r = t.retry_targets.find(op.request_id); r != t.retry_targets.end()) {
          kept->targets = MergeRetryTargets(r->second.targets, op.targets);
        }
      }
      if (!op.Done()) {
        to_active = true;
        any_active = true;
      } else if (RecentlyUpdated(op, now)) {
        to_active = true;
        int64_t due = op.updated_at_ms + kFinishedSendWindowMs;
        if (deadline == 0 || due < deadline) deadline = due;
      }
      if (!dismissed && ShouldTrackSendOp(live.send.request, now, op) &&
          StaysInView(op, previous, now)) {
        if (LanProgress lan = LanSendProgress(op); lan.any) {
          UpdateTransferSpeed(live, op.id, lan.bytes, now, !op.Done());
        }
        to_transfers = true;
      }
    } else if (op.kind == "receive") {
      if (!op.Done()) {
        receiving.insert(op.id);
        any_active = true;
      }
      if (!t.discarded_receives.contains(op.id) && !dismissed && ShouldTrackReceiveOp(now, op) &&
          StaysInView(op, previous, now)) {
        UpdateTransferSpeed(live, op.id, op.receive->progress.bytes_received, now, !op.Done());
        to_transfers = true;
      }
    }
    // Copied only when both lists hold it.
    if (to_active) add_active(op, to_transfers);
    if (to_transfers) transfers.push_back(std::move(op));
  }

  SortNewestFirst(transfers);
  std::erase_if(t.retry_targets, [&](const auto& kv) {
    if (matched.contains(kv.first)) return false;
    const HistoryRetry& r = kv.second;
    return r.seen || (r.expires_at != 0 && r.expires_at <= now);
  });
  std::erase_if(t.discarded_receives,
                [&](const std::string& id) { return !receiving.contains(id); });
  t.ops_by_history = std::move(by_history);
  active.resize(active_n);
  t.active_ops = std::move(active);
  t.transfer_ops = std::move(transfers);
  if (any_active) {
    t.transfer_auto_hide_at = 0;
    live.ops_next_refresh = now + kOperationsActiveRefreshMs;
  } else {
    live.ops_next_refresh = deadline;
  }
}

void LoadOperations(ViewState& v) {
  if (!v.live) return;
  LiveState& live = *v.live;
  if (live.ops_loading || !live.core->client) return;
  if (!live.ops_dirty && (live.ops_next_refresh == 0 || live.ops_next_refresh > live.Now())) {
    return;
  }
  live.ops_loading = true;
  live.ops_dirty = false;
  std::shared_ptr<LiveCore> core = live.core;
  core->tasks.Spawn([core] {
    auto [ctx, cancel] = base::WithTimeout(core->ctx, kOperationsTimeoutMs);
    api::Reply<std::vector<base::json::Value>> reply = core->client->Operations(ctx);
    cancel();
    core->Post(core->ctx, [reply = std::move(reply)](ViewState& view) {
      LiveState& l = *view.live;
      l.ops_loading = false;
      if (!reply.status) {
        int64_t now = l.Now();
        if (l.ops_next_refresh == 0 || l.ops_next_refresh <= now) {
          l.ops_next_refresh = now + kOperationsRetryMs;
        }
        return;
      }
      ApplyOperations(l, DecodeOperations(reply.value));
    });
  });
}

void DiscardReceive(ViewState& v, std::string_view id) {
  if (!v.live || id.empty()) return;
  TransferTracking& t = v.live->tracking;
  t.discarded_receives.emplace(id);
  t.dismissed_transfers.emplace(id);
  RemoveTransfer(t, id);
  std::shared_ptr<LiveCore> core = v.live->core;
  if (!core->client) return;
  core->tasks.Spawn([core, id = std::string(id)] {
    auto [ctx, cancel] = base::WithTimeout(core->ctx, kOperationsTimeoutMs);
    (void)core->client->DiscardReceive(ctx, id);
    cancel();
    if (core->ops_changed.Raise()) core->Wake();
  });
}

void DismissTransferOp(ViewState& v, std::string_view id) {
  if (!v.live || id.empty()) return;
  TransferTracking& t = v.live->tracking;
  t.dismissed_transfers.emplace(id);
  RemoveTransfer(t, id);
  if (!TransfersLeft(v)) t.transfer_auto_hide_at = 0;
}

void ClearFinishedTransfers(ViewState& v) {
  if (!v.live) return;
  TransferTracking& t = v.live->tracking;
  std::erase_if(t.transfer_ops, [&](const Operation& op) {
    if (!op.Done()) return false;
    t.dismissed_transfers.insert(op.id);
    return true;
  });
  t.transfer_auto_hide_at = 0;
}

bool TransfersLeft(const ViewState& v) {
  return v.live && (!v.live->tracking.transfer_ops.empty() || v.live->send.running());
}

int ReconcileTransferAutoHide(ViewState& v, int64_t now_ms, bool centre_open) {
  if (!v.live) return 0;
  LiveState& live = *v.live;
  TransferTracking& t = live.tracking;
  bool busy = live.send.running();
  bool failure = false;
  for (const Operation& op : t.transfer_ops) {
    busy |= !op.Done();
    failure |= TransferOpHasFailure(op);
  }
  if (busy || failure || t.transfer_ops.empty() || centre_open) {
    t.transfer_auto_hide_at = 0;
    return 0;
  }
  if (t.transfer_auto_hide_at == 0) t.transfer_auto_hide_at = now_ms + kTransferAutoHideMs;
  if (t.transfer_auto_hide_at > now_ms) {
    int64_t soon = now_ms + kOperationsActiveRefreshMs;
    if (live.ops_next_refresh == 0 || live.ops_next_refresh > soon) live.ops_next_refresh = soon;
    int64_t left = t.transfer_auto_hide_at - now_ms;
    return static_cast<int>((left + 999) / 1000);
  }
  for (const Operation& op : t.transfer_ops) t.dismissed_transfers.insert(op.id);
  t.transfer_ops.clear();
  t.transfer_auto_hide_at = 0;
  return 0;
}

}  // namespace zuvi::desktopui
