#include "app/desktop/internal/quickpanel/panel_list.h"

#include <string_view>

namespace zuvi::quickpanel {

namespace {

constexpr size_t kLabelMax = 120;

// The first non-empty line, cut at a character boundary.
std::string OneLine(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return "";
  text.remove_prefix(start);
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.size() <= kLabelMax) return std::string(text);
  size_t cut = kLabelMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace

base::Result<std::vector<PanelEntry>> LoadRecentEntries(const base::Context& ctx,
                                                        const api::Client& client, int64_t limit) {
  api::HistorySearchRequest request;
  request.query = base::json::Value::Object({});
  request.limit = limit;
  api::Reply<api::HistorySearchPage> page = client.SearchHistory(ctx, request);
  if (!page) return base::Err(std::move(page.status).error());
  std::vector<PanelEntry> entries;
  entries.reserve(page->hits.size());
  for (const api::HistorySearchHit& hit : page->hits) {
    std::string label;
    if (const base::json::Value* text = hit.preview.Find("text");
        text && text->kind() == base::json::Value::Kind::kString) {
      label = OneLine(text->string_value());
    }
    if (label.empty()) label = hit.item.kind;
    entries.push_back({hit.item.id, std::move(label)});
  }
  return entries;
}

void PanelList::SetEntries(std::vector<PanelEntry> entries) {
  entries_ = std::move(entries);
  selected_ = 0;
  message_.clear();
}

void PanelList::View(gui::Ui& ui, const desktopkit::Kit& kit, const PanelListActions& actions) {
  if (ui.Shortcut({gui::KeyCode::kEscape})) {
    if (actions.dismiss) actions.dismiss();
  }
  if (!entries_.empty()) {
    if (ui.Shortcut({gui::KeyCode::kDown}) && selected_ + 1 < entries_.size()) ++selected_;
    if (ui.Shortcut({gui::KeyCode::kUp}) && selected_ > 0) --selected_;
    if (ui.Shortcut({gui::KeyCode::kEnter}) && actions.apply) actions.apply(entries_[selected_].id);
  }
  kit.ScaledUiRoot(
      ui,
      [&] {
        gui::El list = ui.Scroll("quickpanel.list", /*keys=*/false);
        list.Grow(1).Padding(6).Gap(2);
        list.Children([&] {
          if (!message_.empty() || entries_.empty()) {
            kit.Text(ui, message_,
                     {.Kind = desktopkit::TextBody2, .Tone = desktopkit::TextSecondary})
                .Padding(8, 10);
          }
          for (size_t i = 0; i < entries_.size(); ++i) {
            const bool on = i == selected_;
            gui::El row = ui.Button(gui::Key::Item(entries_[i].id));
            row.FocusRingOff();
            row.Padding(6, 10).Radius(6);
            if (on) row.Background(kit.HoverFill());
            row.Children([&] { kit.Text(ui, entries_[i].label, {.SingleLine = true}); });
            if (row.Clicked()) {
              selected_ = i;
              if (actions.apply) actions.apply(entries_[i].id);
            }
          }
        });
      },
      1);
}

}  // namespace zuvi::quickpanel
