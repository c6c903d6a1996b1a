#include "app/desktop/internal/desktopui/workspaces/devices/pairing/pairing_qr.h"

#include <gtest/gtest.h>

#include <string>

#include "app/desktop/internal/desktopui/workspaces/devices/state.h"
#include "gui/image.h"

namespace zuvi::desktopui::pairing {
namespace {

// A ticket of exactly n bytes.
std::string Ticket(size_t n) {
  std::string t = "zuvi-pair:";
  while (t.size() < n) t += char('a' + t.size() % 26);
  return t;
}

TEST(PairingQRTest, EncodesCodesAndTicketsThatFit) {
  struct Case {
    std::string payload;
    int side_px;  // 0: no image
  };
  const Case cases[] = {
      {"123-456", 522},  // version 1 with the quiet zone: 29 modules of 18 px
      {"123456", 522},
      {"  123-456  ", 522},
      {"123 456", 0},
      {"zuvi-pair:a b", 0},
      {"hello", 0},
      {"", 0},
      {Ticket(kMaxTicketQRBytes), -1},  // any size: it encodes
      {Ticket(kMaxTicketQRBytes + 1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 20) + " (" + std::to_string(c.payload.size()) + " bytes)");
    std::shared_ptr<const gui::Image> img = EncodePairingQRImage(c.payload);
    if (c.side_px == 0) {
      EXPECT_EQ(img, nullptr);
      continue;
    }
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), img->height());
    EXPECT_GE(img->width(), kPairingQRSizePx);
    if (c.side_px > 0) {
      EXPECT_EQ(img->width(), c.side_px);
    }
  }
}

TEST(PairingQRTest, OneCachedBitmapPerTrimmedPayload) {
  devices::PairingQRCache cache;
  auto first = PairingQRBitmap(cache, "123-456");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.payload, "123-456");
  EXPECT_EQ(PairingQRBitmap(cache, "123-456  "), first) << "trailing blanks reuse the bitmap";

  auto ticket = PairingQRBitmap(cache, "zuvi-pair:t");
  ASSERT_NE(ticket, nullptr);
  EXPECT_NE(ticket, first);
  auto again = PairingQRBitmap(cache, "123-456");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, first) << "one entry: switching back encodes again";
  EXPECT_EQ(again->width(), first->width());

  EXPECT_EQ(PairingQRBitmap(cache, "123 456"), nullptr);
  EXPECT_TRUE(cache.payload.empty());
  EXPECT_EQ(cache.bitmap, nullptr);
  PairingQRBitmap(cache, "123-456");
  EXPECT_EQ(PairingQRBitmap(cache, ""), nullptr);
  EXPECT_EQ(cache.bitmap, nullptr) << "an empty payload empties the cache";
}

}  // namespace
}  // namespace zuvi::desktopui::pairing
