// The helper's action cue and floating stack, with what they work with, made in this order and
// ended in the reverse: the cue's client, roles and session keys, its coordinator (whose loop
// starts once the main loop runs); the stack's roles, the pump of its snapshots to the stack
// role, the gate through which each snapshot stands the cue back and reaches the pump, and the
// stack's coordinator, whose session keys and Ctrl+V interception live on the main loop.
//
//   CueAndStack cs(options, *rt, loop, ctx);
//   std::thread([&] { cs.cue.Run(ctx); });
//
// Thread safety: made and ended on the role's main thread; the coordinators are thread-safe.
#pragma once

#include <memory>

#include "app/desktop/internal/cuehelper/coordinator.h"
#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"
#include "app/desktop/internal/helper/deps.h"
#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/stack.h"
#include "app/desktop/internal/helper/tray_role.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "base/context.h"
#include "base/defer.h"
#include "internal/localapi/localapi.h"

namespace zuvi::helper {

struct CueAndStack {
  CueAndStack(const TrayOptions& o, TrayRuntime& rt, MainLoop& loop, const base::Context& ctx);
  CueAndStack(const CueAndStack&) = delete;
  CueAndStack& operator=(const CueAndStack&) = delete;

  api::Client cue_client;
  RoleOps cue_roles;
  std::unique_ptr<globalshortcuts::KeyRegistrar> cue_keys;  // made and used on the main loop
  cuehelper::Coordinator cue;
  RoleOps stack_roles;
  StackOverlayQueue stack_overlay;
  std::shared_ptr<SnapshotGate> stack_changes;
  base::Defer close_stack_changes;
  std::shared_ptr<stackhelper::Coordinator> stack;
};

}  // namespace zuvi::helper
