#include "app/desktop/internal/desktopkit/grid_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::desktopkit {
namespace {

using Strings = std::vector<std::string>;

TEST(GridItemText, SplitLinkPreview) {
  struct Case {
    const char* text;
    const char* site;
    const char* path;
  } cases[] = {
      {"https://www.example.com/", "example.com", ""},
      {"  https://www.example.com  ", "example.com", ""},
      {"https://example.com", "example.com", ""},
      {"http://docs.example.com:8080/a/b%20c?x=1&y=2#frag", "docs.example.com:8080",
       "/a/b%20c?x=1&y=2"},
      {"https://example.com?q=中文", "example.com", "?q=中文"},
      {"https://user@www.example.org/p", "example.org", "/p"},
      {"http://[::1]:9000/x", "[::1]:9000", "/x"},
      {"https:///nohost", "", "https:///nohost"},
      {"  not a link  ", "", "not a link"},
      {"example.com/path", "", "example.com/path"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    auto [site, path] = SplitLinkPreview(c.text);
    EXPECT_EQ(site, c.site) << c.text;
    EXPECT_EQ(path, c.path) << c.text;
  }
}

TEST(GridItemText, NonEmptyLinesAndLeadingTitle) {
  EXPECT_EQ(NonEmptyLines(" a.txt \n\n  \r\n/b/c.png\n"), (Strings{"a.txt", "/b/c.png"}));
  EXPECT_EQ(NonEmptyLines("\n \n\t\n"), Strings{});
  EXPECT_EQ(NonEmptyLines(""), Strings{});

  struct Case {
    const char* text;
    const char* title;
    const char* want;
  } cases[] = {
      {"Title\n  body one\nbody two  \n", "Title", "body one\nbody two"},
      {"  Title  \nbody", "Title", "body"},
      {"Title\nbody", "", "Title\nbody"},  // no title
      {"Title", "Title", "Title"},         // one line
      {"Title and more\nbody", "Title", "Title and more\nbody"},
      {"标题\n正文", "标题", "正文"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripLeadingTitle(c.text, c.title), c.want) << c.text;
}

TEST(GridItemTint, HeaderTintPrefersVideoThenLink) {
  Kit kit = For(false);
  GridItem both{.Kind = KindCode, .VideoPreview = GridVideoPreview{}, .LinkTitle = "t"};
  EXPECT_EQ(GridHeaderKindTint(kit, both), TagTint(kit, "purple"));
  GridItem link{.Kind = KindImage, .LinkDescription = "d"};
  EXPECT_EQ(GridHeaderKindTint(kit, link), TagTint(kit, "blue"));
  GridItem file{.Kind = KindFile};
  EXPECT_EQ(GridHeaderKindTint(kit, file), TagTint(kit, "orange"));
  EXPECT_EQ(GridKindTint(kit, KindFolder), TagTint(kit, "purple"));
  EXPECT_EQ(GridKindTint(kit, ContentKind(42)).first, kit.Color("background-tertiary-default"));
}

TEST(GridItemTint, CompositeKeepsTheSurfaceAlpha) {
  gui::Color over = CompositeOver(gui::Color{255, 0, 0, 64}, gui::Color{0, 0, 255, 200});
  EXPECT_EQ(over, (gui::Color{64, 0, 191, 200}));
  EXPECT_EQ(CompositeOver(gui::Color{}, gui::Color{1, 2, 3, 255}), (gui::Color{1, 2, 3, 255}));
}

}  // namespace
}  // namespace zuvi::desktopkit
