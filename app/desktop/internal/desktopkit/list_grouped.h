// The grouped list: history items as one virtualised, keyboard-navigable, multi-selectable list
// divided into groups, each opened by a header row that stays pinned while its rows pass beneath.
// With a viewport the list stands for a window of a longer history: rows of items that are not
// loaded are fixed-height placeholders, so the scroll range covers the whole history.
//
// Holds no state: everything that lives across frames is in the caller's ListState, the row plan
// too. The plan is rebuilt from the props every frame unless the props' revision says the model is
// the one of the last frame; only the rows in or near view are drawn.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/list_common.h"

namespace zuvi::desktopkit {

struct ListGroup {
  std::string ID;
  std::string Title;
  std::string Detail;
  std::string Trailing;
  int64_t Count = 0;  // items of the loaded window in this group; groups take items in order
  friend bool operator==(const ListGroup&, const ListGroup&) = default;
};

struct GroupedListProps {
  std::optional<HistoryWindowViewport> Viewport;
  std::string Label;
  std::vector<ListGroup> Groups;
  std::vector<ItemListItem> Items;
  // Changes with every change of Groups or Items (any field, not only their number). With a
  // non-zero revision, a frame over the same unchanged model reuses the last frame's rows instead
  // of walking every item; 0 rebuilds and compares them every frame.
  uint64_t Revision = 0;
  ListMenuBuilder Menu;  // the context menu of the targeted items; none without
  std::function<void()> Footer;
};

RowPlan BuildRowPlan(const GroupedListProps& props);
// The same into plan, reusing its storage.
void BuildRowPlan(const GroupedListProps& props, RowPlan& plan);

// The input of RunList.
struct ListRun {
  std::string_view label;
  std::span<const std::string_view> ids;
  std::function<bool(size_t)> header;
  bool multi = true;
  bool cardMode = false;
  ListMenuBuilder menu;
  std::function<std::string_view(size_t)> text;
  std::function<void(const RowHandle&)> row;
  int loadedStart = 0, loadedEnd = 0;
  std::function<int64_t(size_t)> abs;
  bool unchanged = false;  // ids are the rows the state bound last frame
};

gui::El GroupedList(const Kit& kit, gui::Ui& ui, ListState& state, const GroupedListProps& props);
gui::El GroupedListRow(const Kit& kit, const RowHandle& row, const ItemListItem& item);
gui::El GroupedListFooter(const Kit& kit, gui::Ui& ui, const std::function<void()>& content);
gui::El GroupHeader(const Kit& kit, gui::Ui& ui, const ListGroup& group);
// The header rows' shared shape: title, optional detail, a spacer, optional trailing text.
struct HeaderLook {
  float gap = 8, height = 34, padX = 12, titleSize = 13, metaSize = 12.5f;
  bool tertiaryMeta = false;
};
gui::El HeaderRow(const Kit& kit, gui::Ui& ui, gui::Key key, const ListGroup& group,
                  const HeaderLook& look);
gui::El CardGroupHeader(const Kit& kit, gui::Ui& ui, const ListGroup& group);
gui::El RunList(const Kit& kit, gui::Ui& ui, ListState& state, ListRun run);

}  // namespace zuvi::desktopkit
