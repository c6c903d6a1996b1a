#include "app/desktop/internal/desktopui/sidebar_width.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui {
namespace {

// Measures inside a frame, where the window's text engine is at hand.
template <typename Fn>
void InFrame(Fn fn) {
  base::ManualClock clock;
  gui::HeadlessHost host(clock);
  host.SetView([&](gui::Ui& ui) { fn(ui); });
  host.Frame();
}

TEST(SidebarWidthTest, WidensOnlyAsFarAsTheTextsNeed) {
  InFrame([](gui::Ui& ui) {
    const std::string short_text = "Send failed";
    const std::string long_text = "Lokales Audit-Protokoll leeren";
    const std::string endless(400, 'w');
    const float long_width = LaidOutWidth(ui, long_text, "body-2-medium");
    ASSERT_GT(long_width, 100);

    const SidebarText fits[] = {{short_text, "body-2-medium", 80}};
    EXPECT_EQ(SidebarWidthFitting(ui, fits), 0) << "the kit's own width";

    const SidebarText one_line[] = {{short_text, "body-2-medium", 80},
                                    {long_text, "body-2-medium", kSidebarUsualWidth - 150}};
    const float wide = SidebarWidthFitting(ui, one_line);
    EXPECT_GE(wide - (kSidebarUsualWidth - 150), long_width);
    EXPECT_LT(wide - (kSidebarUsualWidth - 150), long_width + 4);

    // Allowed two lines, the same text needs less room than on one.
    const SidebarText two_lines[] = {
        {long_text, "body-2-medium", kSidebarUsualWidth - 150, 2}};
    EXPECT_LT(SidebarWidthFitting(ui, two_lines), wide);

    const SidebarText too_long[] = {{endless, "body-2-medium", 80}};
    EXPECT_EQ(SidebarWidthFitting(ui, too_long), kSidebarMostWidth);
  });
}

TEST(SelectWidthTest, WidensToTheLongestLabel) {
  InFrame([](gui::Ui& ui) {
    const std::string long_label = "Как в общих настройках (Продолжить)";
    const std::vector<desktopkit::SelectItem> short_items = {{"a", "Off"}, {"b", "On"}};
    EXPECT_EQ(SelectWidthFitting(ui, short_items, 220), 220);
    const std::vector<desktopkit::SelectItem> items = {{"a", "Off"}, {"b", long_label}};
    const float label = LaidOutWidth(ui, long_label, "body-medium");
    ASSERT_GT(label + kSelectChrome, 220);
    EXPECT_EQ(SelectWidthFitting(ui, items, 220), label + kSelectChrome);
  });
}

}  // namespace
}  // namespace zuvi::desktopui
