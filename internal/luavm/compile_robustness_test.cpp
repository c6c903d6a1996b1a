#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "internal/luavm/compile.h"
#include "internal/luavm/generated_source.h"
#include "internal/luavm/parse/parse.h"

namespace zuvi::luavm {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CompileRobustnessTest, LargeSourceCompilesQuickly) {
  std::string src = GeneratedSource(256 * 1024);
  // Processor time rather than wall time, so that other tests running beside this one on a loaded
  // machine do not count.
  const std::clock_t start = std::clock();
  auto proto = CompileSource(src, "big");
  const std::clock_t used = std::clock() - start;
  ASSERT_TRUE(proto) << proto.error().message();
  EXPECT_GT((*proto)->Constants.size(), 1000u);
  const auto ms = static_cast<long>(used * 1000 / CLOCKS_PER_SEC);
  RecordProperty("compile_ms", static_cast<int>(ms));
  // The real figure (well under 200 ms in a release build) comes from bench/lua_compile_bench;
  // this bound only has to survive the sanitizers.
  EXPECT_LT(ms, 3000);
}

// Constants are found through a hash map. Sixteen times the constants take about sixteen times as
// long that way, and about 256 times as long with a linear scan; the wide gap keeps the check
// meaningful on a loaded machine. The compiles are timed in the CPU time they take, not on the
// wall clock, which counts the time other processes had the core too; the best of two runs
// smooths out what is left.
TEST(CompileRobustnessTest, ManyDistinctConstantsCompileInLinearTime) {
  auto compile_ms = [](int n) {
    std::string src;
    for (int i = 0; i < n; ++i) src += "x = 'k" + std::to_string(i) + "'\n";
    double best = 0;
    for (int run = 0; run < 2; ++run) {
      const std::clock_t start = std::clock();
      auto proto = CompileSource(src, "consts");
      const std::clock_t used = std::clock() - start;
      EXPECT_TRUE(proto);
      if (proto) {
        EXPECT_EQ((*proto)->Constants.size(), static_cast<size_t>(n) + 1);
      }
      const double ms = static_cast<double>(used) * 1000.0 / CLOCKS_PER_SEC;
      if (run == 0 || ms < best) best = ms;
    }
    return best;
  };
  double small = compile_ms(5000);
  double large = compile_ms(80000);
  EXPECT_LT(large, 64 * small + 100) << "5000: " << small << " ms, 80000: " << large << " ms";
}

TEST(CompileRobustnessTest, DeepNestingIsAnErrorNotACrash) {
  const std::string sources[] = {
      "x = " + Repeat("(", 100000) + "1" + Repeat(")", 100000),
      Repeat("if x then ", 100000) + Repeat("end ", 100000),
      Repeat("x = function() ", 100000) + Repeat("end ", 100000),
      "x = " + Repeat("{", 100000) + Repeat("}", 100000),
      "x = 1" + Repeat(" + 1", 100000),
  };
  for (const std::string& src : sources) {
    auto proto = CompileSource(src, "deep");
    ASSERT_FALSE(proto);
    const auto* detail = proto.error().As<parse::Error>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Message, "chunk has too many syntax levels");
  }
}

TEST(CompileRobustnessTest, NestingWithinTheLimitsCompiles) {
  const std::string sources[] = {
      "x = " + Repeat("(", 150) + "1" + Repeat(")", 150),
      Repeat("if x then ", 150) + Repeat("end ", 150),
      Repeat("x = function() ", 60) + Repeat("end ", 60),
      "x = a" + Repeat(" .. a", 150),
      "x = a" + Repeat(" + a", 900),
  };
  for (const std::string& src : sources) {
    auto proto = CompileSource(src, "deep");
    EXPECT_TRUE(proto) << proto.error().message();
  }
}

}  // namespace
}  // namespace zuvi::luavm
