// Redraw scheduling: wake asks for one frame now; ScheduleWake keeps one timer armed for the
// nearest moment at which the view would change without input.
#include <algorithm>

#include "app/desktop/internal/desktopui/live/live_internal.h"

namespace zuvi::desktopui {
namespace {

// Candidates that are a start time plus the visibility threshold count only while still ahead.
void ConsiderThreshold(int64_t& due, int64_t since, int64_t now) {
  if (since == 0) return;
  int64_t at = since + 120;
  if (at <= now) return;
  if (due == 0 || at < due) due = at;
}

void Consider(int64_t& due, int64_t at) {
  if (at == 0) return;
  if (due == 0 || at < due) due = at;
}

}  // namespace

void LiveCore::Wake() {
  std::weak_ptr<Waker> services;
  {
    std::lock_guard<std::mutex> lock(wake_mu);
    services = wake_services;
  }
  if (ctx.Done()) return;
  if (std::shared_ptr<Waker> w = services.lock()) w->Wake();
}

void StopWake(LiveCore& core) {
  std::lock_guard<std::mutex> lock(core.wake_mu);
  if (core.wake_timer) core.wake_timer->Stop();
  core.wake_services.reset();
}

int64_t NextWakeDeadline(const ViewState& v) {
  const LiveState& live = *v.live;
  int64_t now = live.Now();
  int64_t due = 0;
  if (!live.loading && !live.busy) {
    int64_t later = std::max(live.next_refresh, live.page_retry);
    Consider(due, later);
  }
  if (live.foreground_loading) ConsiderThreshold(due, live.loading_since, now);
  ConsiderThreshold(due, live.detail_loading_since, now);
  if (live.busy) ConsiderThreshold(due, live.busy_since, now);
  if (v.commands.Has<cmd::NextPageDeadline>())
    Consider(due, v.commands.Get<cmd::NextPageDeadline>()(v));
  if (!live.ops_loading) Consider(due, live.ops_next_refresh);
  if (live.count_retry_at > now) Consider(due, live.count_retry_at);
  for (const CountCache* c : {&live.sidebar, &live.heading}) {
    if (c->retry_at > now) Consider(due, c->retry_at);
  }
  return due;
}

void ScheduleWake(ViewState& v) {
  int64_t due = NextWakeDeadline(v);
  std::shared_ptr<LiveCore> core = v.live->core;
  std::lock_guard<std::mutex> lock(core->wake_mu);
  if (core->ctx.Done()) return;
  if (due == core->wake_due) {
    // The timer for this deadline still runs, or the frame it woke found the deadline already
    // past and left it standing (an expired code on display): arming again would only wake the
    // same frame every millisecond. A timer that fired in the very millisecond the deadline is
    // due woke a frame that may have found it not yet past: that one is armed once more.
    if (!core->wake_fired_at || *core->wake_fired_at > due) return;
  }
  if (core->wake_timer) core->wake_timer->Stop();
  core->wake_timer.reset();
  core->wake_fired_at.reset();
  core->wake_due = due;
  if (due == 0) return;
  int64_t delay = std::max<int64_t>(1, due - core->Now());
  std::weak_ptr<LiveCore> weak = core;
  core->wake_timer = core->clock.AfterFunc(delay, [weak, due] {
    std::shared_ptr<LiveCore> c = weak.lock();
    if (!c) return;
    {
      std::lock_guard<std::mutex> lock(c->wake_mu);
      if (c->wake_due == due) c->wake_fired_at = c->Now();
    }
    c->Wake();
  });
}

}  // namespace zuvi::desktopui
