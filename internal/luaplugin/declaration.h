// Reading a plugin script's returned table: whether it matches the configured declaration, and
// the action declarations it carries.
//
// Thread safety: pure functions over one state's table; the caller holds the state's thread.
// Every key is read raw (no metamethods), so reading never runs Lua code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/luaplugin/luaplugin.h"
#include "internal/luavm/state.h"
#include "plugin/plugin.h"

namespace zuvi::luaplugin {

// kErrCallbackFailed with the reason after its text ("lua plugin: callback failed: <reason>").
base::Error CallbackFailed(std::string_view reason);

// True when the table's id, version, api_version (truncated toward zero), capabilities (as a
// multiset of its string entries) and processor_stage (empty read as "annotate") equal the
// declaration's. A value of another type counts as absent.
bool MatchesDeclaration(luavm::LState* L, const luavm::LTable* table, const Spec& spec);

// The entries of the table's `actions` list, in order; no actions when it is not a table. The
// first bad entry or field ends the reading with its kErrCallbackFailed reason.
base::Result<std::vector<plugin::ActionSpec>> ReadActions(luavm::LState* L,
                                                          const luavm::LTable* table);

// True when reloading may keep the declaration: same count and pairwise equal actions, an empty
// effect equal to "commit_text".
bool SameActions(const std::vector<plugin::ActionSpec>& a,
                 const std::vector<plugin::ActionSpec>& b);

}  // namespace zuvi::luaplugin
