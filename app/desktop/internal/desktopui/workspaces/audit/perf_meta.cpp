#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"

#include <array>
#include <charconv>

#include <fmt/format.h>
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/builtin_plugins.h"
#include "base/text.h"

namespace zuvi::desktopui::audit {
namespace {

struct SlotStyle {
  uint32_t rgb;
  std::string_view tone;  // empty: the neutral tile colours
};

constexpr std::array<SlotStyle, 8> kSlots = {{
    {0x2B7FFF, "blue"},
    {0x9810FA, "purple"},
    {0x00A6C2, "cyan"},
    {0x5EA500, "lime"},
    {0xF57C00, "orange"},
    {0xEC003F, "rose"},
    {0x6366F1, "blue"},
    {0x64748B, ""},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kProcessNames = {{
    {"system.cue", "Cue 轻提示"},
    {"system.gui", "GUI 主窗口"},
    {"system.stack", "悬浮模式"},
    {"system.vazez", "vazez 后台服务"},
    {"system.helper", "Helper 托盘助手"},
    {"system.quick_panel", "Quick Panel 快捷面板"},
}};

// The byte length of the UTF-8 character starting at s[i] (1 for a stray byte).
size_t CharLen(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return i + n <= s.size() ? n : s.size() - i;
}

bool AsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int PerfSlot(int slot, std::string_view id) {
  if (id == "system.stack") return 5;
  int m = slot % 8;
  return m < 0 ? m + 8 : m;
}

gui::Color PerfSlotColor(int slot) { return gui::Color::Rgb(kSlots[PerfSlot(slot, "")].rgb); }

std::string PerfPluginDisplayName(const ViewState& v, const PerfSeries& series) {
  for (const auto& [id, name] : kProcessNames) {
    if (series.id == id) return Tr(v, name);
  }
  if (const plugins::BuiltinPluginEntry* b = plugins::FindBuiltinPlugin(series.id)) {
    return Tr(v, b->name);
  }
  if (!base::TrimSpace(series.name).empty()) return series.name;
  return series.id;
}

std::string PerfPluginShortLabel(std::string_view name) {
  std::string_view n = base::TrimSpace(name);
  if (n.empty()) return "P";
  if (!AsciiLetter(n[0])) return std::string(n.substr(0, CharLen(n, 0)));
  auto ascii = [&](size_t i) { return static_cast<unsigned char>(n[i]) < 0x80; };
  size_t take = 1;
  if (n.size() >= 3 && ascii(1) && ascii(2)) {
    take = 3;
  } else if (n.size() >= 2 && ascii(1)) {
    take = 2;
  }
  std::string out(n.substr(0, take));
  for (char& c : out) c = Upper(c);
  return out;
}

PerfSeriesMeta PerfMetaFor(const ViewState& v, const desktopkit::Kit& kit, int slot,
                           const PerfSeries& series) {
  const SlotStyle& style = kSlots[PerfSlot(slot, series.id)];
  PerfSeriesMeta m;
  m.id = series.id;
  m.name = PerfPluginDisplayName(v, series);
  m.short_label = PerfPluginShortLabel(m.name);
  m.color = gui::Color::Rgb(style.rgb);
  if (style.tone.empty()) {
    m.tile_bg = kit.Color("background-secondary-default");
    m.tile_fg = kit.Color("text-secondary");
  } else {
    m.tile_bg = kit.Color(fmt::format("status-{}-background", style.tone));
    m.tile_fg = kit.Color(fmt::format("status-{}-text", style.tone));
  }
  return m;
}

PerfMetaMap PerfMetaMapFor(const ViewState& v, const desktopkit::Kit& kit, const PerfResult& r) {
  PerfMetaMap out;
  for (size_t i = 0; i < r.plugins.size(); ++i) {
    out[r.plugins[i].id] = PerfMetaFor(v, kit, static_cast<int>(i), r.plugins[i]);
  }
  return out;
}

bool PerfPastRange(const PerfState& s, int64_t now_ms) {
  return s.window == "custom" && s.until_ms > 0 && s.until_ms < now_ms - 60'000;
}

PerfTopSeries PerfTop(const PerfResult& r, bool past) {
  PerfTopSeries top;
  double best_cpu = -1;
  uint64_t best_mem = 0;
  for (const PerfSeries& p : r.plugins) {
    if (!past && !p.running) continue;
    double cpu = past ? p.avg_cpu_percent : p.current_cpu_percent;
    if (cpu > best_cpu) {
      best_cpu = cpu;
      top.cpu = &p;
    }
    uint64_t mem = past ? p.avg_memory_bytes : p.current_memory_bytes;
    if (!p.memory_supported || (!past && p.current_memory_bytes == 0)) continue;
    if (top.memory == nullptr || best_mem < mem) {
      best_mem = mem;
      top.memory = &p;
    }
  }
  return top;
}

bool PerfMemoryAvailable(const PerfResult& r) {
  bool seen = false;
  for (const PerfSeries& p : r.plugins) {
    if (!p.running || (p.runtime != "core" && p.runtime != "proc")) continue;
    if (p.current_memory_bytes == 0) return false;
    seen = true;
  }
  return seen;
}

std::string BackgroundSessionKey(const BackgroundWindow& w) {
  return fmt::format("{}:{}:{}", w.started_at_ms, w.ended_at_ms, w.status);
}

const BackgroundWindow* SelectedBackgroundWindow(const PerfState& s,
                                                 const BackgroundWindow* fallback) {
  if (!s.background_loaded) return fallback;
  const BackgroundWindow* summary = s.background.summary ? &*s.background.summary : nullptr;
  const std::string& sel = s.background_selection;
  if (sel.empty() || sel == "summary") return summary;
  for (const BackgroundWindow& w : s.background.sessions) {
    if (BackgroundSessionKey(w) == sel) return &w;
  }
  // A session still being recorded grows between refreshes: its end moves, its start stays.
  size_t colon = sel.find(':');
  int64_t start = 0;
  bool was_active = sel.ends_with(":active");
  if (colon != std::string::npos &&
      std::from_chars(sel.data(), sel.data() + colon, start).ec == std::errc{}) {
    for (const BackgroundWindow& w : s.background.sessions) {
      if (w.started_at_ms == start && (was_active || w.status == "active")) return &w;
    }
  }
  return summary;
}

std::string_view BackgroundStatusLabel(std::string_view status) {
  if (status == "summary") return "所选时间段汇总";
  if (status == "interrupted") return "采集中断";
  if (status == "active") return "正在采集";
  return "最近完整时段";
}

}  // namespace zuvi::desktopui::audit
