// The table library through scripts: results of each function, its deviations from the reference
// interpreter, its error messages, and sorting with hostile order functions.
#include <gtest/gtest.h>

#include <string>

#include "internal/luavm/script_test_util.h"
#include "internal/luavm/state.h"

namespace zuvi::luavm {
namespace {

class TableLibTest : public LibScriptTest {
 protected:
  TableLibTest() : LibScriptTest(OpenTable) {}
};

struct Case {
  const char* src;
  const char* want;
};

TEST_F(TableLibTest, Functions) {
  const Case cases[] = {
      // concat: range clamping and the three-argument rule.
      {"print(table.concat({1, 2, 3}, ',', 2))", "2,3\n"},
      {"print(table.concat({1, 2, 3}, ',', 5) == '')", "true\n"},
      {"print(table.concat({1, 2, 3}, ',', 0) == '')", "true\n"},
      {"print(table.concat({1, 2, 3}, ',', -4, 2))", "1,2\n"},
      {"print(table.concat({1, 2, 3}, ',', 3, 1) == '')", "true\n"},
      {"print(table.concat({'a', 2.5, 'c'}))", "a2.5c\n"},
      {"print(table.concat({'a', 'b'}, ', ', 1, 99))", "a, b\n"},
      {"print(table.concat({}, 'x') == '')", "true\n"},
      // getn and maxn see only the array part.
      {"local t = {1, 2, 3}; t[3] = nil; print(table.getn(t), table.maxn(t))", "2\t2\n"},
      {"print(table.maxn({}))", "0\n"},
      // insert.
      {"local t = {1, 2}; table.insert(t, nil); print(#t, t[3])", "2\tnil\n"},
      {"local t = {1, 2}; table.insert(t, 'x'); print(#t, t[3])", "3\tx\n"},
      {"local t = {1, 2, 3}; table.insert(t, 10, 'v'); print(t[3], t[4], t[10])", "3\tnil\tv\n"},
      {"local t = {1, 2, 3}; table.insert(t, 0, 'v'); print(t[0], t[1], #t)", "v\t1\t3\n"},
      // remove.
      {"local t = {1, 2, 3}; print(table.remove(t), #t)", "3\t2\n"},
      {"local t = {1, 2, 3}; print(table.remove(t, 0), #t)", "3\t2\n"},
      {"local t = {1, 2, 3}; print(table.remove(t, -5), #t)", "3\t2\n"},
      {"local t = {1, 2, 3}; print(table.remove(t, 1), table.concat(t, ' '))", "1\t2 3\n"},
      {"local t = {1, 2, 3}; print(table.remove(t, 7), #t)", "nil\t3\n"},
      // sort.
      {"local t = {3, 1, 2}; table.sort(t); print(table.concat(t, ' '))", "1 2 3\n"},
      {"local t = {3, 1, 2}; table.sort(t, function(a, b) return a > b end);"
       " print(table.concat(t, ' '))",
       "3 2 1\n"},
      {"local t = {'b', 'c', 'a'}; table.sort(t); print(table.concat(t))", "abc\n"},
      {"local t = {}; table.sort(t); print(#t)", "0\n"},
      {"local mt = {__lt = function(a, b) return a.v < b.v end}"
       " local t = {}; for i, v in ipairs({5, 3, 9, 1}) do t[i] = setmetatable({v = v}, mt) end"
       " table.sort(t); print(t[1].v, t[2].v, t[3].v, t[4].v)",
       "1\t3\t5\t9\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.src), c.want) << c.src;
}

// Where this library deliberately differs from the reference interpreter (the corpus scripts
// avoid these cases).
TEST_F(TableLibTest, Deviations) {
  const Case cases[] = {
      // An explicit nil end still clamps the start into the array.
      {"print(table.concat({1, 2, 3}, ',', 5, nil))", "3\n"},
      // Only the array part counts, for maxn too.
      {"local t = {1, 2, 3}; t[0] = 9; t[1.5] = 9; t[100000000] = 9;"
       " print(table.getn(t), table.maxn(t))",
       "3\t3\n"},
      // Extra arguments to insert are ignored rather than refused.
      {"local t = {1, 2, 3}; table.insert(t, 2, 'v', 'ignored'); print(table.concat(t, ' '))",
       "1 v 2 3\n"},
      // remove always has one result.
      {"print(select('#', table.remove({})), table.remove({}))", "1\tnil\n"},
      {"local t = {1, 2, 3}; table.sort(t, nil)",
       "ERROR: t:1: bad argument #2 to sort (function expected, got nil)"},
      // A nil left in the array part is sorted with the rest.
      {"local t = {3, 1, 2}; t[3] = nil; table.sort(t)",
       "ERROR: t:1: attempt to compare number with nil"},
      {"table.concat({1, nil, 3})",
       "ERROR: t:1: invalid value (nil) at index 2 in table for concat"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.src), c.want) << c.src;
}

TEST_F(TableLibTest, Errors) {
  const Case cases[] = {
      {"table.concat({'a'}, {})",
       "ERROR: t:1: bad argument #2 to concat (string expected, got table)"},
      {"table.getn(1)", "ERROR: t:1: bad argument #1 to getn (table expected, got number)"},
      {"table.insert({}, 'x', 1)",
       "ERROR: t:1: bad argument #2 to insert (number expected, got string)"},
      {"table.concat({1, {}, 3}, ',', 1, 3)",
       "ERROR: t:1: invalid value (table) at index 2 in table for concat"},
      {"table.insert({})", "ERROR: t:1: wrong number of arguments"},
      {"table.sort({3, 1, 2}, function(a, b) error('boom') end)", "ERROR: t:1: boom"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.src), c.want) << c.src;
}

// An order function that lies, or that changes the table while it is sorted, cannot make the
// sort loop, read out of bounds or lose control: it returns, and the elements are a permutation.
TEST_F(TableLibTest, SortSurvivesInconsistentOrderFunctions) {
  const Case cases[] = {
      {"local t = {} for i = 1, 200 do t[i] = i end"
       " table.sort(t, function() return true end)"
       " local s = 0 for i = 1, 200 do s = s + t[i] end print(#t, s)",
       "200\t20100\n"},
      {"local t = {} for i = 1, 200 do t[i] = (i * 37) % 101 end"
       " local n = 0 table.sort(t, function(a, b) n = n + 1 return n % 3 == 0 end) print(#t)",
       "200\n"},
      {"local t = {} for i = 1, 50 do t[i] = i end"
       " local function lt(a, b) return (a or 0) < (b or 0) end"
       " table.sort(t, function(a, b) if #t > 10 then table.remove(t) end return lt(a, b) end)"
       " print(#t <= 50)",
       "true\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.src), c.want) << c.src;
}

// An error in the order function ends the sort with the elements still a permutation.
TEST_F(TableLibTest, SortErrorLeavesAPermutation) {
  EXPECT_EQ(Run("local t = {} for i = 1, 100 do t[i] = 101 - i end local n = 0"
                " local ok = pcall(table.sort, t, function(a, b) n = n + 1"
                "   if n == 150 then error('stop') end return a < b end)"
                " local seen, count = {}, 0 for i = 1, #t do if not seen[t[i]] then"
                "   seen[t[i]] = true count = count + 1 end end print(ok, #t, count)"),
            "false\t100\t100\n");
}

TEST_F(TableLibTest, SortOrdersLargeArrays) {
  EXPECT_EQ(Run("local t = {} for i = 1, 5000 do t[i] = (i * 7919) % 5003 end table.sort(t)"
                " for i = 2, #t do if t[i - 1] > t[i] then print('bad', i) end end print(#t)"),
            "5000\n");
}

TEST_F(TableLibTest, OpenTableReturnsTheRegisteredTable) {
  L->SetTop(0);
  ASSERT_EQ(OpenTable(L.get()), 1);
  EXPECT_TRUE(L->Get(-1) == L->GetGlobal("table"));
}

}  // namespace
}  // namespace zuvi::luavm
