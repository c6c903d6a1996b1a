// The instruction word of compiled Lua code and its 42 opcodes.
//
// Layout (bit 0 least significant): opcode 26-31, A 18-25, C 9-17, B 0-8; Bx is C and B together
// (bits 0-17) and sBx is Bx stored with a bias of kMaxArgSbx. An RK operand at or above kBitRK
// names constant (operand - kBitRK), below it a register.
//
// Thread safety: constants and pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace zuvi::luavm {

using Instruction = uint32_t;

enum OpCode : int {
  OP_MOVE,
  OP_MOVEN,
  OP_LOADK,
  OP_LOADBOOL,
  OP_LOADNIL,
  OP_GETUPVAL,
  OP_GETGLOBAL,
  OP_GETTABLE,
  OP_GETTABLEKS,
  OP_SETGLOBAL,
  OP_SETUPVAL,
  OP_SETTABLE,
  OP_SETTABLEKS,
  OP_NEWTABLE,
  OP_SELF,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_POW,
  OP_UNM,
  OP_NOT,
  OP_LEN,
  OP_CONCAT,
  OP_JMP,
  OP_EQ,
  OP_LT,
  OP_LE,
  OP_TEST,
  OP_TESTSET,
  OP_CALL,
  OP_TAILCALL,
  OP_RETURN,
  OP_FORLOOP,
  OP_FORPREP,
  OP_TFORLOOP,
  OP_SETLIST,
  OP_CLOSE,
  OP_CLOSURE,
  OP_VARARG,
  OP_NOP,
};

inline constexpr int kNumOpCodes = OP_NOP + 1;

enum class OpFormat { kABC, kABx, kASbx };

inline constexpr int kMaxArgA = 255;
inline constexpr int kMaxArgB = 511;
inline constexpr int kMaxArgC = 511;
inline constexpr int kMaxArgBx = 262143;
inline constexpr int kMaxArgSbx = 131071;
inline constexpr int kBitRK = 256;
inline constexpr int kMaxIndexRK = 255;
// Values stored by one SETLIST batch.
inline constexpr int ListBatchSize = 50;

constexpr int GetOpCode(Instruction i) { return static_cast<int>(i >> 26); }
constexpr int GetArgA(Instruction i) { return static_cast<int>((i >> 18) & 0xFF); }
constexpr int GetArgB(Instruction i) { return static_cast<int>(i & 0x1FF); }
constexpr int GetArgC(Instruction i) { return static_cast<int>((i >> 9) & 0x1FF); }
constexpr int GetArgBx(Instruction i) { return static_cast<int>(i & 0x3FFFF); }
constexpr int GetArgSbx(Instruction i) { return GetArgBx(i) - kMaxArgSbx; }

constexpr Instruction SetOpCode(Instruction i, int op) {
  return (i & 0x03FFFFFFu) | (static_cast<Instruction>(op & 0x3F) << 26);
}
constexpr Instruction SetArgA(Instruction i, int a) {
  return (i & ~(0xFFu << 18)) | (static_cast<Instruction>(a & 0xFF) << 18);
}
constexpr Instruction SetArgB(Instruction i, int b) {
  return (i & ~0x1FFu) | static_cast<Instruction>(b & 0x1FF);
}
constexpr Instruction SetArgC(Instruction i, int c) {
  return (i & ~(0x1FFu << 9)) | (static_cast<Instruction>(c & 0x1FF) << 9);
}
constexpr Instruction SetArgBx(Instruction i, int bx) {
  return (i & ~0x3FFFFu) | static_cast<Instruction>(bx & 0x3FFFF);
}
constexpr Instruction SetArgSbx(Instruction i, int sbx) { return SetArgBx(i, sbx + kMaxArgSbx); }

constexpr Instruction CreateABC(int op, int a, int b, int c) {
  return SetArgB(SetArgC(SetArgA(SetOpCode(0, op), a), c), b);
}
constexpr Instruction CreateABx(int op, int a, int bx) {
  return SetArgBx(SetArgA(SetOpCode(0, op), a), bx);
}
constexpr Instruction CreateASbx(int op, int a, int sbx) {
  return SetArgSbx(SetArgA(SetOpCode(0, op), a), sbx);
}

constexpr bool IsK(int rk) { return (rk & kBitRK) != 0; }
constexpr int IndexK(int rk) { return rk & ~kBitRK; }
constexpr int RKAsK(int index) { return index | kBitRK; }

// The opcode's name ("MOVE") and format. REQUIRES: 0 <= op < kNumOpCodes.
const char* OpName(int op);
OpFormat OpFormatOf(int op);

// The listing text of one instruction word; empty for an undefined opcode.
std::string OpToString(Instruction inst);

// Lua's floating-point byte for a table size hint (x below 8 as is, else eeeee xxx).
int IntToFloatingByte(int x);

}  // namespace zuvi::luavm
