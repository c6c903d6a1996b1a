// Pieces the preview cards share: the card frame, the small tinted icon square and the kit
// buttons with the palette's interactive flag.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string_view>

#include "app/desktop/internal/desktopui/widgets/previews/cards.h"

namespace zuvi::desktopui::previews {

// A clipped column with rounded corners on the card colour and a hairline border.
gui::El CardFrame(const CardContext& c, gui::Key key, const std::function<void()>& children);
// The 22 x 22 square in a tag tint's background with the icon in the tint's text colour.
void TintIcon(const CardContext& c, std::string_view tint, std::string_view icon);
// A kit button, disabled while the palette is not interactive; true in the frame it was clicked.
bool CardButton(const CardContext& c, gui::Key key, std::string_view text,
                desktopkit::ButtonVariant variant, std::string_view icon,
                std::string_view label = {});

// A 1-unit separator across the card.
void Hairline(const CardContext& c);
// The hero of a file summary card: the format in a 42 x 42 badge of the tint, the title and,
// when not empty, the subtitle.
void FormatHero(const CardContext& c, std::string_view tint, std::string_view format,
                std::string_view title, std::string_view subtitle);
// The footer of a file summary card: the count line, then the format line at the end.
void Footer(const CardContext& c, std::string_view info, std::string_view format);

// What a card shows for a value it does not know.
inline constexpr std::string_view kNoValue = "—";
inline constexpr size_t kArchiveRowsShown = 12;
inline constexpr size_t kTableColumnsShown = 4;
inline constexpr size_t kTableRowsShown = 5;
inline constexpr size_t kTableSheetsShown = 6;
inline constexpr size_t kVideoFilesShown = 6;

}  // namespace zuvi::desktopui::previews
