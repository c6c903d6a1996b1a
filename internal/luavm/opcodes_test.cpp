#include "internal/luavm/opcodes.h"

#include <gtest/gtest.h>

namespace zuvi::luavm {
namespace {

TEST(OpcodesTest, EncodesFieldsInTheirBits) {
  Instruction abc = CreateABC(OP_ADD, 3, 300, 5);
  EXPECT_EQ(abc, (15u << 26) | (3u << 18) | (5u << 9) | 300u);
  EXPECT_EQ(GetOpCode(abc), OP_ADD);
  EXPECT_EQ(GetArgA(abc), 3);
  EXPECT_EQ(GetArgB(abc), 300);
  EXPECT_EQ(GetArgC(abc), 5);
  EXPECT_EQ(CreateASbx(OP_JMP, 0, 0) & 0x3FFFFu, 131071u);
  EXPECT_EQ(CreateASbx(OP_JMP, 0, -1) & 0x3FFFFu, 131070u);
  EXPECT_EQ(GetArgSbx(CreateASbx(OP_JMP, 0, -131071)), -131071);
  EXPECT_EQ(GetArgSbx(CreateASbx(OP_JMP, 0, 131072)), 131072);
  EXPECT_EQ(GetArgBx(CreateABx(OP_LOADK, 1, 262143)), 262143);
  // An RK operand of 300 is constant 44; 255 is a register.
  EXPECT_TRUE(IsK(300));
  EXPECT_EQ(IndexK(300), 44);
  EXPECT_FALSE(IsK(255));
}

TEST(OpcodesTest, ListsInstructions) {
  struct Case {
    Instruction inst;
    const char* text;
  };
  const Case cases[] = {
      {CreateABC(OP_MOD, 1, 2, 259), "MOD      |  1, 2, 259; R(1) := RK(2) % RK(259)"},
      {CreateASbx(OP_NOP, 0, 7), "NOP      |  0, 7"},
      {CreateASbx(OP_JMP, 0, -3), "JMP      |  0, -3; pc+=-3"},
      {CreateABC(OP_LT, 1, 0, 256), "LT      |  1, 0, 256; if ((RK(0) <  RK(256)) ~= 1) then pc++"},
      {CreateABC(OP_VARARG, 2, 0, 0), "VARARG      |  2, 0, 0;  R(2) R(2+1) ... R(2+0-1) = vararg"},
      {CreateABC(OP_NEWTABLE, 0, 3, 0), "NEWTABLE      |  0, 3, 0; R(0) := {} (size = BC)"},
      {CreateABC(OP_TESTSET, 4, 0, 1),
       "TESTSET      |  4, 0, 1; if (R(0) <=> 1) then R(4) := R(0) else pc++"},
      {CreateABx(OP_CLOSURE, 1, 2),
       "CLOSURE      |  1, 2; R(1) := closure(KPROTO[2] R(1) ... R(1+n))"},
      {0xFFFFFFFFu, ""},
      {static_cast<Instruction>(42u << 26), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OpToString(c.inst), c.text);
}

TEST(OpcodesTest, FloatingByteMatchesTableSizeHints) {
  struct Case {
    int x;
    int fb;
  };
  const Case cases[] = {{0, 0}, {7, 7}, {8, 8}, {15, 15}, {16, 16}, {17, 17}, {51, 29}, {1000, 64}};
  for (const Case& c : cases) EXPECT_EQ(IntToFloatingByte(c.x), c.fb) << c.x;
}

}  // namespace
}  // namespace zuvi::luavm
