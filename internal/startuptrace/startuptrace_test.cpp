#include "internal/startuptrace/startuptrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::startuptrace {
namespace {

TEST(StartupTraceTest, WithoutAPhaseFunctionEverythingIsANoOp) {
  EndFunc end = Phase(base::Context::Background(), "store_open");
  end(nullptr);
  end(nullptr);
}

TEST(StartupTraceTest, ThePhaseFunctionOfTheContextMarksPhases) {
  std::vector<std::string> marks;
  base::Context ctx = WithPhaseFunc(
      base::Context::Background(), [&](const base::Context&, std::string_view phase) -> EndFunc {
        marks.push_back(std::string(phase) + " started");
        return [&marks, p = std::string(phase)](const base::Error* e) {
          marks.push_back(p + (e ? " failed" : " succeeded"));
        };
      });
  base::Error err("boom");
  Phase(ctx, "cache_open")(&err);
  Phase(ctx, "plugins_load")(nullptr);
  EXPECT_EQ(marks, (std::vector<std::string>{"cache_open started", "cache_open failed",
                                             "plugins_load started", "plugins_load succeeded"}));
}

}  // namespace
}  // namespace zuvi::startuptrace
