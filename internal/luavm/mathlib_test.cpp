// The math library through scripts: each function's results, the deviations from the reference
// interpreter, argument errors and the shared random generator.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/luavm/script_test_util.h"
#include "internal/luavm/state.h"

namespace zuvi::luavm {
namespace {

class MathLibTest : public LibScriptTest {
 protected:
  MathLibTest() : LibScriptTest(OpenMath) {}
};

struct MathCase {
  const char* src;
  const char* want;
};

TEST_F(MathLibTest, Functions) {
  const MathCase cases[] = {
      {"print(math.abs(-2.5), math.ceil(1.2), math.floor(-1.2), math.sqrt(16))", "2.5\t2\t-2\t4\n"},
      {"print(math.sin(0), math.cos(0), math.tan(0), math.exp(0))", "0\t1\t0\t1\n"},
      {"print(math.asin(1) == math.pi / 2, math.atan(1) == math.pi / 4)", "true\ttrue\n"},
      {"print(math.acos(0) == 1.5707963267948966, math.acos(1))", "true\t0\n"},
      {"print(math.sinh(0), math.cosh(0), math.tanh(0))", "0\t1\t0\n"},
      // atan2 takes y then x: the quadrant follows both signs.
      {"print(math.atan2(1, 1) == math.pi / 4, math.atan2(1, -1) == 3 * math.pi / 4)",
       "true\ttrue\n"},
      {"print(math.atan2(-1, -1) == -3 * math.pi / 4, math.atan2(0, -1) == math.pi)",
       "true\ttrue\n"},
      {"print(math.log(1), math.log(math.exp(2), 10))", "0\t2\n"},
      {"print(math.pow(2, 10), math.pow(4, 0.5))", "1024\t2\n"},
      {"print(math.deg(math.pi), math.rad(180) == math.pi)", "180\ttrue\n"},
      {"print(math.fmod(-7, 3), math.fmod(7, -3), math.fmod(1, 0) ~= math.fmod(1, 0))",
       "-1\t1\ttrue\n"},
      {"print(math.modf(-3.5))", "-3\t-0.5\n"},
      {"print(math.modf(2.25))", "2\t0.25\n"},
      {"print(math.frexp(8))", "0.5\t4\n"},
      {"print(math.frexp(-3))", "-0.75\t2\n"},
      {"print(math.frexp(0))", "0\t0\n"},
      {"print(math.ldexp(0.5, 4), math.ldexp(3, -1))", "8\t1.5\n"},
      {"print(math.max(1, 5, 3), math.min(4, 2, 8))", "5\t2\n"},
      {"print(math.max(1, 0/0, 3))", "3\n"},
      {"local m = math.max(0/0, 1, 2); print(m ~= m)", "true\n"},
      {"local m = math.min(2, '1'); print(m, type(m))", "1\tnumber\n"},
      {"print(math.max('10', 9) + 0)", "10\n"},
      {"print(math.pi)", "3.141592653589793\n"},
      {"print(math.huge - math.huge)", "0\n"},
      {"print(math.floor('2.5'), math.abs(-1, 'ignored'))", "2\t1\n"},
      {"print(select('#', math.randomseed(42)))", "0\n"},
  };
  for (const MathCase& c : cases) EXPECT_EQ(Run(c.src), c.want) << c.src;
}

// Where this library deliberately differs from the reference interpreter (the corpus scripts
// avoid these cases).
TEST_F(MathLibTest, Deviations) {
  const MathCase cases[] = {
      // mod is the % operator's modulo, the sign of the divisor.
      {"print(math.mod(-7, 3), math.mod(7, -3), math.mod(7, 3), math.mod(-6, 3))", "2\t-2\t1\t0\n"},
      // log10 is ln(x) times log10(e), which is not always exact.
      {"print(math.log10(10), math.log10(0.1), math.log10(0.01))",
       "1\t-0.9999999999999999\t-1.9999999999999998\n"},
      {"local i, f = math.modf(1/0); print(i == 1/0, f ~= f)", "true\ttrue\n"},
      // huge is the largest finite double.
      {"print(math.huge == 1.7976931348623157e308, math.huge < 1/0, math.huge + math.huge == 1/0)",
       "true\ttrue\ttrue\n"},
  };
  for (const MathCase& c : cases) EXPECT_EQ(Run(c.src), c.want) << c.src;
}

TEST_F(MathLibTest, Errors) {
  const MathCase cases[] = {
      {"math.max()", "ERROR: t:1: wrong number of arguments"},
      {"math.min()", "ERROR: t:1: wrong number of arguments"},
      {"math.floor('x')", "ERROR: t:1: bad argument #1 to floor (number expected, got string)"},
      {"math.atan2(1)", "ERROR: t:1: bad argument #2 to atan2 (number expected, got nil)"},
      {"math.randomseed({})",
       "ERROR: t:1: bad argument #1 to randomseed (number expected, got table)"},
      {"math.random(0)", "ERROR: random: empty interval"},
      {"math.random(5, 1)", "ERROR: random: empty interval"},
      // An empty range is caught by a protected call like any other error.
      {"print(pcall(math.random, 0))", "false\trandom: empty interval\n"},
  };
  for (const MathCase& c : cases) EXPECT_EQ(Run(c.src), c.want) << c.src;
}

TEST_F(MathLibTest, EmptyRandomRangeIsAPanicKindError) {
  for (const char* src : {"math.random(0)", "math.random(5, 1)", "math.random(-1)"}) {
    auto st = L->DoString(src, "t");
    ASSERT_FALSE(st) << src;
    const ApiError* e = st.error().As<ApiError>();
    ASSERT_NE(e, nullptr) << src;
    EXPECT_EQ(e->Type, ApiErrorType::kPanic) << src;
    L->SetTop(0);
  }
  // The state stays usable.
  EXPECT_EQ(Run("print(math.random(2, 2))"), "2\n");
}

TEST_F(MathLibTest, RandomRanges) {
  EXPECT_EQ(Run("for i = 1, 100 do assert(math.random(1) == 1) end"
                " for i = 1, 2000 do local r = math.random() assert(r >= 0 and r < 1) end"
                " local seen = {} for i = 1, 2000 do local r = math.random(3)"
                "   assert(r == 1 or r == 2 or r == 3) seen[r] = true end"
                " for i = 1, 2000 do local r = math.random(-2, 2)"
                "   assert(r >= -2 and r <= 2 and r == math.floor(r)) end"
                " assert(math.random(7, 7, 'ignored') == 7)"
                " print(seen[1], seen[2], seen[3])"),
            "true\ttrue\ttrue\n");
  // The widest range a script can ask for does not overflow.
  EXPECT_EQ(Run("local r = math.random(-2147483648, 2147483647)"
                " print(r >= -2147483648 and r <= 2147483647)"),
            "true\n");
}

TEST_F(MathLibTest, RandomseedDoesNotMakeSequencesReproducible) {
  // Twenty draws of 53 bits repeating by chance is not a practical possibility.
  EXPECT_EQ(Run("local function run() math.randomseed(42) local s = {}"
                "   for i = 1, 20 do s[i] = math.random() end return s end"
                " local a, b = run(), run() local same = true"
                " for i = 1, 20 do if a[i] ~= b[i] then same = false end end print(same)"),
            "false\n");
}

// Several states on several threads draw from the one generator at the same time.
TEST(MathLibSharedRandomTest, ConcurrentStates) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> ok(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&ok, i] {
      auto L = LState::New();
      OpenBase(L.get());
      OpenMath(L.get());
      auto st = L->DoString(
          "for i = 1, 5000 do local r = math.random(10) assert(r >= 1 and r <= 10) end");
      ok[static_cast<size_t>(i)] = st.has_value() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

TEST_F(MathLibTest, OpenMathRegistersEveryMember) {
  EXPECT_EQ(Run("local n, f = 0, 0 for k, v in pairs(math) do n = n + 1"
                "   if type(v) == 'function' then f = f + 1 end end print(n, f)"),
            "31\t29\n");
}

}  // namespace
}  // namespace zuvi::luavm
