#include "app/desktop/internal/helper/cue_and_stack.h"

#include "app/desktop/internal/helper/tray_steps.h"

namespace zuvi::helper {

CueAndStack::CueAndStack(const TrayOptions& o, TrayRuntime& rt, MainLoop& loop,
                         const base::Context& ctx)
    : cue_client(o.socket),
      cue_roles(RealRoleOps(o.dir, o.socket)),
      cue(CueDeps(o, rt, cue_client, cue_roles, cue_keys, loop)),
      stack_roles(RealRoleOps(o.dir, o.socket)),
      stack_overlay([&stack_roles = stack_roles, ctx](const stackhelper::Snapshot& s) {
        SyncStackOverlay(ctx, stack_roles, s);
      }),
      stack_changes(std::make_shared<SnapshotGate>(
          [&cue = cue, &stack_overlay = stack_overlay](const stackhelper::Snapshot& s) {
            cue.SetSuppressed("floating_stack", s.Active);
            stack_overlay.Push(s);
          })),
      close_stack_changes([this] { stack_changes->Close(); }),
      stack(stackhelper::Coordinator::New(StackOptions(o, loop, ctx, stack_changes))) {}

}  // namespace zuvi::helper
