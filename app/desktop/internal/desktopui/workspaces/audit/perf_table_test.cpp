#include "app/desktop/internal/desktopui/workspaces/audit/perf_table.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/audit/perf_widgets.h"

namespace zuvi::desktopui::audit {
namespace {

PerfSeries Row(std::string id, double cpu, double peak, bool mem, uint64_t cur, uint64_t peak_mem) {
  PerfSeries p;
  p.id = std::move(id);
  p.current_cpu_percent = cpu;
  p.peak_cpu_percent = peak;
  p.memory_supported = mem;
  p.current_memory_bytes = cur;
  p.peak_memory_bytes = peak_mem;
  return p;
}

std::vector<std::string> IDs(const std::vector<PerfSeries>& rows) {
  std::vector<std::string> out;
  for (const PerfSeries& p : rows) out.push_back(p.id);
  return out;
}

TEST(PerfTable, SortsByColumnWithIDTies) {
  const std::vector<PerfSeries> rows = {Row("c", 2, 9, true, 30, 40), Row("a", 2, 1, false, 99, 99),
                                        Row("b", 5, 3, true, 10, 80), Row("d", 0, 0, true, 30, 10)};
  struct Case {
    std::string col;
    bool asc;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"cpu", false, {"b", "a", "c", "d"}},     {"cpu", true, {"d", "a", "c", "b"}},
      {"cpuPeak", false, {"c", "b", "a", "d"}}, {"mem", false, {"c", "d", "b", "a"}},
      {"mem", true, {"a", "b", "c", "d"}},      {"memPeak", false, {"b", "c", "d", "a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IDs(PerfSortPlugins(rows, c.col, c.asc)), c.want) << c.col << " asc=" << c.asc;
  }
  EXPECT_EQ(IDs(rows), (std::vector<std::string>{"c", "a", "b", "d"})) << "the input is kept";

  PerfState s;
  EXPECT_EQ(PerfSortColumn(s), "cpu");
  s.sort_col = "memPeak";
  EXPECT_EQ(PerfSortColumn(s), "memPeak");
  s.sort_col = "CPU";
  s.sort_asc = true;
  EXPECT_EQ(PerfSortColumn(s), "cpu");
  EXPECT_TRUE(s.sort_asc) << "the direction stays";
}

TEST(PerfTable, ScalesAndProcessLines) {
  PerfScales low = PerfScalesOf({Row("a", 1, 4.9, true, 1, 2), Row("b", 0, 0, false, 1 << 30, 0)});
  EXPECT_EQ(low.cpu, 5.0);
  EXPECT_EQ(low.memory, 41943040.0) << "memory of unsupported rows is not counted";
  PerfScales high = PerfScalesOf({Row("a", 7, 3, true, 50'000'000, 60'000'000)});
  EXPECT_EQ(high.cpu, 7.0);
  EXPECT_EQ(high.memory, 60'000'000.0);

  ViewState v;
  v.language = "zh-CN";
  struct Case {
    std::string runtime;
    bool running;
    int64_t pid;
    std::string want;
  };
  const Case cases[] = {
      {"builtin", true, 0, "x"},        {"proc", false, 9, "x · 已退出"},
      {"core", false, 0, "x · 已退出"}, {"lua", false, 7, "x · PID 7"},
      {"proc", true, 12, "x · PID 12"},
  };
  for (const Case& c : cases) {
    PerfSeries p = Row("x", 0, 0, false, 0, 0);
    p.runtime = c.runtime;
    p.running = c.running;
    p.pid = c.pid;
    EXPECT_EQ(PerfProcessLine(v, p), c.want) << c.runtime;
  }
}

TEST(PerfWidgets, OpacityMegabytesAndTimeAxis) {
  const std::tuple<uint8_t, double, uint8_t> alphas[] = {
      {255, 0.28, 71}, {255, 0.02, 5}, {255, 0.5, 128},
      {100, 0.25, 25}, {255, 2, 255},  {255, -1, 0},
  };
  for (const auto& [a, f, want] : alphas) {
    gui::Color c = gui::Color::Rgb(0x123456);
    c.a = a;
    EXPECT_EQ(WithOpacity(c, f).a, want) << int(a) << " x " << f;
  }
  EXPECT_TRUE(BytesSeriesToMB({}).empty());
  // 0, 1, 0.25 and 1.25 MB exactly, and just under 0.15 MB.
  std::vector<uint64_t> bytes = {0, 1048576, 262144, 1310720, 157286};
  EXPECT_EQ(BytesSeriesToMB(bytes), (std::vector<double>{0, 1, 0.3, 1.3, 0.1}));

  std::vector<int64_t> ordered = {1000, 2000, 5000};
  PerfTimeAxis a = PerfTimeAxisOf(ordered);
  EXPECT_TRUE(a.ordered);
  EXPECT_DOUBLE_EQ(PerfTimeFraction(a, ordered, 1), 0.25);
  EXPECT_DOUBLE_EQ(PerfTimeFraction(a, ordered, 3), 0) << "past the end";
  std::vector<int64_t> backwards = {1000, 5000, 2000};
  PerfTimeAxis b = PerfTimeAxisOf(backwards);
  EXPECT_FALSE(b.ordered);
  EXPECT_DOUBLE_EQ(PerfTimeFraction(b, backwards, 1), 0.5) << "even spacing by index";
  std::vector<int64_t> one = {1000};
  EXPECT_DOUBLE_EQ(PerfTimeFraction(PerfTimeAxisOf(one), one, 0), 0);
}

}  // namespace
}  // namespace zuvi::desktopui::audit
