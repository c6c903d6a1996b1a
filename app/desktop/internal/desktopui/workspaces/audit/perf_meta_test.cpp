#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::audit {
namespace {

ViewState LangState(const char* language) {
  ViewState v;
  v.language = language;
  return v;
}

PerfSeries Series(std::string id, std::string name = "") {
  PerfSeries p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

TEST(PerfMeta, ShortLabels) {
  const std::pair<std::string, std::string> cases[] = {
      {"Lua 沙盒", "LUA"}, {"Cue 轻提示", "CUE"}, {"敏感内容拦截", "敏"}, {"x", "X"},
      {"ab", "AB"},        {"a沙盒", "A"},        {"ab沙", "AB"},         {"  ", "P"},
      {"", "P"},           {" 9lives", "9"},      {"q-1", "Q-1"},         {"Éclair", "É"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(PerfPluginShortLabel(name), want) << name;
}

TEST(PerfMeta, NamesSlotsAndColours) {
  ViewState v = LangState("zh-CN");
  const std::pair<PerfSeries, std::string> names[] = {
      {Series("system.stack", "whatever"), "悬浮模式"},
      {Series("system.vazez"), "vazez 后台服务"},
      {Series("system.quick_panel"), "Quick Panel 快捷面板"},
      {Series("ext.a", " Reader "), " Reader "},
      {Series("ext.b", "   "), "ext.b"},
      {Series("system.other"), "system.other"},
      {Series("builtin.security", "guard"), "敏感内容拦截"},
      {Series("builtin.unknown", "Other"), "Other"},
  };
  for (const auto& [series, want] : names) EXPECT_EQ(PerfPluginDisplayName(v, series), want);

  desktopkit::Kit kit = desktopkit::For(false);
  PerfSeriesMeta ninth = PerfMetaFor(v, kit, 8, Series("ext.9", "Nine"));
  EXPECT_EQ(ninth.color, gui::Color::Rgb(0x2B7FFF)) << "the ninth series takes the first colour";
  EXPECT_EQ(ninth.tile_bg, kit.Color("status-blue-background"));
  EXPECT_EQ(ninth.short_label, "NIN");
  for (int slot : {0, 3, 7, 13}) {
    PerfSeriesMeta stack = PerfMetaFor(v, kit, slot, Series("system.stack"));
    EXPECT_EQ(stack.color, gui::Color::Rgb(0xEC003F)) << slot;
    EXPECT_EQ(stack.tile_fg, kit.Color("status-rose-text")) << slot;
  }
  PerfSeriesMeta neutral = PerfMetaFor(v, kit, 7, Series("ext.7"));
  EXPECT_EQ(neutral.color, gui::Color::Rgb(0x64748B));
  EXPECT_EQ(neutral.tile_bg, kit.Color("background-secondary-default"));
  EXPECT_EQ(neutral.tile_fg, kit.Color("text-secondary"));
  EXPECT_EQ(PerfMetaFor(v, kit, 4, Series("ext.4")).tile_bg, kit.Color("status-orange-background"));

  PerfResult r;
  r.plugins = {Series("dup", "First"), Series("b"), Series("dup", "Second")};
  PerfMetaMap map = PerfMetaMapFor(v, kit, r);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("dup").name, "Second") << "a later entry of the same ID replaces the earlier";
  EXPECT_EQ(map.at("dup").color, gui::Color::Rgb(0x00A6C2)) << "with its own position";
}

TEST(PerfMeta, TopSeries) {
  auto running = [](std::string id, double cpu, double avg, uint64_t mem, uint64_t avg_mem,
                    bool on = true) {
    PerfSeries p = Series(std::move(id));
    p.running = on;
    p.current_cpu_percent = cpu;
    p.avg_cpu_percent = avg;
    p.memory_supported = true;
    p.current_memory_bytes = mem;
    p.avg_memory_bytes = avg_mem;
    return p;
  };
  struct Case {
    std::vector<PerfSeries> plugins;
    bool past;
    std::string cpu, memory;  // empty: none
  };
  PerfSeries unsupported = running("u", 1, 1, 999, 999);
  unsupported.memory_supported = false;
  const Case cases[] = {
      {{}, false, "", ""},
      {{running("zero", 0, 0, 0, 0)}, false, "zero", ""},
      {{running("a", 3, 0, 10, 0), running("b", 3, 9, 10, 50)}, false, "a", "a"},
      {{running("a", 3, 0, 10, 0), running("b", 3, 9, 10, 50)}, true, "b", "b"},
      {{running("off", 90, 90, 900, 900, false), running("on", 1, 1, 1, 1)}, false, "on", "on"},
      {{running("off", 90, 90, 900, 900, false), running("on", 1, 1, 1, 1)}, true, "off", "off"},
      {{unsupported, running("m", 0, 0, 5, 0)}, false, "u", "m"},
      {{running("avg0", 1, 1, 0, 0)}, true, "avg0", "avg0"},
  };
  for (const Case& c : cases) {
    PerfResult r;
    r.plugins = c.plugins;
    PerfTopSeries top = PerfTop(r, c.past);
    EXPECT_EQ(top.cpu ? top.cpu->id : "", c.cpu) << c.plugins.size() << " past=" << c.past;
    EXPECT_EQ(top.memory ? top.memory->id : "", c.memory) << c.plugins.size() << " " << c.past;
  }
}

TEST(PerfMeta, MemoryAvailableAndPastRange) {
  auto proc = [](std::string runtime, bool on, uint64_t mem) {
    PerfSeries p = Series("x");
    p.runtime = std::move(runtime);
    p.running = on;
    p.current_memory_bytes = mem;
    return p;
  };
  struct Case {
    std::vector<PerfSeries> plugins;
    bool want;
  };
  const Case cases[] = {
      {{}, false},
      {{proc("lua", true, 5)}, false},
      {{proc("core", true, 5)}, true},
      {{proc("core", true, 5), proc("proc", true, 0)}, false},
      {{proc("proc", false, 0), proc("core", true, 7)}, true},
      {{proc("builtin", true, 0), proc("proc", true, 7)}, true},
  };
  for (const Case& c : cases) {
    PerfResult r;
    r.plugins = c.plugins;
    EXPECT_EQ(PerfMemoryAvailable(r), c.want) << c.plugins.size();
  }

  constexpr int64_t kNow = 10'000'000;
  PerfState s{.window = "custom", .until_ms = kNow - 59'000};
  EXPECT_FALSE(PerfPastRange(s, kNow)) << "ended 59 s ago still counts as current";
  EXPECT_TRUE(PerfPastRange(s, kNow + 2'000));
  s.window = "1h";
  s.until_ms = 1;
  EXPECT_FALSE(PerfPastRange(s, kNow)) << "a window never is a past range";
}

TEST(PerfMeta, BackgroundSelectionAndStatus) {
  auto session = [](int64_t start, int64_t end, std::string status) {
    BackgroundWindow w;
    w.started_at_ms = start;
    w.ended_at_ms = end;
    w.status = std::move(status);
    return w;
  };
  BackgroundWindow fallback = session(0, 0, "summary");
  PerfState s;
  EXPECT_EQ(SelectedBackgroundWindow(s, &fallback), &fallback) << "nothing loaded yet";
  s.background_loaded = true;
  EXPECT_EQ(SelectedBackgroundWindow(s, &fallback), nullptr) << "loaded without a summary";
  s.background.summary = session(1, 9, "summary");
  s.background.sessions = {session(5, 8, "completed"), session(10, 20, "active")};
  EXPECT_EQ(SelectedBackgroundWindow(s, nullptr), &*s.background.summary);
  s.background_selection = "5:8:completed";
  EXPECT_EQ(SelectedBackgroundWindow(s, nullptr), &s.background.sessions[0]);
  s.background_selection = "5:7:completed";
  EXPECT_EQ(SelectedBackgroundWindow(s, nullptr), &*s.background.summary)
      << "a missing completed session falls back to the summary";
  s.background_selection = "10:15:active";
  EXPECT_EQ(SelectedBackgroundWindow(s, nullptr), &s.background.sessions[1])
      << "an active session stays selected while its end moves";
  s.background.sessions[1] = session(10, 30, "completed");
  EXPECT_EQ(SelectedBackgroundWindow(s, nullptr), &s.background.sessions[1])
      << "and once it has completed";
  s.background_selection = "11:15:active";
  EXPECT_EQ(SelectedBackgroundWindow(s, nullptr), &*s.background.summary);
  EXPECT_EQ(BackgroundSessionKey(session(3, 4, "active")), "3:4:active");

  const std::pair<std::string, std::string> labels[] = {{"summary", "所选时间段汇总"},
                                                        {"interrupted", "采集中断"},
                                                        {"active", "正在采集"},
                                                        {"completed", "最近完整时段"},
                                                        {"", "最近完整时段"}};
  for (const auto& [status, want] : labels) EXPECT_EQ(BackgroundStatusLabel(status), want);
}

}  // namespace
}  // namespace zuvi::desktopui::audit
