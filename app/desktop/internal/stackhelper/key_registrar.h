// The session keys over the helper's key registrar (on X11: passive grabs of the key with every
// lock-mask variant): accelerator texts of the session shortcuts become the registrar's physical
// combinations ("shift+left" -> "shift+arrowleft").
//
// Thread safety: as the wrapped registrar (the main thread).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/globalshortcuts/globalshortcuts.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"

namespace zuvi::stackhelper {

// The physical combination of an accelerator; an error for one the shortcut grammar refuses.
base::Result<std::string> CombinationOf(std::string_view accelerator);

std::shared_ptr<ShortcutRegistrar> RegistrarOver(
    std::shared_ptr<globalshortcuts::KeyRegistrar> keys);

}  // namespace zuvi::stackhelper
