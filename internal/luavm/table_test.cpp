#include "internal/luavm/table.h"

#include <gtest/gtest.h>

#include <string>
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

TEST_F(TableTest, WriteFarPastTheEndKeepsTheArraySmall) {
  // One write to a huge index must not reserve every slot below it.
  for (double key : {1e6, 67108863.0}) {
    LTable* t = L->NewTable(0, 0);
    t->RawSet(N(1), N(1));
    t->RawSet(N(key), N(2));
    EXPECT_LE(t->array().capacity(), 64u) << key;
    EXPECT_LT(t->ApproxBytes(), size_t{1} << 16) << key;
    EXPECT_EQ(t->RawGet(N(key)), N(2)) << key;
    EXPECT_EQ(t->RawGetInt(static_cast<int64_t>(key)), N(2)) << key;
    EXPECT_EQ(t->Len(), 1) << key;
    EXPECT_EQ(Traverse(t), (std::vector<std::string>{"1", ValueText(N(key))})) << key;
    t->RawSet(N(key), kNil);
    EXPECT_TRUE(t->RawGet(N(key)).IsNil()) << key;
    EXPECT_EQ(Traverse(t), (std::vector<std::string>{"1"})) << key;
  }
}

TEST_F(TableTest, ArrayGrowsWhileDenseAndAdoptsHashKeys) {
  // Keys written sparsely sit in the hash part; once the run from 1 reaches them (or the array
  // is dense enough to span the gap) they move to the array part, each key once.
  LTable* t = L->NewTable(0, 0);
  t->RawSet(N(100), N(100));
  t->RawSet(N(99), N(99));
  EXPECT_TRUE(t->array().empty());
  for (int i = 1; i <= 98; ++i) t->RawSetInt(i, N(i));
  EXPECT_EQ(t->array().size(), 100u);
  EXPECT_EQ(t->Len(), 100);
  std::vector<std::string> keys = Traverse(t);
  ASSERT_EQ(keys.size(), 100u);
  for (int i = 1; i <= 100; ++i) EXPECT_EQ(keys[static_cast<size_t>(i - 1)], ValueText(N(i)));

  // Every other slot filled: the array spans the gaps, as it stays half full.
  LTable* u = L->NewTable(0, 0);
  for (int i = 1; i <= 1001; i += 2) u->RawSetInt(i, N(i));
  EXPECT_EQ(u->array().size(), 1001u);
  EXPECT_EQ(u->RawGetInt(1001), N(1001));
  EXPECT_TRUE(u->RawGetInt(1000).IsNil());

  // A key beyond a gap that the array then grows over is replaced, not duplicated.
  LTable* w = L->NewTable(0, 0);
  for (int i = 1; i <= 40; ++i) w->RawSetInt(i, N(i));
  w->RawSetInt(200, N(1));
  for (int i = 41; i <= 120; ++i) w->RawSetInt(i, N(i));
  w->RawSetInt(200, N(2));
  EXPECT_EQ(w->RawGetInt(200), N(2));
  EXPECT_EQ(Traverse(w).size(), 121u);
}

TEST_F(TableTest, NegativeZeroIsZeroKey) {
  LTable* t = L->NewTable(0, 0);
  t->RawSet(N(-0.0), N(1));
  EXPECT_EQ(t->RawGet(N(0)), N(1));
}

TEST_F(TableTest, ManyStringKeysSurviveGrowthAndDeletion) {
  // Enough keys to grow the hash part several times and make probes collide; every other key is
  // deleted before the growth goes on, so later probes pass deleted nodes.
  LTable* t = L->NewTable(0, 0);
  std::vector<LValue> keys;
  for (int i = 0; i < 300; ++i) keys.push_back(L->NewString("k" + std::to_string(i)));
  for (int i = 0; i < 300; ++i) {
    t->RawSet(keys[static_cast<size_t>(i)], N(i));
    if (i % 2 == 1) t->RawSet(keys[static_cast<size_t>(i - 1)], kNil);
  }
  for (int i = 0; i < 300; ++i) {
    LValue want = i % 2 == 1 ? N(i) : kNil;
    EXPECT_EQ(t->RawGet(keys[static_cast<size_t>(i)]), want) << i;
    EXPECT_EQ(t->RawGetString(keys[static_cast<size_t>(i)].AsString()), want) << i;
  }
  EXPECT_TRUE(t->RawGet(L->NewString("absent")).IsNil());
  EXPECT_EQ(t->FindStringSlot(L->NewString("absent").AsString()), nullptr);
  std::vector<std::string> order = Traverse(t);
  ASSERT_EQ(order.size(), 150u);
  for (size_t j = 0; j < order.size(); ++j) EXPECT_EQ(order[j], "k" + std::to_string(2 * j + 1));
  // A deleted key set again keeps its first place in the order, through the rehashes.
  t->RawSet(keys[0], N(0));
  EXPECT_EQ(Traverse(t).front(), "k0");
  EXPECT_EQ(t->RawGet(keys[0]), N(0));
}

TEST_F(TableTest, TraversalGoesOnAcrossRehashAndClearing) {
  // Clearing the visited key is allowed during a traversal; a rehash forced by new keys part way
  // through neither repeats nor skips the keys that were there before it.
  LTable* t = L->NewTable(0, 0);
  for (int i = 0; i < 6; ++i) t->RawSet(L->NewString("a" + std::to_string(i)), N(i));
  std::vector<std::string> seen;
  LValue key, k, v;
  int added = 0;
  while (t->Next(key, &k, &v)) {
    seen.push_back(ValueText(k));
    t->RawSet(k, kNil);
    if (added < 40) {
      for (int j = 0; j < 10; ++j, ++added)
        t->RawSet(L->NewString("b" + std::to_string(added)), N(j));
    }
    key = k;
  }
  ASSERT_EQ(seen.size(), 46u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], "a" + std::to_string(i));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(seen[static_cast<size_t>(6 + i)], "b" + std::to_string(i));
  EXPECT_TRUE(Traverse(t).empty());
}

TEST_F(TableTest, NumberKeysThatCompareEqualAreOneKey) {
  // Numbers are one kind: a key written as an integral float, or as -0, is the key it equals, in
  // the array part, past it in the hash part, and beyond the array's range.
  struct Case {
    double written;
    double read;
  } cases[] = {{3.0, 3},
               {-0.0, 0},
               {0.0, -0.0},
               {1e6, 1000000},
               {67108864.0, 67108864},
               {-2.0, -2},
               {9007199254740992.0, 9007199254740992.0},
               {0.5, 1.0 / 2}};
  for (const Case& c : cases) {
    LTable* t = L->NewTable(0, 0);
    t->RawSet(N(c.written), N(1));
    t->RawSet(N(c.read), N(2));
    EXPECT_EQ(t->RawGet(N(c.written)), N(2)) << c.written;
    EXPECT_EQ(Traverse(t).size(), 1u) << c.written;
  }
  // Keys of other kinds never meet a number key's node.
  LTable* t = L->NewTable(0, 0);
  t->RawSet(N(1), N(1));
  t->RawSet(L->NewString("1"), N(2));
  t->RawSet(kTrue, N(3));
  t->RawSetH(N(1), N(4));
  EXPECT_EQ(t->RawGet(N(1)), N(1));
  EXPECT_EQ(t->RawGet(L->NewString("1")), N(2));
  EXPECT_EQ(t->RawGet(kTrue), N(3));
  EXPECT_TRUE(t->RawGet(kFalse).IsNil());
}

TEST_F(TableTest, PresizedAndEmptyHashParts) {
  // An empty hash part answers every lookup without storage; a presized one holds its keys
  // without growing.
  LTable* e = L->NewTable(0, 0);
  LValue s = L->NewString("s");
  EXPECT_TRUE(e->RawGet(s).IsNil());
  EXPECT_EQ(e->FindStringSlot(s.AsString()), nullptr);
  EXPECT_TRUE(e->RawGetH(N(0.5)).IsNil());
  LValue k, v;
  EXPECT_FALSE(e->Next(kNil, &k, &v));
  e->RawSet(s, kNil);  // deleting from an empty part stores nothing
  EXPECT_EQ(e->ApproxBytes(), L->NewTable(0, 0)->ApproxBytes());

  LTable* p = L->NewTable(0, 7);
  size_t before = p->ApproxBytes();
  for (int i = 0; i < 7; ++i) p->RawSet(L->NewString("f" + std::to_string(i)), N(i));
  EXPECT_EQ(p->ApproxBytes(), before);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(p->RawGet(L->NewString("f" + std::to_string(i))), N(i));
}

}  // namespace
}  // namespace zuvi::luavm
