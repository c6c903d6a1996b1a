// The compiled form of a pattern: a short instruction program for the matching machine.
// Internal to pm.
//
// Thread safety: a Program is a value; a const Program may be run by many threads at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::luavm::pm {

// A character class as the set of bytes it matches.
struct ByteSet {
  uint64_t bits[4] = {0, 0, 0, 0};

  bool Matches(unsigned char c) const { return ((bits[c >> 6] >> (c & 63)) & 1u) != 0; }
  void Add(unsigned char c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
  void AddRange(int first, int last) {
    for (int c = first; c <= last; ++c) Add(static_cast<unsigned char>(c));
  }
  void Union(const ByteSet& other) {
    for (int i = 0; i < 4; ++i) bits[i] |= other.bits[i];
  }
  void Invert() {
    for (auto& word : bits) word = ~word;
  }
};

// Numbered as the machine's opcode table.
enum class OpCode : uint8_t {
  opClass = 0,
  opAccept = 1,
  opAcceptEnd = 2,
  opJump = 3,
  opSplit = 4,
  opSave = 5,
  opSavePos = 6,
  opBalance = 7,
  opBackref = 8,
};

// How the machine may run an instruction together with the ones around it (a single class
// repeated), with the same steps, nesting and result as running them one by one.
enum class Run : uint8_t {
  kNone = 0,
  kPlus = 1,  // at the opClass of "+": opClass C; opSplit (here, here + 2)
  kStar = 2,  // at the opSplit of "*": opSplit (here + 1, here + 3); opClass C; opJump here
  kLazy = 3,  // at the opClass of "-": opSplit (here + 2, here); opClass C; opJump here - 1
};

// Unused operands hold -1; Class is an index into Program::classes, -1 when absent.
struct Inst {
  OpCode op;
  Run run = Run::kNone;
  int32_t Class = -1;
  int32_t Operand1 = -1;
  int32_t Operand2 = -1;
};

struct Program {
  std::vector<Inst> insts;
  std::vector<ByteSet> classes;
  bool must_head = false;  // "^": only the first start position is tried
  // With first_known, every match starts with a byte of first (the pattern cannot match empty),
  // so a search may skip the start positions whose byte is not in it.
  bool first_known = false;
  ByteSet first;
  // Capture slots every accepting path writes: one past the highest slot an instruction names.
  uint32_t slot_count = 0;
};

// Fills prog's first and first_known from its instructions.
void ComputeFirstBytes(Program& prog);

// Fills the run hints of prog's instructions and its slot_count.
void ComputeRuns(Program& prog);

// Parses and compiles pattern. A syntax error is returned as a base::Error carrying a pm::Error.
// REQUIRES: pattern.size() <= kMaxInputLength.
base::Result<Program> CompilePattern(std::string_view pattern);

// The base::Error that carries a pm::Error with its printed text.
base::Error MakeError(int pos, std::string message);

}  // namespace zuvi::luavm::pm
