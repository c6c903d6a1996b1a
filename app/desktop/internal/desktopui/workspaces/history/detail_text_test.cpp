#include "app/desktop/internal/desktopui/workspaces/history/detail_text.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopkit/list_common.h"

namespace zuvi::desktopui::history {
namespace {

TEST(DetailText, RichRunsKeepTheirTextAndLook) {
  desktopkit::Kit kit = desktopkit::For(false);
  RichDocument doc;
  doc.runs = {{.text = "H\n", .heading = 2},
              {.text = "b", .bold = true},
              {.text = "l", .link = "https://example.com"},
              {.text = "m", .monospace = true},
              {.text = "p"}};
  std::vector<gui::RichSpan> spans = RichSpans(kit, doc);
  ASSERT_EQ(spans.size(), 5u);
  std::string joined;
  for (const gui::RichSpan& s : spans) joined += s.text;
  EXPECT_EQ(joined, "H\nblmp") << "the selectable text is the document's text";
  EXPECT_EQ(spans[0].style.weight, 600);
  EXPECT_EQ(spans[1].style.weight, 700);
  EXPECT_EQ(spans[2].style.color, kit.Color("accent-600"));
  EXPECT_NE(spans[3].style.background.a, 0);
  EXPECT_EQ(spans[4].style.weight, 0);
  EXPECT_EQ(spans[4].style.color.a, 0) << "plain runs take the element's colour";
}

TEST(DetailText, TermsAreMarkedForTheirSurface) {
  desktopkit::Kit kit = desktopkit::For(false);
  std::vector<std::string> terms = {"copy"};
  std::vector<std::string> storage;
  for (bool code : {false, true}) {
    DetailTextStyle style{.color = gui::Color::Rgb(0x123456), .code = code};
    std::vector<gui::RichSpan> spans =
        HighlightSpans(kit, "to Copy and copy", terms, style, storage);
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_EQ(spans[1].text, "Copy");
    EXPECT_EQ(spans[3].text, "copy");
    auto [bg, fg] = desktopkit::SearchHighlightColors(kit, code);
    EXPECT_EQ(spans[1].style.background, bg);
    EXPECT_EQ(spans[1].style.color, fg);
    EXPECT_EQ(spans[0].style.color, style.color);
    EXPECT_EQ(spans[0].style.background.a, 0);
  }
}

}  // namespace
}  // namespace zuvi::desktopui::history
