#include "app/desktop/internal/desktopui/workspaces/devices/pairing/connect_kind.h"

#include <re2/re2.h>

#include "base/text.h"

namespace zuvi::desktopui::pairing {

PairingInput ClassifyPairingInput(std::string_view text) {
  // \d and \S are ASCII classes in RE2: full-width digits and blanks inside do not match.
  static const re2::RE2 code(R"(^\d{3}-?\d{3}$)");
  static const re2::RE2 ticket(R"(^zuvi-pair:\S+$)");
  std::string_view t = base::TrimSpace(text);
  if (re2::RE2::FullMatch(t, code)) return PairingInput::kCode;
  if (re2::RE2::FullMatch(t, ticket)) return PairingInput::kTicket;
  return PairingInput::kNone;
}

std::string_view ConnectKind(std::string_view text) {
  switch (ClassifyPairingInput(text)) {
    case PairingInput::kCode:
      return "配对码";
    case PairingInput::kTicket:
      return "完整票据";
    default:
      return {};
  }
}

}  // namespace zuvi::desktopui::pairing
