#include "app/desktop/internal/desktopui/workspaces/history/list.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_details.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/favorite.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::history {
namespace {

constexpr size_t kStampHead = 512, kStampTail = 64;

// Word-at-a-time: a change of the entries stamps every entry, so this runs over all of their
// texts.
struct Hasher {
  uint64_t h = 1469598103934665603ull;
  void Bytes(std::string_view s) {
    Int(std::hash<std::string_view>{}(s));
    Int(s.size());
  }
  void Long(std::string_view s) {
    if (s.size() <= kStampHead + kStampTail) return Bytes(s);
    Bytes(s.substr(0, kStampHead));
    Bytes(s.substr(s.size() - kStampTail));
    Int(s.size());
  }
  void Int(uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
  void Ptr(const void* p) { Int(reinterpret_cast<uintptr_t>(p)); }
};

// What every row reads of the view besides its entry.
uint64_t ContextStamp(const ViewState& v, bool grid) {
  Hasher h;
  h.Int(grid);
  h.Bytes(CurrentLanguage(v));
  h.Bytes(history::State(v).query);
  for (const TagInfo& t : LiveHistoryRows(v).tags) {
    h.Bytes(t.id);
    h.Bytes(t.name);
    h.Bytes(t.color);
  }
  for (const Device& d : LiveRoster(v).devices) {
    h.Bytes(d.id);
    h.Bytes(d.device_id);
    h.Bytes(d.DisplayName());
  }
  // The source names the search offers (by what they say: the service's state is read again
  // with every page, and the rows stay unless a name changed).
  if (v.live) {
    if (auto it = v.live->catalogue.find("source"); it != v.live->catalogue.end()) {
      for (const HistorySearchCandidate& c : it->second) {
        h.Bytes(c.value);
        h.Bytes(c.label);
      }
    }
  }
  return h.h;
}

void CopyEntry(ViewState& v, const std::string& id) {
  SetSelectedID(v, id);
  history::State(v).list.Select({id});
  UseEntry(v);
}

void OpenSelected(ViewState& v, const std::string& id) {
  SelectEntry(v, id);
  history::State(v).detail_open = true;
  history::State(v).inspector = true;
}

// The entry the list's selection begins with becomes the shown one, and the list keeps every row
// it has selected (selecting the entry through the live model would leave it that one row).
void ShowFirstOfSelection(ViewState& v, const std::string& first) {
  if (first != SelectedID(v)) history::State(v).tag_editor_open = false;
  SetSelectedID(v, first);
}

void OpenFirstOfSelection(ViewState& v, const std::string& first) {
  ShowFirstOfSelection(v, first);
  history::State(v).detail_open = true;
  history::State(v).inspector = true;
}

void ToggleFavoritesVia(const ListHooks& hooks, ViewState& v, const std::vector<std::string>& ids) {
  if (hooks.toggle_favorites) {
    hooks.toggle_favorites(v, ids);
  } else {
    ToggleFavorites(v, ids);
  }
}

// Leaving the search field with Escape hands the keyboard to the results: the arrow keys move
// through them and Enter uses the entry at once.
void TakeFocusFromSearch(ViewState& v) {
  bool& asked = history::State(v).search.focus_history;
  if (!asked) return;
  asked = false;
  history::State(v).list.Focus();
}

}  // namespace

uint64_t EntryStamp(const ViewState& v, const Entry& e) {
  Hasher h;
  for (std::string_view s :
       {std::string_view(e.id), std::string_view(e.title), std::string_view(e.preview),
        std::string_view(e.date), std::string_view(e.size), std::string_view(e.source),
        std::string_view(e.source_app_name), std::string_view(e.verification_code)}) {
    h.Bytes(s);
  }
  h.Long(e.text);
  h.Int(e.kind);
  h.Int(e.pinned);
  h.Int(e.generated_title);
  for (const std::string& t : e.tags) h.Bytes(t);
  for (const HighlightRange& r : e.highlights) {
    h.Int(static_cast<uint64_t>(r.start));
    h.Int(static_cast<uint64_t>(r.end));
  }
  h.Ptr(e.picture.get());
  h.Ptr(e.image.get());
  h.Ptr(e.source_app_icon.get());
  // The typed previews, which may come with a later revision of an item whose text stays.
  h.Int(e.preview_revision);
  h.Bytes(e.qr_preview);
  for (const void* p : {static_cast<const void*>(e.link_preview.get()),
                        static_cast<const void*>(e.color_preview.get()),
                        static_cast<const void*>(e.json_preview.get()),
                        static_cast<const void*>(e.video_preview.get()),
                        static_cast<const void*>(e.archive_preview.get()),
                        static_cast<const void*>(e.table_preview.get())}) {
    h.Ptr(p);
  }
  if (e.kind == kKindFile && v.live) {
    h.Int(v.live->details.contains(e.id));
    if (auto it = v.live->items.find(e.id); it != v.live->items.end()) h.Int(it->second.revision);
  }
  return h.h;
}

void RowCache::Update(const ViewState& v, const std::vector<Entry>& entries, bool grid) {
  built_ = stamped_ = 0;
  fresh_.clear();
  uint64_t context = ContextStamp(v, grid);
  Seen seen{&entries, entries.data(), entries.size(), LiveHistoryRows(v).entries_revision};
  all_ = context != context_ || grid != grid_;
  if (!all_ && seen == seen_) {
    Regroup(v, entries, false);
    return;
  }
  seen_ = seen;
  context_ = context;
  grid_ = grid;
  std::vector<desktopkit::ItemListItem>& rows = list_.Items;
  std::vector<desktopkit::GridItem>& cards = grid_props_.Items;
  bool changed = all_;
  if (all_) {
    stamps_.assign(entries.size(), 0);
    images_.assign(entries.size(), nullptr);
    rows.clear();
    cards.clear();
    if (grid) {
      cards.resize(entries.size());
    } else {
      rows.resize(entries.size());
    }
  } else if (Realign(entries, grid)) {
    changed = true;
  }
  pictures_.Keep(entries);
  stamped_ = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t stamp = EntryStamp(v, entries[i]);
    if (!all_ && kept_[i] && stamp == stamps_[i]) continue;
    stamps_[i] = stamp;
    changed = true;
    ++built_;
    fresh_.push_back(i);
    desktopkit::ImageSource image = pictures_.Of(entries[i]);
    images_[i] = image;
    if (grid) {
      cards[i] = BuildGridCard(v, entries[i], image);
    } else {
      rows[i] = BuildListRow(v, entries[i], image);
    }
  }
  Regroup(v, entries, changed);
}

void RowCache::Regroup(const ViewState& v, const std::vector<Entry>& entries, bool rows_changed) {
  std::vector<desktopkit::ListGroup> groups = HistoryGroups(v, entries);
  if (rows_changed || groups != groups_) {
    groups_ = std::move(groups);
    (grid_ ? grid_props_.Groups : list_.Groups) = groups_;
    ++revision_;
  }
  list_.Revision = grid_props_.Revision = revision_;
}

bool RowCache::Realign(const std::vector<Entry>& entries, bool grid) {
  std::vector<desktopkit::ItemListItem>& rows = list_.Items;
  std::vector<desktopkit::GridItem>& cards = grid_props_.Items;
  auto id_at = [&](size_t j) -> const std::string& { return grid ? cards[j].ID : rows[j].ID; };
  const size_t n = entries.size(), had = stamps_.size();
  bool same = n == had;
  for (size_t i = 0; same && i < n; ++i) same = entries[i].id == id_at(i);
  kept_.assign(n, same);
  if (same) return false;
  // The entries moved (a page arrived, the window dropped its first page, an item came on top):
  // each kept entry takes its record from where it was, and only the others are built.
  std::unordered_map<std::string_view, size_t> was;
  was.reserve(had);
  for (size_t j = 0; j < had; ++j) was.emplace(id_at(j), j);
  std::vector<uint64_t> stamps(n, 0);
  std::vector<desktopkit::ImageSource> images(n, nullptr);
  std::vector<desktopkit::ItemListItem> new_rows(grid ? 0 : n);
  std::vector<desktopkit::GridItem> new_cards(grid ? n : 0);
  for (size_t i = 0; i < n; ++i) {
    auto it = was.find(entries[i].id);
    if (it == was.end()) continue;
    const size_t j = it->second;
    was.erase(it);
    stamps[i] = stamps_[j];
    images[i] = std::move(images_[j]);
    if (grid) {
      new_cards[i] = std::move(cards[j]);
    } else {
      new_rows[i] = std::move(rows[j]);
    }
    kept_[i] = true;
  }
  stamps_ = std::move(stamps);
  images_ = std::move(images);
  rows = std::move(new_rows);
  cards = std::move(new_cards);
  return true;
}

bool RowCache::Rebind(const void* view, const void* hooks, const void* ui) {
  const void* now[3] = {view, hooks, ui};
  bool moved = !std::equal(std::begin(now), std::end(now), std::begin(bound_));
  std::copy(std::begin(now), std::end(now), std::begin(bound_));
  return moved || all_;
}

void HistoryList(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, RowCache& cache,
                 const std::vector<Entry>& entries, const ListHooks& hooks) {
  bool grid = history::State(v).layout == "grid";
  cache.Update(v, entries, grid);
  TakeFocusFromSearch(v);
  ViewState* vp = &v;
  desktopkit::ListMenuBuilder menu;
  if (hooks.item_menu) {
    menu = [vp, &hooks](const std::vector<std::string>& ids) { return hooks.item_menu(*vp, ids); };
  }
  // The actions capture the entry's ID only, so the kept rows stay valid from frame to frame;
  // a row gets them when it is built, and every row again once they would reach another view,
  // hooks or window.
  const bool all = cache.Rebind(vp, &hooks, &ui);
  // Pages read in above a window that begins later in the history keep the view where it is.
  const bool earlier_unloaded = v.live && v.live->window_offset > 0;
  history::State(v).list.list.SetEarlierUnloaded(earlier_unloaded);
  // Home and End reach the ends of the search, not of the rows loaded.
  history::State(v).list.SetFarEnds(earlier_unloaded, v.live && !v.live->cursor.empty());
  auto each_fresh = [&](size_t count, auto&& bind) {
    if (all) {
      for (size_t i = 0; i < count; ++i) bind(i);
    } else {
      for (size_t i : cache.fresh()) bind(i);
    }
  };
  if (grid) {
    std::vector<desktopkit::GridItem>& cards = cache.cards();
    each_fresh(cards.size(), [&](size_t i) {
      desktopkit::GridItem& card = cards[i];
      std::string id = card.ID;
      card.OnCopy = [vp, id] { CopyEntry(*vp, id); };
      card.OnPin = [vp, id, &hooks] { ToggleFavoritesVia(hooks, *vp, {id}); };
      card.Media = nullptr;
      if (desktopkit::ImageSource image = cache.images()[i]) {
        card.Media = [&ui, image] {
          ui.Image(image).Grow(1).ImageFit(gui::ImageFit::kCover).Width(gui::Pct(100));
        };
      }
    });
    desktopkit::GroupedGridProps& props = cache.grid_props();
    props.Label = Tr(v, "历史网格");
    props.Size = static_cast<float>(history::State(v).grid_size);
    props.EarlierUnloaded = earlier_unloaded;
    props.Menu = std::move(menu);
    desktopkit::GroupedGrid(kit, ui, history::State(v).list, props).Grow(1).MinHeight(0);
  } else {
    std::vector<desktopkit::ItemListItem>& rows = cache.rows();
    each_fresh(rows.size(), [&](size_t i) {
      std::string id = rows[i].ID;
      rows[i].OnCopy = [vp, id] { CopyEntry(*vp, id); };
    });
    desktopkit::GroupedListProps& props = cache.list_props();
    props.Label = Tr(v, "历史条目");
    props.Menu = std::move(menu);
    desktopkit::GroupedList(kit, ui, history::State(v).list, props).Grow(1).MinHeight(0);
  }
  AfterListDrawn(v, entries, hooks);
}

void AfterListDrawn(ViewState& v, const std::vector<Entry>& entries, const ListHooks& hooks) {
  desktopkit::ListState& list = history::State(v).list;
  auto [first, last] = list.VisibleRange();
  PrefetchDetails(v, entries, static_cast<int>(first), static_cast<int>(last));
  if (std::optional<desktopkit::ListNav> far = list.FarEndAsked()) {
    JumpHistory(v, *far == desktopkit::NavEarlier ? HistoryEdge::kNewest : HistoryEdge::kOldest);
  }
  BrowseRange(v, static_cast<int>(first), static_cast<int>(last), static_cast<int>(entries.size()));

  if (list.Changed()) {
    std::vector<std::string> sel = list.Selection();
    if (!sel.empty()) OpenFirstOfSelection(v, sel.front());
  } else if (history::State(v).layout == "grid") {
    std::optional<std::string> clicked = list.Clicked();
    if (clicked && list.Selection().size() == 1) OpenSelected(v, *clicked);
  }

  if (std::optional<std::string> activated = list.Activated()) {
    OpenSelected(v, *activated);
    UseEntry(v);
  }

  if (auto chosen = list.MenuChosen(); chosen && !chosen->second.empty()) {
    const auto& [pick, ids] = *chosen;
    ShowFirstOfSelection(v, ids.front());
    if (pick == "copy") {
      UseEntry(v);
    } else if (pick == "pin") {
      ToggleFavoritesVia(hooks, v, ids);
    } else if (pick.starts_with("send:")) {
      if (hooks.send_to) hooks.send_to(v, std::string_view(pick).substr(5), ids);
    } else if (pick.starts_with("action:")) {
      if (ids.size() == 1) RunHistoryAction(v, ids.front(), pick.substr(7));
    } else if (pick == "delete") {
      if (hooks.request_delete) hooks.request_delete(v, ids);
    }
  }

  LoadDetail(v);

  if (auto deleted = list.DeleteRequested(); deleted && !deleted->empty()) {
    if (hooks.request_delete) hooks.request_delete(v, *deleted);
  }
}

}  // namespace zuvi::desktopui::history
