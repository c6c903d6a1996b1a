#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {
namespace {

std::string_view StyleFor(const TextStyle& s) {
  if (s.Display) return "display-4-medium";
  switch (s.Kind) {
    case TextTitle:
      return "title-2-medium";
    case TextHeadline:
      return s.Strong ? "headline-semibold" : "headline-medium";
    case TextBody2:
      return s.Strong ? "body-2-medium" : "body-2-regular";
    case TextCaption:
      return s.Strong ? "caption-1-medium" : "caption-1-regular";
    case TextBody:
      return s.Strong ? "body-medium" : "body-regular";
  }
  return "body-regular";  // any unlisted kind, strong or not
}

}  // namespace

gui::Color Kit::ToneColor(TextTone tone) const {
  switch (tone) {
    case TextSecondary:
      return Color("text-secondary");
    case TextTertiary:
      return Color("text-tertiary");
    case TextSuccess:
      return Color("status-lime-text");
    case TextDanger:
      return Color("text-error-primary");
    default:
      return Color("text-primary");
  }
}

gui::Color Kit::StatusColor(StatusTone tone) const {
  switch (tone) {
    case ToneSuccess:
      return Color("notification-success-foreground");
    case ToneInfo:
      return Color("accent-500");
    case ToneWarning:
      return Color("status-yellow-text");
    case ToneDanger:
      return Color("text-error-primary");
    default:
      return Color("text-tertiary");
  }
}

gui::El Kit::Text(gui::Ui& ui, std::string_view text, const TextStyle& style) const {
  gui::El el = Base().Text(ui, text, StyleFor(style));
  el.TextColor(ToneColor(style.Tone));
  if (style.Mono) el.FontFamily("monospace");
  if (style.SingleLine) el.SingleLine();
  return el;
}

}  // namespace zuvi::desktopkit
