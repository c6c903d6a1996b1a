// Running a host callback (one that waits on the user or the operating system) off the UI thread:
// on a thread of the live model's task group, under a deadline derived from the live context, with
// its result brought back to the UI thread through the live model's results queue.
//
//   RunHostCall<base::Status>(*v.live, 5'000, open, [weak, gen](ViewState& v, base::Status st) {
//     ... drop when the state is gone or bound anew, else apply st ...
//   });
//
// Thread safety: RunHostCall and LiveOpen run on the UI thread; the callback runs on its own
// thread and apply on the UI thread. A result that cannot be handed over before the live context
// ends is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/context.h"

namespace zuvi::desktopui::settings {

// Whether the live model exists and its context has not ended.
inline bool LiveOpen(const ViewState& v) {
  return v.live && v.live->core && !v.live->core->ctx.Done();
}

// R is base::Status or a base::Result. When the deadline (or the live context) has ended by the
// time call returns, the context's error replaces whatever call returned.
template <typename R>
void RunHostCall(LiveState& live, int64_t timeout_ms, std::function<R(const base::Context&)> call,
                 std::function<void(ViewState&, R)> apply) {
  std::shared_ptr<LiveCore> core = live.core;
  core->tasks.Spawn([core, timeout_ms, call = std::move(call), apply = std::move(apply)]() mutable {
    auto [ctx, cancel] = base::WithTimeout(core->ctx, timeout_ms);
    R result = call(ctx);
    if (base::Status st = ctx.Err(); !st) result = base::Err(st.error());
    cancel();
    core->Post(core->ctx, [apply = std::move(apply), result = std::move(result)](
                              ViewState& view) mutable { apply(view, std::move(result)); });
  });
}

}  // namespace zuvi::desktopui::settings
