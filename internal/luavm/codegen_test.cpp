#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "internal/luavm/compile.h"

namespace zuvi::luavm {
namespace {

std::shared_ptr<const FunctionProto> MustCompile(std::string_view source,
                                                 const CompileOptions& options = {}) {
  auto proto = CompileSource(source, "t", options);
  EXPECT_TRUE(proto) << (proto ? "" : proto.error().message());
  return proto ? *proto : std::make_shared<FunctionProto>();
}

std::vector<Instruction> OpsOf(const FunctionProto& p, int op) {
  std::vector<Instruction> out;
  for (Instruction i : p.Code) {
    if (GetOpCode(i) == op) out.push_back(i);
  }
  return out;
}

std::string Items(int n) {
  std::string s = "t = {";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i % 7);
  return s + "}";
}

TEST(CodegenTest, ConstantPoolUsesIeeeEquality) {
  auto p = MustCompile("a = 0; b = -0; c = 0/0; d = 0/0; e = 'x'; f = 'x'");
  // 0 and -0 share one entry; the two NaNs take two; the names and "x" one each.
  int numbers = 0;
  int nans = 0;
  for (const Constant& k : p->Constants) {
    if (!k.IsNumber()) continue;
    ++numbers;
    if (std::isnan(k.AsNumber())) ++nans;
  }
  EXPECT_EQ(numbers, 3);
  EXPECT_EQ(nans, 2);
  EXPECT_EQ(p->Constants.size(), 10u);
  ASSERT_EQ(p->stringConstants.size(), p->Constants.size());
  // Assignment targets' names enter the pool before their values.
  EXPECT_EQ(p->stringConstants[0], "a");
  EXPECT_EQ(p->stringConstants[1], "");  // the number 0
}

TEST(CodegenTest, SetListBatchesLargeConstructors) {
  auto p = MustCompile(Items(1000));
  auto setlists = OpsOf(*p, OP_SETLIST);
  ASSERT_EQ(setlists.size(), 20u);
  for (size_t i = 0; i < setlists.size(); ++i) {
    EXPECT_EQ(GetArgB(setlists[i]), 50);
    EXPECT_EQ(GetArgC(setlists[i]), static_cast<int>(i) + 1);
  }

  // Batch 512 does not fit C: C = 0 and the batch number follows as a raw word.
  p = MustCompile(Items(512 * 50));
  bool found = false;
  for (size_t i = 0; i + 1 < p->Code.size(); ++i) {
    Instruction inst = p->Code[i];
    if (GetOpCode(inst) == OP_SETLIST && GetArgC(inst) == 0) {
      EXPECT_EQ(p->Code[i + 1], 512u);
      EXPECT_EQ(p->DbgSourcePositions[i + 1], p->DbgSourcePositions[i]);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(p->Code.size(), p->DbgSourcePositions.size());
}

TEST(CodegenTest, RawBatchWordIsNeverMergedIntoMoves) {
  // After the raw batch word, a run of MOVEs must not swallow it into a MOVEN.
  auto p = MustCompile("local a, b, c, d\n" + Items(512 * 50) + "\na, b, c, d = d, c, b, a");
  for (size_t i = 0; i + 1 < p->Code.size(); ++i) {
    if (GetOpCode(p->Code[i]) == OP_SETLIST && GetArgC(p->Code[i]) == 0) {
      EXPECT_EQ(p->Code[i + 1], 512u);
    }
  }
}

TEST(CodegenTest, MergesMoveRuns) {
  auto p = MustCompile("local a, b, c, d, e\nreturn a, b, c, d, e");
  auto moven = OpsOf(*p, OP_MOVEN);
  ASSERT_EQ(moven.size(), 1u);
  EXPECT_EQ(GetArgC(moven[0]), 4);
  EXPECT_EQ(OpsOf(*p, OP_MOVE).size(), 4u);
}

TEST(CodegenTest, VarargFlagsAndCompatLocal) {
  struct Case {
    const char* source;
    bool compat;
    int main_flags;
    int child_flags;
    bool child_has_arg;
  };
  const Case cases[] = {
      {"f = function(...) end", true, 7, 7, true},
      {"f = function(...) return ... end return ...", true, 3, 3, true},
      {"f = function(...) end", false, 2, 2, false},
      {"f = function(a) end", true, 7, 0, false},
  };
  for (const Case& c : cases) {
    CompileOptions options;
    options.vararg_compat = c.compat;
    auto p = MustCompile(c.source, options);
    ASSERT_EQ(p->FunctionPrototypes.size(), 1u) << c.source;
    const FunctionProto& child = *p->FunctionPrototypes[0];
    EXPECT_EQ(p->IsVarArg, c.main_flags) << c.source;
    EXPECT_EQ(child.IsVarArg, c.child_flags) << c.source;
    bool has_arg = !child.DbgLocals.empty() && child.DbgLocals.back().Name == "arg";
    EXPECT_EQ(has_arg, c.child_has_arg) << c.source;
    EXPECT_TRUE(p->DbgLocals.empty());
  }
}

TEST(CodegenTest, RecordsCallNamesAndLocalScopes) {
  auto p = MustCompile("do local x = 1 end\ndo local y = 2 end\nprint(t.field, o:m(), (f)())");
  ASSERT_EQ(p->DbgLocals.size(), 2u);
  // Sibling blocks reuse the register; each local has its own range.
  EXPECT_EQ(p->DbgLocals[0].StartPc, 1);
  EXPECT_EQ(p->DbgLocals[0].EndPc, 0);
  EXPECT_EQ(p->DbgLocals[1].StartPc, 2);
  std::vector<std::string> names;
  for (const DbgCall& call : p->DbgCalls) {
    names.push_back(call.Name);
    EXPECT_EQ(GetOpCode(p->Code[static_cast<size_t>(call.Pc)]), OP_CALL);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"m", "f", "print"}));

  auto q = MustCompile("local a = 1\nlocal b = 2\nx = a + b");
  EXPECT_EQ(q->LocalName(1, 2), (std::pair<std::string, bool>{"a", true}));
  EXPECT_EQ(q->LocalName(2, 2), (std::pair<std::string, bool>{"", false}));  // b starts at 2
  EXPECT_EQ(q->LocalName(2, 3), (std::pair<std::string, bool>{"b", true}));
}

// With more than 256 constants the method name needs a register; it must not be the slot SELF
// fills with the receiver (A+1) or the function (A).
TEST(CodegenTest, SelfKeyRegisterDoesNotOverlapItsResults) {
  std::string src;
  for (int i = 0; i < 300; ++i) src += "x = " + std::to_string(i) + "\n";
  src += "o:m(1)";
  auto p = MustCompile(src);
  auto selfs = OpsOf(*p, OP_SELF);
  ASSERT_EQ(selfs.size(), 1u);
  int a = GetArgA(selfs[0]);
  int key = GetArgC(selfs[0]);
  ASSERT_FALSE(IsK(key));
  EXPECT_GE(key, a + 2);
  // The argument still goes right after self.
  auto loads = OpsOf(*p, OP_LOADK);
  EXPECT_EQ(GetArgA(loads.back()), a + 2);
  auto calls = OpsOf(*p, OP_CALL);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(GetArgB(calls[0]), 3);  // self and one argument
}

TEST(CodegenTest, ThreadsJumpsAndCountsRegisters) {
  // `while true do end` is a single jump to itself.
  auto p = MustCompile("while true do end");
  ASSERT_EQ(p->Code.size(), 2u);
  EXPECT_EQ(GetOpCode(p->Code[0]), OP_JMP);
  EXPECT_EQ(GetArgSbx(p->Code[0]), -1);
  EXPECT_EQ(p->NumUsedRegisters, 2);
  EXPECT_EQ(p->LastLineDefined, 2);
}

}  // namespace
}  // namespace zuvi::luavm
