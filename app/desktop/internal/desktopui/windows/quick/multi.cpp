#include "app/desktop/internal/desktopui/windows/quick/multi.h"

#include <algorithm>

#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/quickpanel/controller.h"

namespace zuvi::desktopui::quickpanel {
namespace {

void SetMode(PanelState& s, bool on) {
  s.multi_mode = on;
  s.list_browsing = on;
}

bool Selected(const PanelState& s, std::string_view id) {
  return std::ranges::find(s.multi_ids, id) != s.multi_ids.end();
}

bool PlainTextMime(std::string_view mime) { return mime.starts_with("text/plain"); }

}  // namespace

const std::vector<MergeSeparator>& MergeSeparators() {
  static const std::vector<MergeSeparator> k{{"nl", "换行", "\n"},    {"blank", "空行", "\n\n"},
                                             {"space", "空格", " "},  {"comma", "逗号", ", "},
                                             {"tab", "制表符", "\t"}, {"none", "无分隔", ""}};
  return k;
}

const MergeSeparator& ResolveSeparator(std::string_view id) {
  for (const MergeSeparator& m : MergeSeparators()) {
    if (m.id == id) return m;
  }
  return MergeSeparators().front();
}

bool InMultiSelect(const PanelState& s) { return s.multi_mode || !s.multi_ids.empty(); }

int MultiOrder(const PanelState& s, std::string_view id) {
  auto it = std::ranges::find(s.multi_ids, id);
  return it == s.multi_ids.end() ? 0 : static_cast<int>(it - s.multi_ids.begin()) + 1;
}

std::vector<PanelEntry> MultiSelectedEntries(const PanelState& s) {
  std::vector<PanelEntry> out;
  for (const std::string& id : s.multi_ids) {
    if (auto it = std::ranges::find(s.rows, id, &PanelEntry::id); it != s.rows.end()) {
      out.push_back(*it);
    } else if (auto e = std::ranges::find(s.entries, id, &PanelEntry::id); e != s.entries.end()) {
      out.push_back(*e);
    } else if (auto m = s.multi_entries.find(id); m != s.multi_entries.end()) {
      out.push_back(m->second);
    }
  }
  return out;
}

void InvalidateMerge(PanelState& s) {
  ++s.merge_gen;
  if (s.merge_cancel) {
    auto cancel = std::move(s.merge_cancel);
    s.merge_cancel = nullptr;
    cancel();
  }
  if (s.live && s.live->system && s.live->system->Busy()) s.live->system->Cancel();
  s.merge_busy = false;
  s.merge_since = 0;
  s.merge_req_key.clear();
  s.merge_req_id.clear();
  s.merge_req_unconfirmed = false;
  s.merge_committed_id.clear();
}

std::string MergeSelectionKey(const PanelState& s) {
  std::string key(ResolveSeparator(s.merge_sep_id).id);
  key.push_back('\0');
  for (size_t i = 0; i < s.multi_ids.size(); ++i) {
    if (i > 0) key.push_back('\0');
    key += s.multi_ids[i];
  }
  return key;
}

bool ShowMergeBusy(const PanelState& s) {
  if (s.merge_busy && s.merge_since != 0 && s.now != 0) {
    return s.now >= s.merge_since + kBusyThresholdMs;
  }
  return s.live && ShowBusy(*s.live->view().live);
}

void ClampGridTopForSelection(PanelState& s) {
  if (s.kind != "图片" || s.rows.empty()) return;
  int visible = InMultiSelect(s) ? 2 : 3;
  int r = s.selected / kGridColumns;
  if (r < s.grid_top) s.grid_top = r;
  if (r >= s.grid_top + visible) s.grid_top = r - visible + 1;
  int grid_rows = (static_cast<int>(s.rows.size()) + kGridColumns - 1) / kGridColumns;
  s.grid_top = std::min(s.grid_top, std::max(0, grid_rows - visible));
}

void RefreshMultiEntriesCache(PanelState& s) {
  if (s.multi_ids.empty() || s.multi_entries.empty()) return;
  for (const PanelEntry& e : s.entries) {
    if (auto it = s.multi_entries.find(e.id); it != s.multi_entries.end()) it->second = e;
  }
}

void EnterMultiSelect(PanelState& s) {
  SetMode(s, true);
  s.menu.clear();
  s.paste_failure.clear();
  ClampGridTopForSelection(s);
  Update(s);
}

void ToggleMultiSelect(PanelState& s, const PanelEntry& e) {
  InvalidateMerge(s);
  SetMode(s, true);
  s.menu.clear();
  s.paste_failure.clear();
  if (!Selected(s, e.id)) {
    s.multi_ids.push_back(e.id);
    s.multi_entries[e.id] = e;
  } else {
    std::erase(s.multi_ids, e.id);
    s.multi_entries.erase(e.id);
  }
  ClampGridTopForSelection(s);
  Update(s);
}

void AddMultiEntry(PanelState& s, const PanelEntry& e) {
  SetMode(s, true);
  s.menu.clear();
  if (!Selected(s, e.id)) {
    InvalidateMerge(s);
    s.paste_failure.clear();
    s.multi_ids.push_back(e.id);
  }
  s.multi_entries[e.id] = e;
  ClampGridTopForSelection(s);
}

void ExtendMultiSelect(PanelState& s, int step) {
  if (s.rows.empty() || !s.menu.empty() || !Suggestions(s).empty()) return;
  auto valid = [&] { return s.selected >= 0 && s.selected < static_cast<int>(s.rows.size()); };
  if (valid()) AddMultiEntry(s, s.rows[static_cast<size_t>(s.selected)]);
  SelectRow(s, s.selected + step);
  if (valid()) AddMultiEntry(s, s.rows[static_cast<size_t>(s.selected)]);
  Update(s);
}

void ReorderMultiSelect(PanelState& s, std::string_view id, int position) {
  auto it = std::ranges::find(s.multi_ids, id);
  if (it == s.multi_ids.end()) return;
  int from = static_cast<int>(it - s.multi_ids.begin());
  int count = static_cast<int>(s.multi_ids.size());
  if (position < 0 || position >= count || position == from) return;
  InvalidateMerge(s);
  std::string moved = *it;
  s.multi_ids.erase(it);
  s.multi_ids.insert(s.multi_ids.begin() + position, std::move(moved));
  s.paste_failure.clear();
  Update(s);
}

void RemoveMultiSelect(PanelState& s, std::string_view id) {
  InvalidateMerge(s);
  std::erase(s.multi_ids, id);
  s.multi_entries.erase(std::string(id));
  s.paste_failure.clear();
  Update(s);
}

void ReverseMultiSelect(PanelState& s) {
  if (s.multi_ids.size() < 2) return;
  InvalidateMerge(s);
  std::ranges::reverse(s.multi_ids);
  s.paste_failure.clear();
  Update(s);
}

void ClearMultiSelection(PanelState& s) {
  InvalidateMerge(s);
  s.multi_ids.clear();
  s.multi_entries.clear();
  s.paste_failure.clear();
  Update(s);
}

void ExitMultiSelect(PanelState& s) {
  InvalidateMerge(s);
  SetMode(s, false);
  s.multi_ids.clear();
  s.multi_entries.clear();
  s.paste_failure.clear();
  SchedulePreview(s);
  Update(s);
}

void SetMergeSeparator(PanelState& s, std::string_view id) {
  bool known =
      std::ranges::any_of(MergeSeparators(), [&](const MergeSeparator& m) { return m.id == id; });
  if (!known || s.merge_sep_id == id) return;
  InvalidateMerge(s);
  s.merge_sep_id = std::string(id);
  s.paste_failure.clear();
  Update(s);
}

void CycleMergeSeparator(PanelState& s) {
  const std::vector<MergeSeparator>& table = MergeSeparators();
  std::string_view current = ResolveSeparator(s.merge_sep_id).id;
  size_t at = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].id == current) at = i;
  }
  s.merge_sep_id = std::string(table[(at + 1) % table.size()].id);
  InvalidateMerge(s);
  s.paste_failure.clear();
  Update(s);
}

std::string MergeEligibility(const PanelState& s) {
  std::vector<PanelEntry> picked = MultiSelectedEntries(s);
  if (picked.size() < 2) return "至少选择 2 条文本条目即可按序合并";
  for (const PanelEntry& e : picked) {
    if (e.lost) return "所选条目包含不可用内容，无法合并。";
    if (e.kind != "文本" && e.kind != "代码" && e.kind != "富文本") {
      return "所选条目包含图片或文件，不支持文本合并。";
    }
    if (!s.live) continue;
    const auto& items = s.live->view().live->items;
    auto it = items.find(e.id);
    if (it == items.end() || it->second.parts.empty()) continue;
    bool plain = std::ranges::any_of(
        it->second.parts, [](const api::HistoryPart& p) { return PlainTextMime(p.mime); });
    if (!plain) return "所选条目缺少纯文本表示，无法合并。";
  }
  return {};
}

std::string MergedPreviewText(const PanelState& s) {
  std::vector<PanelEntry> picked = MultiSelectedEntries(s);
  std::string out;
  std::string_view sep = ResolveSeparator(s.merge_sep_id).value;
  for (size_t i = 0; i < picked.size(); ++i) {
    const PanelEntry& e = picked[i];
    std::string piece;
    if (s.live) {
      const auto& details = s.live->view().live->details;
      if (auto it = details.find(e.id); it != details.end()) piece = it->second.text;
    }
    if (piece.empty()) piece = e.text.empty() ? e.title : e.text;
    if (i > 0) out += sep;
    out += piece;
  }
  return out;
}

void ToggleStackDisplayMode(PanelState& s) {
  if (!s.live) return;
  ViewState& v = s.live->view();
  // A changed copy: the save adopts it at once and puts the old one back when it fails.
  config::Config cfg = v.live->config.config;
  std::string mode = cfg.desktop.stack.DisplayModeOrDefault();
  cfg.desktop.stack.display_mode = mode == "cue" ? "cursor" : "cue";
  SaveLiveConfigThen(v, cfg, nullptr);
  Update(s);
}

void StartFloatingStack(PanelState& s) {
  if (s.merge_busy || s.query_due != 0 || !s.on_start_stack) return;
  s.on_start_stack(s.multi_ids);
  s.menu.clear();
  InvalidateMerge(s);
  SetMode(s, false);
  s.multi_ids.clear();
  s.multi_entries.clear();
  s.paste_failure.clear();
  if (s.live && s.live->system) s.live->system->Dismiss(true);
  s.visible = false;
  Update(s);
}

}  // namespace zuvi::desktopui::quickpanel
