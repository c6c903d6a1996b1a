// What the performance page shows of one plugin or process and of the answers as a whole: the
// display name, short tile label and colours of a series, the top CPU and memory series, the
// past-range and memory-available rules, the selected background window and its status label.
//
// Thread safety: pure functions; PerfMetaFor reads the kit's theme (UI thread).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_state.h"
#include "gui/color.h"

namespace zuvi::desktopui::audit {

struct PerfSeriesMeta {
  std::string id;
  std::string name;
  std::string short_label;
  gui::Color color;
  gui::Color tile_bg;
  gui::Color tile_fg;
};
using PerfMetaMap = std::map<std::string, PerfSeriesMeta>;

// The palette slot a series takes: slot modulo 8, "system.stack" always 5.
int PerfSlot(int slot, std::string_view id);
gui::Color PerfSlotColor(int slot);

std::string PerfPluginDisplayName(const ViewState& v, const PerfSeries& series);
// Up to three leading ASCII characters upper-cased, or the first character when it is no ASCII
// letter; "P" for a blank name.
std::string PerfPluginShortLabel(std::string_view name);
PerfSeriesMeta PerfMetaFor(const ViewState& v, const desktopkit::Kit& kit, int slot,
                           const PerfSeries& series);
// One descriptor per series, keyed by ID, the series' position as its slot.
PerfMetaMap PerfMetaMapFor(const ViewState& v, const desktopkit::Kit& kit, const PerfResult& r);

// A custom range that ended more than a minute before now.
bool PerfPastRange(const PerfState& s, int64_t now_ms);

struct PerfTopSeries {
  const PerfSeries* cpu = nullptr;
  const PerfSeries* memory = nullptr;
};
PerfTopSeries PerfTop(const PerfResult& r, bool past);
// Every running core or proc series reports memory, and there is at least one.
bool PerfMemoryAvailable(const PerfResult& r);

// "<started>:<ended>:<status>".
std::string BackgroundSessionKey(const BackgroundWindow& w);
// The window the background view shows: the fallback before anything loaded, else the selected
// session or the summary (which may be absent).
const BackgroundWindow* SelectedBackgroundWindow(const PerfState& s,
                                                 const BackgroundWindow* fallback);
// The message key of a background window's status.
std::string_view BackgroundStatusLabel(std::string_view status);

}  // namespace zuvi::desktopui::audit
