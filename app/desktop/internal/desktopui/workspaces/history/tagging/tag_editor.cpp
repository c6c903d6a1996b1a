#include "app/desktop/internal/desktopui/workspaces/history/tagging/tag_editor.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"

#include <algorithm>
#include <memory>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/config_text.h"
#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/projections.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/tagging/view_util.h"
#include "base/text.h"

namespace zuvi::desktopui::tagging {
namespace {

constexpr int64_t kTagSaveTimeoutMs = 15'000;
constexpr size_t kManyLimit = 6;
constexpr size_t kFewLimit = 3;

bool Carries(const std::vector<std::string>& tags, std::string_view id) {
  return std::find(tags.begin(), tags.end(), id) != tags.end();
}

void CloseEditor(ViewState& v) { history::State(v).tag_editor_open = false; }

void ResetEditor(ViewState& v) {
  history::State(v).tag_editor_open = false;
  history::State(v).tag_editor = TagEditorState{};
}

// The tag of the catalogue the text names (its label in any case, or its exact ID).
const TagInfo* NamedTag(const ViewState& v, std::string_view q) {
  const std::string folded = base::CaseFold(q);
  for (const TagInfo& t : LiveHistoryRows(v).tags) {
    if (t.id == q || base::CaseFold(TagLabel(v, t.id)) == folded) return &t;
  }
  return nullptr;
}

bool Creatable(const ViewState& v, std::string_view q) {
  return !q.empty() && q != "favorite" && !q.starts_with("builtin:") && !NamedTag(v, q) &&
         base::RuneCount(q) <= size_t(kTagMaxRunes);
}

int CycleStep(std::string_view color, int step) {
  auto it = std::find(kEditorColors.begin(), kEditorColors.end(), color);
  int at = it == kEditorColors.end() ? 0 : int(it - kEditorColors.begin());
  int n = int(kEditorColors.size());
  return ((at + step) % n + n) % n;
}

// Saves the new tag's colour, then puts the tag on the item: one mutation, so the item is left
// alone when the configuration could not be stored and applied.
void CreateTag(ViewState& v, const Entry& e, const std::string& id, const std::string& color) {
  LiveState& live = *v.live;
  config::Config cfg = live.config.config;
  cfg.desktop.tag_colors[TagColorKey(id)] = color;
  auto record = live.items.find(e.id);
  if (record == live.items.end()) return;
  std::vector<std::string> tags = e.tags;
  tags.push_back(id);
  api::HistoryUpdate update;
  update.revision = record->second.revision;
  update.tags = WithFavoriteTag(tags, Carries(record->second.tags, "favorite"));
  const std::string revision = live.config.revision;
  const api::ConfigState in_force = live.config;
  std::shared_ptr<LiveCore> core = live.core;
  const std::string item = e.id;
  MutateWithinOnSuccess(
      v,
      [core, cfg, in_force, revision, item, update](const base::Context& ctx) -> base::Status {
        base::Result<std::string> text = EditedConfigText(in_force, cfg);
        if (!text) return base::Err(text.error());
        api::Reply<api::ConfigState> saved = core->client->SaveConfig(ctx, revision, *text);
        if (!saved.ok()) return saved.status;
        // The service holds a new revision now: the next save must be made under it.
        api::ConfigState state = saved.value;
        if (!core->Post(ctx, [state](ViewState& view) {
              view.live->config = state;
              ProjectLiveConfig(view);
            })) {
          return ctx.Err();
        }
        if (!state.apply_error.empty())
          return base::Err(api::NewError("saved but not applied", "config_apply_failed", 0));
        return core->client->UpdateHistory(ctx, item, update).status;
      },
      kTagSaveTimeoutMs, nullptr, LiveAsk::kHistoryEdit);
  CloseEditor(v);
}

}  // namespace

std::vector<desktopkit::SearchSuggestion> TagSuggestions(const ViewState& v, const Entry& e) {
  const std::string q(base::TrimSpace(history::State(v).tag_editor.query));
  const std::string lq = base::CaseFold(q);
  struct Candidate {
    const TagInfo* tag;
    bool prefix;
    int64_t count;
  };
  std::vector<Candidate> candidates, matches;
  for (const TagInfo& t : LiveHistoryRows(v).tags) {
    if (t.builtin || Carries(e.tags, t.id)) continue;
    const std::string name = base::CaseFold(t.name);
    Candidate c{&t, !lq.empty() && name.starts_with(lq), TagCount(v, t.id)};
    candidates.push_back(c);
    if (!lq.empty() && name.find(lq) != std::string::npos) matches.push_back(c);
  }
  const bool matched = !matches.empty();
  std::vector<Candidate>& list = matched ? matches : candidates;
  const size_t limit = matched || lq.empty() ? kManyLimit : kFewLimit;
  std::stable_sort(list.begin(), list.end(), [matched](const Candidate& a, const Candidate& b) {
    if (matched && a.prefix != b.prefix) return a.prefix;
    return a.count > b.count;
  });
  std::vector<desktopkit::SearchSuggestion> out;
  if (Creatable(v, q)) {
    desktopkit::SearchSuggestion create;
    create.ID = q;
    create.Label = TrFormat(v, "新建 #%s", q);
    create.Create = true;
    out.push_back(std::move(create));
  }
  for (size_t i = 0; i < list.size() && i < limit; ++i) {
    desktopkit::SearchSuggestion s;
    s.ID = list[i].tag->id;
    s.Label = "#" + TagLabel(v, s.ID);
    s.Swatch = list[i].tag->color;
    s.Detail = TrCount(v, "%d 项", list[i].count);
    out.push_back(std::move(s));
  }
  return out;
}

std::string TagRefusal(const ViewState& v, const Entry& e) {
  const std::string q(base::TrimSpace(history::State(v).tag_editor.query));
  if (q.empty()) return "";
  const TagInfo* t = NamedTag(v, q);
  const std::string label = t ? TagLabel(v, t->id) : q;
  if (q == "favorite" || q.starts_with("builtin:") || (t && (t->builtin || t->id == "favorite"))) {
    return TrFormat(v, "#%s 由系统自动添加，不能手动添加。", label);
  }
  if (t && Carries(e.tags, t->id)) return TrFormat(v, "这条历史已有 #%s。", label);
  if (base::RuneCount(q) > size_t(kTagMaxRunes)) {
    return TrFormat(v, "标签名最多 %d 个字。", std::to_string(kTagMaxRunes));
  }
  return "";
}

void PickTag(ViewState& v, const Entry& e, const std::string& color,
             const desktopkit::SearchSuggestion& s) {
  if (e.id != SelectedID(v)) return;
  if (s.ID == "favorite" || Busy(v) || !v.live) return;
  if (Carries(e.tags, s.ID)) return;
  if (s.Create) {
    CreateTag(v, e, s.ID, color);
    return;
  }
  std::vector<std::string> tags = e.tags;
  tags.push_back(s.ID);
  SetEntryTags(v, e.id, std::move(tags));
  CloseEditor(v);
}

bool EditorKey(ViewState& v, const Entry& e,
               const std::vector<desktopkit::SearchSuggestion>& suggestions,
               const desktopkit::SearchFieldKey& key) {
  TagEditorState& ed = history::State(v).tag_editor;
  const int n = int(suggestions.size());
  const bool indexes = ed.highlight >= 0 && ed.highlight < n;
  switch (key.Key) {
    case gui::KeyCode::kEnter:
      if (indexes && !Busy(v)) {
        // A copy: the pick may reset the editor state the reference points into.
        std::string color = ed.color;
        PickTag(v, e, color, suggestions[size_t(ed.highlight)]);
      }
      return true;
    case gui::KeyCode::kEscape:
      CloseEditor(v);
      return true;
    case gui::KeyCode::kTab:
      if (!indexes || !suggestions[size_t(ed.highlight)].Create) return false;
      ed.color = std::string(kEditorColors[size_t(CycleStep(ed.color, key.Shift() ? -1 : 1))]);
      return true;
    case gui::KeyCode::kUp:
    case gui::KeyCode::kDown:
      if (n > 0) {
        int step = key.Key == gui::KeyCode::kUp ? -1 : 1;
        ed.highlight = ((ed.highlight + step) % n + n) % n;
      }
      return true;
    default:
      return false;
  }
}

void OpenEditor(ViewState& v, const std::string& owner) {
  history::State(v).tag_editor_open = true;
  history::State(v).tag_editor = TagEditorState{
      .owner = owner, .query = "", .highlight = 0, .color = std::string(kEditorColors[0])};
}

namespace {

void Chips(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e) {
  for (const std::string& id : e.tags) {
    const TagInfo* t = FindTag(v, id);
    const std::string label = TagLabel(v, id);
    desktopkit::TagOptions o;
    o.Color = t ? t->color : std::string(kUserTagColor);
    if (t && !t->builtin) o.RemoveLabel = TrFormat(v, "移除 #%s", label);
    const std::string key = "tag:" + id;
    bool removed = false;
    ui.Box(std::string_view(key)).Children([&] {
      removed = desktopkit::Tag(kit, ui, "#" + label, o).Removed;
    });
    if (removed && v.live && !Busy(v)) {
      std::vector<std::string> rest;
      for (const std::string& other : e.tags) {
        if (other != id) rest.push_back(other);
      }
      SetEntryTags(v, e.id, std::move(rest));
    }
  }
}

void AddButton(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v) {
  desktopkit::ButtonProps props{.Variant = desktopkit::ButtonQuiet,
                                .Size = desktopkit::SizeSmall,
                                .Icon = "add",
                                .Disabled = ShowsBusy(v)};
  bool clicked = false;
  ui.Box("add").Children([&] { clicked = kit.Button(ui, Tr(v, "添加标签"), props).Clicked(); });
  if (!clicked || Busy(v)) return;
  if (const Entry* selected = Current(v)) OpenEditor(v, selected->id);
}

void Editor(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e) {
  TagEditorState& ed = history::State(v).tag_editor;
  std::vector<desktopkit::SearchSuggestion> suggestions = TagSuggestions(v, e);
  if (suggestions.empty()) {
    ed.highlight = -1;
  } else {
    ed.highlight = std::clamp(ed.highlight, 0, int(suggestions.size()) - 1);
  }
  desktopkit::ComboFieldCreateColor create{.Label = Tr(v, "颜色"), .Value = &ed.color};
  for (std::string_view c : kEditorColors) create.Colors.emplace_back(c);
  desktopkit::ComboFieldProps props;
  props.Label = Tr(v, "标签名");
  props.Prefix = "#";
  props.Value = &ed.query;
  props.Suggestions = suggestions;
  props.Highlighted = &ed.highlight;
  props.OnKey = [&v, &e, &suggestions](const desktopkit::SearchFieldKey& k) {
    return EditorKey(v, e, suggestions, k);
  };
  props.CreateColor = &create;
  props.MaxLength = kTagMaxRunes;
  props.Footer = Tr(v, "↑↓ 选择 · ↩ 添加 · ⇥ 颜色 · esc 关闭");
  props.AutoFocus = true;
  desktopkit::ComboFieldResult r;
  ui.Box("editor").Children([&] { r = desktopkit::ComboField(kit, ui, props); });
  // Text that cannot become a tag here says why, rather than leaving Enter to do nothing.
  if (std::string refusal = TagRefusal(v, e); !refusal.empty()) {
    ui.Box("refusal").Width(gui::Pct(100)).Role(gui::Role::kStatus).Children([&] {
      kit.Text(ui, refusal, {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
    });
  }
  if (!history::State(v).tag_editor_open) return;  // a key closed or picked
  if (r.Changed) ed.highlight = 0;
  if (r.Picked >= 0 && r.Picked < int(suggestions.size()) && !Busy(v)) {
    std::string color = ed.color;
    PickTag(v, e, color, suggestions[size_t(r.Picked)]);
  } else if (r.Blurred) {
    CloseEditor(v);
  }
}

}  // namespace

gui::El DetailTags(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e,
                   std::string_view key) {
  TagEditorState& ed = history::State(v).tag_editor;
  // Opened from outside the row (a keyboard command) for the selected entry: start it here.
  if (history::State(v).tag_editor_open && ed.owner.empty() && e.id == SelectedID(v))
    OpenEditor(v, e.id);
  // Another entry on display: the editor and the text typed for the previous one are gone.
  if (!ed.owner.empty() && ed.owner != e.id) ResetEditor(v);
  gui::El row = ui.Row(std::string_view(key));
  row.Gap(6).Wrap().AlignItems(gui::Align::kCenter);
  row.Children([&] {
    Chips(kit, ui, v, e);
    if (history::State(v).tag_editor_open) {
      Editor(kit, ui, v, e);
    } else {
      AddButton(kit, ui, v);
    }
  });
  return row;
}

}  // namespace zuvi::desktopui::tagging
