// What the connect form's text reads as: a six-digit pairing code (a hyphen allowed after the
// third digit), a full pairing ticket, or neither. Surrounding white space does not count.
//
// Thread safety: pure functions; the patterns are compiled once and only read.
#pragma once

#include <string_view>

namespace zuvi::desktopui::pairing {

enum class PairingInput { kNone, kCode, kTicket };

PairingInput ClassifyPairingInput(std::string_view text);
// The translation key of the kind ("配对码", "完整票据"), empty when the text is neither.
std::string_view ConnectKind(std::string_view text);

}  // namespace zuvi::desktopui::pairing
