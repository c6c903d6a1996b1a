// The kit gallery: every control of the base and desktop kits in each of its states, in one
// window, light or dark. The program shows it in a window or paints it headless to pictures;
// the tests keep reference pictures of it.
//
// Thread safety: UI thread of its window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/desktop/cmd/zuvi-kit-gallery/samples.h"
#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopkit/list_common.h"
#include "app/desktop/internal/desktopkit/search_field.h"
#include "app/desktop/internal/desktopkit/sidebar_nav.h"
#include "app/desktop/internal/desktopkit/token_search.h"
#include "app/desktop/vadorir/toast.h"
#include "gui/ui.h"

namespace zuvi::gallery {

inline desktopkit::NavState Nav(std::string value) {
  desktopkit::NavState s;
  s.Value = std::move(value);
  return s;
}

struct GalleryState {
  bool dark = false;
  std::string language = "zh-CN";
  std::string layout = "list";
  std::string kind = "all";
  std::string toolbar = "list";
  std::string plain = "text";
  bool sync = true;
  bool start_at_login = false;
  bool small_checked = true;
  bool switch_on = true;
  bool switch_off = false;
  bool rect_on = true;
  vadorir::ToastStore toasts;
  std::string page = "controls";  // or "lists", "grid", "nav", "panels", "sheets", "forms", "overlays", "search", "cards", "preview", "quicklook"
  // The navigation and panel samples.
  desktopkit::NavState nav = Nav("all");
  desktopkit::NavState compact_nav = Nav("all");
  bool sidebar_hidden = false;
  bool floating_hidden = false;
  bool detail_open = true;
  bool dock_picker = false;
  bool sheet_picker = true;
  bool inline_picker = true;
  bool transfers_open = true;
  std::string transfer_filter = "all";
  bool sheet_open = true;
  bool setting_on = true;
  desktopkit::ListState history;
  std::unique_ptr<SampleHistory> samples;  // made on first use
  // The search samples.
  std::string query;
  std::string plain_query;
  bool search_open = false;
  int highlighted = 0;
  bool filter_open = false;
  std::vector<desktopkit::SearchFieldToken> tokens = {
      {.ID = "tag:work", .Field = "标签", .Value = "工作", .Kind = desktopkit::TokenTag,
       .RemoveLabel = "移除"},
      {.ID = "time:week", .Field = "", .Value = "本周", .Kind = desktopkit::TokenTime,
       .RemoveLabel = "移除"}};
  // The search page's samples.
  std::string search_typed = "剪贴板";
  int suggest_highlighted = 1;
  std::string combo_text = "旅行";
  int combo_highlighted = 0;
  std::string combo_colour = "green";
  desktopkit::ComboFieldCreateColor combo_colors{
      "颜色", {"blue", "green", "orange", "purple", "#6B7280"}, &combo_colour};
  // The form and overlay samples.
  std::string retention = "30";
  std::string retention_bad;
  std::string language_choice = "zh-CN";
  std::string device_name = "书房电脑";
  std::string bad_port = "70000";
  std::string empty_text;
  std::string field_text;
  std::string passphrase = "correct horse";
  std::string short_pass = "abc";
  std::string relay;
  std::string code = "482";
  std::string bad_code = "13579";
  double volume = 0.35;
  double limit = 1e6;
  double card_size = 0.5;
  bool menu_open = true;
  bool alert_open = true;
  bool suppress = false;
  std::string rename;
  desktopkit::AlertSuppression suppression{"不再询问", &suppress};
  desktopkit::AlertField alert_field{"输入“删除”以确认", &rename, "删除"};
  // The card and preview samples.
  desktopkit::ListState card_list;
  desktopkit::ListState card_grid;
  bool quick_look_open = true;
  std::string preview_pick;  // the last entry picked in a preview frame's context menu
  // What the sample rows' leading tiles draw with this frame.
  gui::Ui* ui = nullptr;
  desktopkit::Kit kit;
};

inline constexpr gui::Size kGallerySize{1180, 860};

void GalleryView(gui::Ui& ui, GalleryState& state);

}  // namespace zuvi::gallery
