#include "app/desktop/internal/globalshortcuts/permissions.h"

namespace zuvi::globalshortcuts {

PermissionAnswer ProbeShortcutPermission(const base::Context& ctx) {
  if (ctx.Done()) return {"unknown", ctx.Err()};
  return {"unsupported", {}};
}

}  // namespace zuvi::globalshortcuts
