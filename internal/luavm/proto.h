// FunctionProto: one compiled Lua function, as the compiler leaves it and an interpreter runs it.
//
// Thread safety: a prototype is immutable once Compile returns it and may be shared by any number
// of threads and function values (held through std::shared_ptr<const FunctionProto>).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/luavm/constant.h"
#include "internal/luavm/opcodes.h"

namespace zuvi::luavm {

struct DbgLocalInfo {
  std::string Name;
  int StartPc = 0;  // instructions emitted before the local became visible
  int EndPc = 0;    // index of the last instruction inside its scope
};

struct DbgCall {
  std::string Name;  // "?" when the called expression has no name
  int Pc = 0;        // index of the CALL
};

// IsVarArg flags.
inline constexpr uint8_t kVarArgHasArg = 1;
inline constexpr uint8_t kVarArgIsVarArg = 2;
inline constexpr uint8_t kVarArgNeedsArg = 4;

struct FunctionProto {
  std::string SourceName;
  int LineDefined = 0;
  int LastLineDefined = 0;
  uint8_t NumUpvalues = 0;
  uint8_t NumParameters = 0;
  uint8_t IsVarArg = 0;
  uint8_t NumUsedRegisters = 0;
  std::vector<Instruction> Code;
  std::vector<Constant> Constants;  // numbers and strings only
  std::vector<std::shared_ptr<const FunctionProto>> FunctionPrototypes;
  std::vector<int> DbgSourcePositions;  // one line per code word
  std::vector<DbgLocalInfo> DbgLocals;
  std::vector<DbgCall> DbgCalls;
  std::vector<std::string> DbgUpvalues;
  // Per constant: a string constant's text, "" for a number (the keys of SELF, GETTABLEKS and
  // SETTABLEKS are read from here).
  std::vector<std::string> stringConstants;

  // The listing of this prototype and its nested ones (level 1, index 0).
  std::string String() const;

  // The name of the n-th (from 1) local active at pc, as a debugger asks for it; ("", false) when
  // fewer locals are active.
  std::pair<std::string, bool> LocalName(int n, int pc) const;
};

}  // namespace zuvi::luavm
