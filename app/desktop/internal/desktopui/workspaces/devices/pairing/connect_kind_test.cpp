#include "app/desktop/internal/desktopui/workspaces/devices/pairing/connect_kind.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::pairing {
namespace {

TEST(ConnectKindTest, RecognisesCodesAndTicketsOnly) {
  struct Case {
    const char* text;
    PairingInput want;
  };
  const Case cases[] = {
      {"123-456", PairingInput::kCode},
      {"123456", PairingInput::kCode},
      {"  482-913\t\n", PairingInput::kCode},
      {"zuvi-pair:abc.DEF_123", PairingInput::kTicket},
      {" zuvi-pair:x ", PairingInput::kTicket},
      {"123 456", PairingInput::kNone},          // a blank for the hyphen
      {"12-3456", PairingInput::kNone},          // the hyphen in the wrong place
      {"12345", PairingInput::kNone},            // too short
      {"1234567", PairingInput::kNone},          // too long
      {"123--456", PairingInput::kNone},         // two hyphens
      {"１２３-４５６", PairingInput::kNone},    // full-width digits
      {"ZUVI-PAIR:abc", PairingInput::kNone},    // the prefix is case-sensitive
      {"zuvi-pair:", PairingInput::kNone},       // the prefix alone
      {"zuvi-pair:ab cd", PairingInput::kNone},  // a blank inside
      {"xzuvi-pair:abc", PairingInput::kNone},   // the prefix must start the text
      {"", PairingInput::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyPairingInput(c.text), c.want) << "[" << c.text << "]";
  }
  EXPECT_EQ(ConnectKind(" 123456 "), "配对码");
  EXPECT_EQ(ConnectKind("zuvi-pair:t"), "完整票据");
  EXPECT_EQ(ConnectKind("zuvi-pair: t"), "");
}

}  // namespace
}  // namespace zuvi::desktopui::pairing
