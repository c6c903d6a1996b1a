// The permission probe of the shortcut settings page. Global shortcuts on this desktop need no
// system permission: the probe answers "unsupported" while its context lives.
//
// Thread safety: a pure function; any thread.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::globalshortcuts {

struct PermissionAnswer {
  std::string state;  // "unsupported", or "unknown" with the context's error
  base::Status err;
};

PermissionAnswer ProbeShortcutPermission(const base::Context& ctx);

}  // namespace zuvi::globalshortcuts
