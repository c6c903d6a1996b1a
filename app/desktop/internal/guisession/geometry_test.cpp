#include "app/desktop/internal/guisession/geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/desktop/internal/guisession/activation.h"

namespace zuvi::guisession {
namespace {

TEST(CenteredContentBounds, Table) {
  const IntRect work{0, 0, 1920, 1040};
  struct Case {
    const char* name;
    IntRect frame, content;
    int w, h;
    IntRect work, want;
  } cases[] = {
      // A 1 px border and a 30 px title bar around 780 × 540 at (100, 130).
      {"grows around the centre",
       {99, 100, 782, 571},
       {100, 130, 780, 540},
       1100,
       720,
       work,
       {1, 40, 1100, 720}},  // its centre would put the frame off the left edge
      {"odd difference truncates",
       {0, 0, 101, 101},
       {0, 0, 101, 101},
       100,
       100,
       {},
       {0, 0, 100, 100}},
      {"negative difference truncates toward zero",
       {0, 0, 100, 100},
       {0, 0, 100, 100},
       103,
       103,
       {},
       {-1, -1, 103, 103}},
      {"partly off to the right comes back",
       {1500, 100, 782, 571},
       {1501, 130, 780, 540},
       780,
       540,
       work,
       {1139, 130, 780, 540}},
      {"above the top comes down",
       {100, -50, 782, 571},
       {101, -20, 780, 540},
       780,
       540,
       work,
       {101, 30, 780, 540}},
      {"larger than the work area sits at its left and top",
       {0, 0, 100, 100},
       {0, 0, 100, 100},
       3000,
       2000,
       work,
       {0, 0, 3000, 2000}},
      {"negative insets count as none",
       {10, 10, 50, 50},
       {0, 0, 100, 100},
       100,
       100,
       work,
       {0, 0, 100, 100}},
      {"no work area: only the centre",
       {1800, 900, 782, 571},
       {1801, 930, 780, 540},
       1100,
       720,
       {},
       {1641, 840, 1100, 720}},
  };
  for (const Case& c : cases) {
    IntRect got = CenteredContentBounds(c.frame, c.content, c.w, c.h, c.work);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.x << "," << got.y;
  }
}

TEST(DisplayWorkAreaFor, MatchesTheDisplayOfTheCentre) {
  const std::vector<Display> displays = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
                                         {{1920, 0, 1280, 1024}, {1920, 28, 1280, 996}},
                                         {{3200, 0, 100, 100}, {0, 0, 0, 0}}};
  EXPECT_EQ(DisplayWorkAreaFor({2000, 100, 400, 300}, displays), (IntRect{1920, 28, 1280, 996}));
  EXPECT_EQ(DisplayWorkAreaFor({100, 100, 400, 300}, displays), (IntRect{0, 0, 1920, 1040}));
  EXPECT_EQ(DisplayWorkAreaFor({0, 0, 0, 0}, displays), (IntRect{0, 0, 1920, 1040}));
  EXPECT_EQ(DisplayWorkAreaFor({3210, 10, 20, 20}, displays), (IntRect{0, 0, 1920, 1040}));
  EXPECT_EQ(DisplayWorkAreaFor({0, 0, 10, 10}, {}), (IntRect{}));
}

TEST(Activation, PayloadForms) {
  struct Case {
    std::optional<std::string> payload;
    Activation want;
    bool ok;
  } cases[] = {
      {std::nullopt, {}, true},
      {"null", {}, true},
      {R"("settings")", {.action = "settings"}, true},
      {R"({"action":"devices:d1","token":"t1"})", {.action = "devices:d1", .token = "t1"}, true},
      {R"({"route":"settings:notifications","token":"t2"})",
       {.action = "settings:notifications", .token = "t2"},
       true},
      {R"({"action":"main","route":"settings"})", {.action = "main"}, true},
      {"42", {}, false},
      {R"({"action":1})", {}, false},
      {"{", {}, false},
  };
  for (const Case& c : cases) {
    base::Result<Activation> got = DecodeActivation(c.payload);
    ASSERT_EQ(bool(got), c.ok) << c.payload.value_or("(none)");
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.payload.value_or("(none)");
    }
  }
  EXPECT_EQ(EncodeActivationReply({.claimed = true, .ready = false}),
            R"({"claimed":true,"ready":false})");
  for (const char* r : {"settings", "settings:notifications", "devices", "devices:x", "main"}) {
    EXPECT_TRUE(KnownRoute(r)) << r;
  }
  for (const char* r : {"", "devices:", "history", "audit"}) EXPECT_FALSE(KnownRoute(r)) << r;
}

}  // namespace
}  // namespace zuvi::guisession
