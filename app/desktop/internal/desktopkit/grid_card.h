// The cards of the grouped card grid. GridCard draws the card frame (surface, border, selection
// ring, hover look, quick actions, badges, pointer selection) around one of five card kinds chosen
// from the item: the image card, the immersive link card (a link preview with its image), the text
// link card, the video card and the standard card (header, content body, footer).
//
// Pointer input on the card: a click selects the card alone, Ctrl+click toggles it and Shift+click
// selects the grid's range from the anchor; each makes the card the current item and reports it
// clicked. A double click activates it. Clicks on the quick-action buttons only run their action.
// The hovered card's ID becomes the grid state's hover for the frame.
//
// The cards keep no state of their own except the image card's picture fade.
//
// Thread safety: UI thread only.
#pragma once

#include <string>
#include <utility>

#include "app/desktop/internal/desktopkit/grid_grouped.h"

namespace zuvi::desktopkit {

enum GridCardKind : int {
  CardStandard = 0,
  CardImage = 1,
  CardImmersiveLink = 2,
  CardTextLink = 3,
  CardVideo = 4
};

GridCardKind GridCardKindOf(const GridItem& item);
// The width the quick-action bar takes at the card's top right (0 without the hover look).
float GridActionReserve(const GridItem& item, bool hover_look);

// The caller keys the element (the item's ID) before the call.
gui::El GridCard(const Kit& kit, gui::Ui& ui, ListState& state, int index, float height,
                 const GridItem& item);

// ---- the standard and image cards ----
void GridA1Header(const Kit& kit, gui::Ui& ui, float action_reserve, const GridItem& item);
void GridA1KindPill(const Kit& kit, gui::Ui& ui, const GridItem& item);
void GridA1Footer(const Kit& kit, gui::Ui& ui, const GridItem& item);
void GridSemanticBody(const Kit& kit, gui::Ui& ui, const GridItem& item);
void GridFileBody(const Kit& kit, gui::Ui& ui, const GridItem& item);
void GridImageBody(const Kit& kit, gui::Ui& ui, const GridItem& item);
// The badge of a file name or path: its extension (at most 4 bytes, upper-cased), "FILE" or "DIR",
// with (background, text colour).
std::pair<std::string, std::pair<gui::Color, gui::Color>> FileExtBadge(const Kit& kit,
                                                                       std::string_view name,
                                                                       bool folder);
// Code text on the code surface.
gui::Color CodeInk(const Kit& kit);
// The standard card's text body is a single short text (the text, or the title when it is empty).
bool ShortCardText(std::string_view title, std::string_view text);

// ---- the cards on a surface of their own ----
// What the link and video cards derive from the item.
std::string GridLinkTitle(const GridItem& item);
std::string GridLinkSite(const GridItem& item);
void GridImmersiveLinkCard(const Kit& kit, gui::Ui& ui, bool hover_look, bool reserved,
                           const GridItem& item);
void GridImmersiveTextLinkCard(const Kit& kit, gui::Ui& ui, float height, float action_reserve,
                               const GridItem& item);
void GridImmersiveVideoCard(const Kit& kit, gui::Ui& ui, bool hover_look, float height,
                            float action_reserve, const GridItem& item);

}  // namespace zuvi::desktopkit
