#include "internal/luavm/table.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/luavm/state.h"

namespace zuvi::luavm {
namespace {

LValue N(double d) { return LValue::Number(d); }

class TableTest : public ::testing::Test {
 protected:
  std::vector<std::string> Traverse(LTable* t) {
    std::vector<std::string> out;
    LValue k, v;
    LValue key;
    while (t->Next(key, &k, &v)) {
      out.push_back(ValueText(k));
      key = k;
    }
    return out;
  }
  std::unique_ptr<LState, void (*)(LState*)> L = LState::New();
};

TEST_F(TableTest, SparseArrayKeysExtendLength) {
  LTable* t = L->NewTable(0, 0);
  t->RawSet(N(1), N(10));
  t->RawSet(N(3), N(30));
  EXPECT_EQ(t->array().size(), 3u);
  EXPECT_TRUE(t->RawGetInt(2).IsNil());
  EXPECT_EQ(t->Len(), 3);
  EXPECT_EQ(Traverse(t), (std::vector<std::string>{"1", "3"}));
}

TEST_F(TableTest, KeyClassification) {
  LTable* t = L->NewTable(0, 0);
  struct Case {
    double key;
    bool array;
  } cases[] = {{0, false}, {-1, false}, {1.5, false}, {2.0, true}, {67108864, false}};
  for (const Case& c : cases) {
    LTable* u = L->NewTable(0, 0);
    u->RawSet(N(c.key), N(1));
    EXPECT_EQ(!u->array().empty(), c.array) << c.key;
    EXPECT_EQ(u->RawGet(N(c.key)), N(1)) << c.key;
  }
  // The largest array key; storing it would reserve every slot below it.
  EXPECT_EQ(ArrayIndexOf(67108863), 67108863);
  EXPECT_EQ(ArrayIndexOf(67108864), 0);
  t->RawSet(N(67108864), N(1));
  EXPECT_EQ(t->Len(), 0);
}

TEST_F(TableTest, NilInArrayKeepsSlotsAndLengthSkipsTrailingNil) {
  LTable* t = L->NewTable(0, 0);
  for (int i = 1; i <= 3; ++i) t->RawSetInt(i, N(i));
  t->RawSetInt(3, kNil);
  EXPECT_EQ(t->array().size(), 3u);
  EXPECT_EQ(t->Len(), 2);
}

TEST_F(TableTest, TraversalOrderIsArrayThenFirstInsertion) {
  LTable* t = L->NewTable(0, 0);
  t->RawSetInt(1, N(10));
  t->RawSetInt(2, N(20));
  LValue x = L->NewString("x");
  t->RawSet(x, N(1));
  t->RawSet(kTrue, N(2));
  EXPECT_EQ(Traverse(t), (std::vector<std::string>{"1", "2", "x", "true"}));
  t->RawSet(x, kNil);
  EXPECT_EQ(Traverse(t), (std::vector<std::string>{"1", "2", "true"}));
  t->RawSet(x, N(3));
  EXPECT_EQ(Traverse(t), (std::vector<std::string>{"1", "2", "x", "true"}));
}

TEST_F(TableTest, EmptiedMapPartsEndTraversal) {
  LTable* t = L->NewTable(0, 0);
  t->RawSetInt(1, N(1));
  LValue a = L->NewString("a");
  t->RawSet(a, N(1));
  t->RawSet(a, kNil);
  EXPECT_EQ(Traverse(t), (std::vector<std::string>{"1"}));
}

TEST_F(TableTest, AppendInsertRemove) {
  LTable* t = L->NewTable(0, 0);
  t->RawSetInt(1, N(1));
  t->RawSetInt(3, kNil);  // 1, nil, nil
  t->Append(N(2));
  EXPECT_EQ(t->RawGetInt(2), N(2));
  EXPECT_EQ(t->array().size(), 3u);

  LTable* u = L->NewTable(0, 0);
  for (int i = 1; i <= 3; ++i) u->RawSetInt(i, N(i));
  u->Insert(5, N(5));
  EXPECT_TRUE(u->RawGetInt(4).IsNil());
  EXPECT_EQ(u->Len(), 5);
  u->Insert(0, N(9));
  EXPECT_EQ(u->RawGetH(N(0)), N(9));

  for (int64_t pos : {0, -1, 3}) {
    LTable* r = L->NewTable(0, 0);
    for (int i = 1; i <= 3; ++i) r->RawSetInt(i, N(i));
    EXPECT_EQ(r->Remove(pos), N(3)) << pos;
    EXPECT_EQ(r->array().size(), 2u);
  }
  LTable* r = L->NewTable(0, 0);
  for (int i = 1; i <= 3; ++i) r->RawSetInt(i, N(i));
  EXPECT_TRUE(r->Remove(4).IsNil());
  EXPECT_EQ(r->array().size(), 3u);
  EXPECT_EQ(r->Remove(1), N(1));
  EXPECT_EQ(r->RawGetInt(1), N(2));
}

TEST_F(TableTest, RawSetHKeepsNumberInHashPart) {
  LTable* t = L->NewTable(0, 0);
  t->RawSetH(N(1), N(7));
  EXPECT_TRUE(t->RawGet(N(1)).IsNil());
  EXPECT_TRUE(t->RawGetInt(1).IsNil());
  EXPECT_EQ(t->RawGetH(N(1)), N(7));
  EXPECT_EQ(Traverse(t), (std::vector<std::string>{"1"}));
}

TEST_F(TableTest, NegativeZeroIsZeroKey) {
  LTable* t = L->NewTable(0, 0);
  t->RawSet(N(-0.0), N(1));
  EXPECT_EQ(t->RawGet(N(0)), N(1));
}

}  // namespace
}  // namespace zuvi::luavm
