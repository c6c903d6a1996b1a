// The sandbox's `utf8` table: valid, len and sub over well-formed UTF-8 (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF). Each function charges the attached budget the
// byte length of its string before working.
//
// Thread safety: as the state it is made in.
#pragma once

#include "internal/luavm/state.h"

namespace zuvi::luavm {

// A new table holding the three functions; the caller stores it (the sandbox, as global `utf8`).
// Owned by the state's collector.
LTable* NewUtf8Table(LState* L);

}  // namespace zuvi::luavm
