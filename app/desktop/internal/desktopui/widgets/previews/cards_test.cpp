#include "app/desktop/internal/desktopui/widgets/previews/cards.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/images/link_preview.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::previews {
namespace {

class CardsTest : public ::testing::Test {
 protected:
  void Show(const Entry& e, bool dark = false, bool drawer = false, bool interactive = true) {
    kit = desktopkit::For(dark);
    host.SetView([this, e, drawer, interactive](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column().Width(gui::Pct(100)).Children([&] {
          CardContext c{ui, v, kit, DetailPreviewPalette(kit, drawer, interactive), hooks};
          main_drawn = MainTypedPreview(c, terms, drawer, e);
          if (!e.qr_preview.empty()) RenderQRPreview(c, e.qr_preview);
        });
      });
    });
    host.Frame();
    host.Frame();
  }
  bool Has(std::string_view key) const { return host.Bounds(key).has_value(); }
  void ClickOn(std::string_view key) {
    host.Click(host.Center(key));
    host.Frame();
  }
  std::string Clipboard() { return host.clipboard().Text().value_or(""); }
  std::string LastToast() const {
    return v.toasts.items().empty() ? "" : v.toasts.items().back().title;
  }

  base::ManualClock clock{1'000'000};
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{700, 900}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
  ViewState v;
  PreviewHooks hooks;
  std::vector<std::string> terms;
  bool main_drawn = false;
};

Entry ColorEntry(std::string text, uint8_t r, uint8_t g, uint8_t b) {
  Entry e;
  e.id = "c";
  e.text = std::move(text);
  e.color_preview = std::make_shared<builtinpreview::RGBColor>(builtinpreview::RGBColor{{r, g, b}});
  return e;
}

TEST(PreviewPalette, PaneAndDrawerSurfaces) {
  for (bool dark : {false, true}) {
    desktopkit::Kit kit = desktopkit::For(dark);
    PreviewPalette pane = DetailPreviewPalette(kit, false, true);
    EXPECT_EQ(pane.card, kit.SubtleCardSurface());
    EXPECT_EQ(pane.strip, kit.WorkspaceCanvas());
    EXPECT_EQ(pane.inset, kit.WorkspaceCanvas());
    EXPECT_EQ(pane.border, kit.Color("separator-border"));
    PreviewPalette drawer = DetailPreviewPalette(kit, true, false);
    EXPECT_EQ(drawer.card, kit.DrawerInnerSurface());
    EXPECT_EQ(drawer.strip, kit.CardSurface());
    EXPECT_FALSE(drawer.interactive);
  }
}

TEST_F(CardsTest, ColorCardCopiesEachForm) {
  Show(ColorEntry("#ffffff", 255, 255, 255));
  ASSERT_TRUE(Has("color-preview"));
  EXPECT_TRUE(Has("HSL"));
  host.Click(host.Center("RGB"));  // the row itself does nothing
  host.Frame();
  EXPECT_EQ(Clipboard(), "");
  // The rows' copy buttons, in order: HEX, RGB, HSL; the last one found is HSL's.
  const gui::Tree& t = host.LastTree();
  std::vector<gui::Rect> copies;
  for (uint32_t i = 0; i < t.size(); ++i) {
    if (t.Key(t.at(i)) == "copy") copies.push_back(t.at(i).geo.window);
  }
  ASSERT_EQ(copies.size(), 3u);
  gui::Rect hsl = copies[2];
  host.Click(gui::Point{hsl.x + hsl.w / 2, hsl.y + hsl.h / 2});
  host.Frame();
  EXPECT_EQ(Clipboard(), "hsl(0, 0%, 100%)");
  EXPECT_EQ(LastToast(), "已复制 HSL");

  // A card sliding out of the drawer does not copy.
  host.clipboard().SetText("");
  Show(ColorEntry("#000", 0, 0, 0), true, true, false);
  host.Click(gui::Point{hsl.x + hsl.w / 2, hsl.y + hsl.h / 2});
  host.Frame();
  EXPECT_EQ(Clipboard(), "");
}

TEST_F(CardsTest, QRLinkOpensWhatItShows) {
  std::vector<std::string> opened;
  hooks.open_url = [&](std::string_view url) -> base::Status {
    opened.emplace_back(url);
    return {};
  };
  Entry e;
  e.id = "q";
  e.qr_preview = " https://example.com:8443/a ";
  Show(e);
  EXPECT_FALSE(main_drawn);  // the QR card is not a main preview
  ASSERT_TRUE(Has("open"));
  EXPECT_TRUE(Has("host"));
  ClickOn("open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://example.com:8443/a");
  ClickOn("copy-qr");
  EXPECT_EQ(Clipboard(), " https://example.com:8443/a ");  // as stored

  hooks.open_url = [](std::string_view) -> base::Status { return base::Err("no browser"); };
  Show(e);
  ClickOn("open");
  EXPECT_EQ(LastToast(), "无法打开链接。");

  e.qr_preview = "https://user@example.com/";
  Show(e);
  EXPECT_FALSE(Has("open"));
  EXPECT_FALSE(Has("host"));
}

TEST_F(CardsTest, VerificationCodeComesFirstAndShowsItsText) {
  Entry e = ColorEntry("#fff", 255, 255, 255);
  e.text = "  123456 ";
  e.verification_code = "123456";
  Show(e);
  EXPECT_TRUE(Has("verification-code"));
  EXPECT_FALSE(Has("color-preview"));
  EXPECT_FALSE(Has("original"));
  ClickOn("copy-code");
  EXPECT_EQ(Clipboard(), "123456");
  e.text = "Your code is 123456.";
  Show(e);
  EXPECT_TRUE(Has("original"));
}

TEST_F(CardsTest, LinkCardStandsBetweenTheTextCardsAndTheFileSummaries) {
  Entry e;
  e.id = "l1";
  e.text = "https://example.com/post";
  auto link = std::make_shared<images::LinkPreviewInfo>();
  link->title = "A post";
  e.link_preview = link;
  e.video_preview = std::make_shared<builtinpreview::VideoPreview>();
  Show(e);
  EXPECT_TRUE(main_drawn);
  EXPECT_TRUE(Has("link-preview"));
  EXPECT_FALSE(Has("video-preview"));

  e.verification_code = "123456";
  e.text = "code 123456 https://example.com/post";
  Show(e);
  EXPECT_TRUE(Has("verification-code"));
  EXPECT_FALSE(Has("link-preview")) << "a code stands before the link card";
}

TEST_F(CardsTest, JSONTreeExpandsAndStartsClosedForAnotherEntry) {
  Entry e;
  e.id = "j1";
  e.text = R"({"a":1,"b":[true,null],"c":{}})";
  e.json_preview =
      std::make_shared<builtinpreview::JSONSummary>(builtinpreview::JSONSummary{"object", 3});
  Show(e);
  ASSERT_TRUE(Has("json-preview"));
  EXPECT_TRUE(Has("empty"));    // c: an empty object's row
  EXPECT_FALSE(Has("nested"));  // b starts closed
  ClickOn("hd");
  host.Frame();
  EXPECT_TRUE(Has("nested"));

  Entry other = e;
  other.id = "j2";
  Show(other);
  EXPECT_FALSE(Has("nested"));

  ClickOn("copy-pretty");
  EXPECT_EQ(Clipboard(), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ],\n  \"c\": {}\n}");
  EXPECT_EQ(LastToast(), "已复制格式化 JSON");
}

// The wheel over a tree that fits its card scrolls the page the card lies on; a taller tree
// scrolls within the card.
TEST_F(CardsTest, TheWheelOverATreeThatFitsScrollsThePage) {
  struct Case {
    const char* name;
    int members;
    bool page_moves;
  } cases[] = {{"a short tree", 3, true}, {"a tree taller than the card", 60, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entry e;
    e.id = std::string("j-") + c.name;
    e.text = "{";
    for (int i = 0; i < c.members; ++i) {
      e.text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    }
    e.text += "}";
    e.json_preview = std::make_shared<builtinpreview::JSONSummary>(
        builtinpreview::JSONSummary{"object", c.members});
    host.SetView([this, e](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Scroll("page").Width(gui::Pct(100)).Height(gui::Length::Px(600)).Children([&] {
          ui.Column("content").Width(gui::Pct(100)).Children([&] {
            CardContext cc{ui, v, kit, DetailPreviewPalette(kit, false, true), hooks};
            MainTypedPreview(cc, terms, false, e);
            ui.Box("below").Height(gui::Length::Px(1500));
          });
        });
      });
    });
    for (int i = 0; i < 4; ++i) host.Frame();
    ASSERT_TRUE(Has("tree-pad"));
    const float before = host.Bounds("json-preview")->y;
    host.Wheel(host.Center("tree-pad"), gui::Point{0, 120});
    for (int i = 0; i < 2; ++i) host.Frame();
    EXPECT_EQ(host.Bounds("json-preview")->y < before, c.page_moves);
  }
}

// A search that found a JSON item by one of its members opens the tree down to that member.
TEST_F(CardsTest, JSONTreeOpensAtTheMemberTheSearchMatched) {
  Entry e;
  e.id = "j1";
  e.text =
      R"({"name":"jam","limits":{"sweet":1,"marmaladeThreshold":0.75},"flags":["feature-11"]})";
  e.json_preview =
      std::make_shared<builtinpreview::JSONSummary>(builtinpreview::JSONSummary{"object", 3});
  auto shown = [&](std::string_view text) {
    const gui::Tree& t = host.LastTree();
    return std::ranges::any_of(t.nodes(), [&](const gui::Node& n) { return t.Text(n) == text; });
  };
  struct Case {
    std::vector<std::string> terms;
    const char* member;  // the text shown once the tree is open down to it; empty: stays closed
  };
  for (const Case& c : {Case{{"marmaladethreshold"}, "\"marmaladeThreshold\""},
                        Case{{"feature-11"}, "\"feature-11\""}, Case{{"jam"}, ""}, Case{{}, ""}}) {
    SCOPED_TRACE(c.terms.empty() ? "no search" : c.terms[0]);
    terms = c.terms;
    Show(e);
    EXPECT_EQ(Has("nested"), *c.member != 0);
    if (*c.member) {
      EXPECT_TRUE(shown(c.member));
    }
    e.id += "x";  // the next case is another entry: a tree of its own
  }
}

TEST_F(CardsTest, FileSummaryCardsInPaneAndDrawer) {
  Entry e;
  e.id = "f";
  e.title = "files";
  e.text = "a.mkv\nnotes.txt\n\n";
  e.video_preview = std::make_shared<builtinpreview::VideoPreview>(
      builtinpreview::VideoPreview{.Filename = "a.mkv",
                                   .Container = "MKV",
                                   .DurationMS = 3'723'000,
                                   .Width = 1080,
                                   .Height = 1920,
                                   .FPS = 60,
                                   .HasAudio = false,
                                   .FileCount = 2});
  builtinpreview::ArchivePreview a{.Format = "ZIP", .TotalFiles = 2};
  for (int i = 0; i < 20; ++i) a.Entries.push_back({.Name = "n" + std::to_string(i)});
  e.archive_preview = std::make_shared<builtinpreview::ArchivePreview>(a);
  builtinpreview::TablePreview t{.Format = "CSV",
                                 .Delimiter = ",",
                                 .Headers = {"a", "b", "c", "d", "e", "f", "g"},
                                 .TotalCols = 7};
  t.Rows.assign(20, {"1", "2"});
  e.table_preview = std::make_shared<builtinpreview::TablePreview>(t);
  // The first card that applies is the main preview: the video, else the archive, else the table.
  struct Case {
    const char* name;
    std::vector<const char*> shown, hidden;
  };
  const Case cases[] = {
      {"video",
       {"video-preview", "portrait", "muted", "multi", "files"},
       {"archive-preview", "table-preview"}},
      {"archive", {"archive-preview", "ent11"}, {"ent12", "table-preview"}},
      {"table", {"table-preview", "h3", "r4", "c3"}, {"h4", "r5", "c4", "sheets"}},
  };
  Entry shown = e;
  for (const Case& c : cases) {
    for (bool drawer : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (drawer ? " drawer" : " pane"));
      Show(shown, drawer, drawer, !drawer);
      EXPECT_TRUE(main_drawn);
      for (const char* key : c.shown) EXPECT_TRUE(Has(key)) << key;
      for (const char* key : c.hidden) EXPECT_FALSE(Has(key)) << key;
    }
    if (shown.video_preview) {
      shown.video_preview = nullptr;
    } else {
      shown.archive_preview = nullptr;
    }
  }
  shown.table_preview = nullptr;
  Show(shown);
  EXPECT_FALSE(main_drawn);
  Show(e);
  ClickOn("copy-meta");
  EXPECT_EQ(Clipboard(), "a.mkv (MKV · 1:02:03 · 1080x1920 · 60fps · 无音轨)");
}

TEST_F(CardsTest, CopyThroughTheHostAndItsFailures) {
  std::vector<std::string> copied;
  bool fail = false;
  hooks.copy_text = [&](std::string_view t) -> base::Status {
    if (fail) return base::Err("clipboard busy");
    copied.emplace_back(t);
    return {};
  };
  gui::Ui& ui = host.ui();
  CopyPreviewText(ui, v, hooks, "", "never");
  EXPECT_TRUE(copied.empty());
  EXPECT_TRUE(v.toasts.items().empty());
  CopyPreviewText(ui, v, hooks, "x", "");
  EXPECT_EQ(copied, std::vector<std::string>{"x"});
  EXPECT_TRUE(v.toasts.items().empty());
  fail = true;
  CopyPreviewText(ui, v, hooks, "y", "done");
  EXPECT_EQ(LastToast(), "复制失败");
  EXPECT_EQ(v.toasts.items().size(), 1u);
}

}  // namespace
}  // namespace zuvi::desktopui::previews
