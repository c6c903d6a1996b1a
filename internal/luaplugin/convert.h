// Conversions between the plugin contract's records and the Lua tables a plugin script sees: the
// configuration given to `init`, and the item, policy and event tables of the role calls.
//
// Thread safety: each function works in the given state and follows its rule (one thread at a
// time). The tables returned are new and unanchored: the caller pushes or stores them before any
// Lua code runs, or the collector may reclaim them.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "internal/luavm/state.h"
#include "plugin/plugin.h"

namespace zuvi::luaplugin {

// Values deeper than this below the top of the configuration are refused.
inline constexpr int kMaxConfigDepth = 16;

inline const base::ErrorKind kErrUnsupportedConfigValue{"unsupported config value"};
inline const base::ErrorKind kErrConfigTooDeep{"too deep"};

// One configuration value at depth (0 at the top) as a Lua value: null as nil, booleans, numbers
// (an integer literal must fit 64-bit signed), strings, arrays (nil elements skipped so the rest
// move down) and objects (nil members left out). Fails with kErrConfigTooDeep when depth is over
// kMaxConfigDepth, whatever the value, and with kErrUnsupportedConfigValue for a number no Lua
// number stands for exactly as the configuration meant it.
base::Result<luavm::LValue> ToLua(luavm::LState* L, const base::json::Value& value, int depth);

// The whole configuration (a map at depth 0) as a table; an empty map gives an empty table.
base::Result<luavm::LTable*> ConfigTable(luavm::LState* L, const plugin::Config& config);

// id, type, text, formats, files (name, size), origin (kind, device_id, plugin_id), in that key
// order; the source application is not shown to scripts.
luavm::LTable* ItemTable(luavm::LState* L, const plugin::Item& item);
// persist, sync, tags, expire_ms (whole milliseconds, truncated toward zero).
luavm::LTable* PolicyTable(luavm::LState* L, const plugin::Policy& policy);
// kind, item_id, at_ms.
luavm::LTable* EventTable(luavm::LState* L, const plugin::Event& event);

// Sets t[key] = value without metamethods; key is interned in L.
void SetField(luavm::LState* L, luavm::LTable* t, std::string_view key, const luavm::LValue& value);

}  // namespace zuvi::luaplugin
