// The typed preview cards of the history detail: the colour set they share, their copy action,
// each card, and the cards one entry shows in the order the detail body stacks them.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "base/error.h"
#include "gui/ui.h"
#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::previews {

struct PreviewPalette {
  gui::Color card, strip, inset, border;
  bool interactive = true;  // false: the cards' buttons are drawn disabled
};
// The pane's set, or the drawer's.
PreviewPalette DetailPreviewPalette(const desktopkit::Kit& kit, bool drawer, bool interactive);

// What the host lends the cards; each may be empty.
struct PreviewHooks {
  // Copies text; without it the window's text clipboard is used.
  std::function<base::Status(std::string_view text)> copy_text;
  // Opens a checked web address; without it the view's own opener (cmd::OpenExternalURL) is used.
  std::function<base::Status(std::string_view url)> open_url;
};

// Copies value and shows success (when not empty) as a toast; an empty value does nothing.
void CopyPreviewText(gui::Ui& ui, ViewState& v, const PreviewHooks& hooks, std::string_view value,
                     std::string_view success);

struct CardContext {
  gui::Ui& ui;
  ViewState& v;
  const desktopkit::Kit& kit;
  PreviewPalette p;
  const PreviewHooks& hooks;
};

void RenderColorPreview(const CardContext& c, const Entry& e, const builtinpreview::RGBColor& rgb);
// The JSON tree, opened at the first member that holds one of the search terms.
void RenderJSONPreview(const CardContext& c, std::span<const std::string> terms, const Entry& e);
void RenderQRPreview(const CardContext& c, std::string_view text);
void RenderVerificationCode(const CardContext& c, std::span<const std::string> terms,
                            const Entry& e);

void RenderVideoPreview(const CardContext& c, bool in_drawer, const Entry& e,
                        const builtinpreview::VideoPreview& p);
void RenderArchivePreview(const CardContext& c, const Entry& e,
                          const builtinpreview::ArchivePreview& a);
void RenderTablePreview(const CardContext& c, const Entry& e,
                        const builtinpreview::TablePreview& t);

// The list titles of the cards.
std::string JSONPreviewTitle(const ViewState& v, const builtinpreview::JSONSummary& s);
std::string QRPreviewTitle(const ViewState& v, std::string_view text);

// The typed card that stands as the entry's main preview, the first that applies: the
// verification code, the colour, the JSON tree, the link card, the video, the archive, the
// table. False (and nothing drawn) for an entry without one. The QR card is drawn apart, below
// the main preview.
bool MainTypedPreview(const CardContext& c, std::span<const std::string> terms, bool in_drawer,
                      const Entry& e);

}  // namespace zuvi::desktopui::previews
