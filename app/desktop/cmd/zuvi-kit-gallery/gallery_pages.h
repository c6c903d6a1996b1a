// The gallery's navigation and panel pages: the split view with the activity rail, sidebars and
// toolbars; the action dock in each phase and the transfer centre with sample transfers.
//
// Thread safety: UI thread of the gallery window.
#pragma once

#include "app/desktop/cmd/zuvi-kit-gallery/gallery.h"
#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::gallery {

void NavPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit);
void PanelsPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit);
// Settings rows and groups, a detail header, delivery cards and an open sheet.
void SheetsPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit);
// Selects, inputs, text, form and code fields and sliders in their states.
void FormsPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit);
// Search fields, tokens of every kind, a suggestion list and a focused combo field with its popup.
void SearchPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit);
// An open menu, tooltip looks, announcements and an open confirmation dialog.
void OverlaysPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit);
// Card rows of the list and each kind of grid card.
void CardsPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit);
// Preview frames of text, code and an image; on the "quicklook" page with an open quick look.
void PreviewPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit);

}  // namespace zuvi::gallery
