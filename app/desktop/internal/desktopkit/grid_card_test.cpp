#include "app/desktop/internal/desktopkit/grid_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "gui/headless_host.h"
#include "gui/image.h"

namespace zuvi::desktopkit {
namespace {

using Strings = std::vector<std::string>;

ImageSource OnePixelImage() {
  static const uint8_t rgba[4] = {20, 120, 200, 255};
  return *gui::Image::FromRgba(1, 1, rgba);
}

TEST(GridCardKind, FirstRuleThatHolds) {
  const ImageSource img = OnePixelImage();
  struct Case {
    const char* name;
    GridItem item;
    GridCardKind kind;
  } cases[] = {
      {"image with a link title", {.Kind = KindImage, .LinkTitle = "t"}, CardImage},
      {"loading picture", {.ImageLoading = true}, CardImage},
      {"link image beats video",
       {.VideoPreview = GridVideoPreview{}, .LinkTitle = "t", .LinkImage = img},
       CardImmersiveLink},
      {"description alone", {.LinkDescription = "d"}, CardTextLink},
      {"video with a link image only",
       {.VideoPreview = GridVideoPreview{}, .LinkImage = img},
       CardVideo},
      {"plain", {.Kind = KindFile}, CardStandard},
  };
  for (const Case& c : cases) EXPECT_EQ(GridCardKindOf(c.item), c.kind) << c.name;
  GridItem both{.OnCopy = [] {}, .OnPin = [] {}};
  GridItem pin{.OnPin = [] {}};
  EXPECT_EQ(GridActionReserve(both, true), 66);
  EXPECT_EQ(GridActionReserve(pin, true), 40);
  EXPECT_EQ(GridActionReserve(both, false), 0);
  EXPECT_EQ(GridActionReserve(GridItem{}, true), 0);
}

TEST(GridCardText, FileBadgesAndShortText) {
  Kit kit = For(false);
  const auto neutral =
      std::pair{kit.Color("background-tertiary-default"), kit.Color("text-secondary")};
  struct Case {
    const char* name;
    bool folder;
    const char* label;
    std::pair<gui::Color, gui::Color> tint;
  } cases[] = {
      {"backup.tar.gz", false, "GZ", TagTint(kit, "purple")},
      {" photo.JPEG ", false, "JPEG", TagTint(kit, "blue")},
      {"photo.jpeg", false, "JPEG", TagTint(kit, "blue")},
      {"/home/a.b/readme", false, "FILE", neutral},
      {"C:\\dir.v2\\notes", false, "FILE", neutral},
      {"archive.markdown", false, "MARK", neutral},
      {"Makefile", false, "FILE", neutral},
      {"trailing.", false, "FILE", neutral},
      {"report.pdf", false, "PDF", TagTint(kit, "orange")},
      {"data.xlsx", false, "XLSX", TagTint(kit, "green")},
      {"photo.png", true, "DIR", TagTint(kit, "purple")},
  };
  for (const Case& c : cases) {
    auto [label, tint] = FileExtBadge(kit, c.name, c.folder);
    EXPECT_EQ(label, c.label) << c.name;
    EXPECT_EQ(tint, c.tint) << c.name;
  }
  EXPECT_TRUE(ShortCardText("Hello", ""));
  EXPECT_TRUE(ShortCardText("Hello", "Hello"));
  EXPECT_TRUE(ShortCardText("Hello", "Hello world"));
  EXPECT_FALSE(ShortCardText("Hello", "Hello\nworld"));
  EXPECT_FALSE(ShortCardText("Hello", "Hello " + std::string(51, 'x')));  // 57 code points
  EXPECT_TRUE(ShortCardText("你好", "你好" + std::string(54, 'x')));      // 56
  EXPECT_FALSE(ShortCardText("Hello", "Other"));
}

class GridCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        state_.grid.hover.clear();
        ui.Row("cell").Width(220).Children([&] {
          ui.Box(gui::Key::Item(item_.ID)).Grow(1).Children([&] {
            GridCard(kit_, ui, state_, 1, height_, item_);
          });
        });
      });
    });
    state_.grid.ids = {"x", "a", "y"};
  }
  const gui::Node* Node(std::string_view key) const {
    uint32_t i = host_.LastTree().FindKey(key);
    return i == gui::kNoNode ? nullptr : &host_.LastTree().at(i);
  }
  std::string_view TextOf(std::string_view key) const {
    const gui::Node* n = Node(key);
    return n ? host_.LastTree().Text(*n) : std::string_view{};
  }
  bool Has(std::string_view key) const { return Node(key) != nullptr; }
  void Hover() {
    host_.MovePointer(host_.Center("card"));
    host_.Frame();
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{300, 300}, 1}};
  Kit kit_ = For(false);
  ListState state_;
  GridItem item_{.ID = "a", .Title = "Title", .Text = "Title"};
  float height_ = 176;
};

TEST_F(GridCardTest, PointerSelection) {
  host_.Frame();
  struct Step {
    uint8_t mods;
    int anchor_before;
    Strings sel_before;
    Strings sel_after;
    int anchor_after;
  } steps[] = {
      {gui::kModNone, 0, {"x", "y"}, {"a"}, 1},
      {gui::kModCtrl, 0, {"a"}, {}, 1},  // the only selected card: none left
      {gui::kModCtrl, 0, {"x"}, {"a", "x"}, 1},
      {gui::kModShift, 0, {}, {"a", "x"}, 0},  // range from the anchor; anchor kept
      {gui::kModShift, 9, {"y"}, {"a"}, 9},    // an anchor beyond the grid: the card alone
  };
  for (const Step& s : steps) {
    state_.sel.Clear();
    for (const std::string& k : s.sel_before) state_.sel.Add(k);
    state_.grid.anchor = s.anchor_before;
    state_.cur = -1;
    state_.clickedB = false;
    host_.Click(host_.Center("card"), gui::PointerButton::kLeft, s.mods);
    host_.Frame();
    EXPECT_EQ(state_.Selection(), s.sel_after) << int(s.mods);
    EXPECT_EQ(state_.grid.anchor, s.anchor_after) << int(s.mods);
    EXPECT_EQ(state_.cur, 1);
    EXPECT_EQ(state_.Clicked(), std::optional<std::string>("a"));
  }
}

TEST_F(GridCardTest, QuickActionsRunWithoutSelecting) {
  int copies = 0, pins = 0;
  item_.OnCopy = [&] { ++copies; };
  item_.Time = "10:00";
  item_.Pinned = true;
  host_.Frame();
  EXPECT_TRUE(Has("time"));
  EXPECT_FALSE(Has("qa"));
  Hover();
  EXPECT_EQ(state_.grid.hover, "a");
  ASSERT_TRUE(Has("qa"));
  EXPECT_FALSE(Has("time"));  // the reserve hides pin and time
  EXPECT_FLOAT_EQ(Node("head")->layout.padding.right, 40);
  item_.OnPin = [&] { ++pins; };
  host_.Frame();
  EXPECT_FLOAT_EQ(Node("head")->layout.padding.right, 66);
  host_.Click(host_.Center("copy"));
  host_.Frame();
  clock_.Advance(100);
  host_.Click(host_.Center("copy"));
  host_.Frame();
  EXPECT_EQ(copies, 2);
  host_.Click(host_.Center("pin"));
  host_.Frame();
  EXPECT_EQ(pins, 1);
  EXPECT_TRUE(state_.Selection().empty());
  EXPECT_EQ(state_.cur, -1);
  EXPECT_FALSE(state_.Clicked());
  EXPECT_FALSE(state_.Activated());
  // A context menu over the grid: no hover look, the marks return, hover still names the card.
  state_.menuOpen = true;
  host_.Frame();
  EXPECT_FALSE(Has("qa"));
  EXPECT_TRUE(Has("time"));
  EXPECT_EQ(state_.grid.hover, "a");
}

TEST_F(GridCardTest, SurfacesAndBordersByKind) {
  const ImageSource img = OnePixelImage();
  state_.sel.Add("a");
  struct Case {
    const char* name;
    GridItem item;
    bool dark;
    gui::Color bg;
  } cases[] = {
      {"text link light", {.ID = "a", .LinkDescription = "d"}, false, gui::Color::Rgb(0xF8FAFE)},
      {"text link dark", {.ID = "a", .LinkDescription = "d"}, true, gui::Color::Rgb(0x151A26)},
      {"video", {.ID = "a", .VideoPreview = GridVideoPreview{}}, false, gui::Color::Rgb(0x18132C)},
  };
  for (const Case& c : cases) {
    item_ = c.item;
    kit_ = For(c.dark);
    host_.Frame();
    EXPECT_EQ(Node("card")->background, c.bg) << c.name;
    EXPECT_TRUE(Has("ring")) << c.name;
  }
  kit_ = For(true);
  item_ = GridItem{.ID = "a", .LinkTitle = "t", .LinkImage = img};
  host_.Frame();
  EXPECT_EQ(Node("card")->border_color, gui::Color::Rgba(0xFFFFFF24));
  EXPECT_NE(Node("card")->background, kit_.CardSurface());  // accent-tinted while selected
  state_.sel.Clear();
  host_.Frame();
  EXPECT_EQ(Node("card")->background, kit_.CardSurface());
  EXPECT_FALSE(Has("ring"));
  Hover();
  EXPECT_EQ(Node("card")->border_color, gui::Color::Rgba(0xFFFFFF4D));
  EXPECT_EQ(host_.LastTree().Stops(*Node("og-scrim"))[1].color.a, 13);
  host_.PointerLeave();
  host_.Frame();
  EXPECT_EQ(host_.LastTree().Stops(*Node("og-scrim"))[1].color.a, 31);
}

TEST_F(GridCardTest, LinkCardTexts) {
  struct Case {
    const char* name;
    GridItem item;
    const char* title;  // "" for none
    const char* site;
    const char* second;
  } cases[] = {
      {"address copied alone",
       {.ID = "a",
        .Title = "https://www.example.com/a?b=1",
        .Text = "https://www.example.com/a?b=1",
        .LinkDescription = "d"},
       "",
       "example.com",
       "d"},
      {"host only shows the text",
       {.ID = "a", .Title = "Home", .Text = "https://example.com/", .LinkTitle = "Example"},
       "Example",
       "example.com",
       "https://example.com/"},
      {"no address, no chip",
       {.ID = "a", .Text = "plain words", .LinkTitle = "T"},
       "T",
       "",
       "plain words"},
  };
  for (const Case& c : cases) {
    item_ = c.item;
    host_.Frame();
    EXPECT_EQ(TextOf("t"), c.title) << c.name;
    EXPECT_EQ(Has("host"), *c.site != 0) << c.name;
    if (*c.site) {
      EXPECT_EQ(TextOf("h"), c.site) << c.name;
    }
    EXPECT_EQ(TextOf("u"), c.second) << c.name;
  }
  item_ =
      GridItem{.ID = "a", .Title = "Docs", .Text = "https://example.com/docs/a", .LinkTitle = "L"};
  host_.Frame();
  EXPECT_EQ(TextOf("t"), "L");
  EXPECT_EQ(TextOf("u"), "/docs/a");
  EXPECT_TRUE(Node("u")->text.set & gui::kSetFamily);  // monospace
}

TEST_F(GridCardTest, TextLinkCardLinesFollowTheHeight) {
  item_ = GridItem{.ID = "a",
                   .Text = "https://example.com/x",
                   .LinkTitle = "A title",
                   .LinkDescription = "A description"};
  struct Case {
    float height;
    bool one_line_title;
    float top;
    int second_lines;
  } cases[] = {{160, true, 8, 2}, {170, false, 8, 2}, {175, false, 10, 2}, {195, false, 10, 3}};
  for (const Case& c : cases) {
    height_ = c.height;
    host_.Frame();
    EXPECT_EQ(bool(Node("t")->flags & gui::kFlagSingleLine), c.one_line_title) << c.height;
    EXPECT_FLOAT_EQ(Node("link-body")->layout.padding.top, c.top) << c.height;
    EXPECT_EQ(Node("u")->text.max_lines, c.second_lines) << c.height;
  }
  // With no footer text and no tags the row stays, holding a spacer.
  ASSERT_TRUE(Has("foot"));
  EXPECT_TRUE(Has("spacer"));
}

TEST_F(GridCardTest, VideoCard) {
  item_ =
      GridItem{.ID = "a", .Title = "Clip", .VideoPreview = GridVideoPreview{.Container = "webm"}};
  struct Case {
    const char* name;
    GridVideoPreview video;
    float height;
    const char* chip;  // "" for no resolution chip
    float emblem;
    bool one_line;
  } cases[] = {
      {"portrait ratio", {.RatioLabel = "9:16", .Portrait = true}, 176, "9:16", 36, false},
      {"landscape without resolution", {.RatioLabel = "16:9"}, 180, "", 40, false},
      {"resolution", {.Duration = "0:42", .Resolution = "1080p"}, 200, "1080p", 40, true},
      {"spec line", {.SpecLine = "H.264 · 30 fps"}, 179, "", 36, true},
  };
  for (const Case& c : cases) {
    item_.VideoPreview = c.video;
    height_ = c.height;
    host_.Frame();
    EXPECT_EQ(Has("res"), *c.chip != 0) << c.name;
    EXPECT_FLOAT_EQ(Node("play-emblem")->layout.width.value, c.emblem) << c.name;
    EXPECT_FLOAT_EQ(Node("play")->layout.width.value, 0.4f * c.emblem) << c.name;
    EXPECT_EQ(bool(Node("t")->flags & gui::kFlagSingleLine), c.one_line) << c.name;
    EXPECT_FALSE(Has("foot")) << c.name;  // no meta, no tags
  }
}

TEST_F(GridCardTest, ImageCardFadesAPictureThatArrives) {
  item_ = GridItem{.ID = "a", .Title = "Shot", .Kind = KindImage, .ImageLoading = true};
  host_.Frame();
  EXPECT_TRUE(Has("img-skel"));
  item_.ImageLoading = false;
  item_.Media = [] {};
  host_.Frame();
  EXPECT_FLOAT_EQ(Node("media-box")->opacity, 0);
  clock_.Advance(140);
  host_.Frame();
  EXPECT_FLOAT_EQ(Node("media-box")->opacity, 1);
  item_.ID = "b";  // another item with its picture: at once
  host_.Frame();
  EXPECT_FLOAT_EQ(Node("media-box")->opacity, 1);
}

TEST_F(GridCardTest, StandardCardBodies) {
  struct Case {
    const char* name;
    GridItem item;
    const char* key;
  } cases[] = {
      {"swatch",
       {.ID = "a", .Text = "#FF0000", .ColorSwatch = gui::Color::Rgb(0xFF0000)},
       "color-value"},
      {"code", {.ID = "a", .Kind = KindCode, .Text = "int x;"}, "code"},
      {"verification",
       {.ID = "a", .Text = "Your code is 123456", .VerificationCode = "123456"},
       "verification-code"},
      {"short", {.ID = "a", .Title = "Hi", .Text = "Hi there"}, "short"},
      {"long", {.ID = "a", .Title = "Hi", .Text = "Hi\nthere\nfriend"}, "body-text"},
  };
  for (const Case& c : cases) {
    item_ = c.item;
    host_.Frame();
    EXPECT_TRUE(Has(c.key)) << c.name;
  }
  EXPECT_EQ(TextOf("body-text"), "there\nfriend");
  item_ = GridItem{.ID = "a", .Title = "Files", .Kind = KindFolder, .Text = "\n/a\n\n/b\n/c\n/d\n"};
  host_.Frame();
  ASSERT_TRUE(Has("files"));
  EXPECT_EQ(Node("files")->child_count, 3u);

  // A folder item's lines that name files are badged by their extension.
  item_ = GridItem{.ID = "a",
                   .Title = "Mixed",
                   .Kind = KindFolder,
                   .Text = "a.txt\nproject",
                   .FileLines = {true}};
  host_.Frame();
  std::vector<std::string> badges;
  const gui::Tree& t = host_.LastTree();
  for (uint32_t i = 0; i < t.size(); ++i) {
    std::string_view text = t.Text(t.at(i));
    if (t.at(i).kind == gui::NodeKind::kText && (text == "TXT" || text == "DIR")) {
      badges.emplace_back(text);
    }
  }
  EXPECT_EQ(badges, (std::vector<std::string>{"TXT", "DIR"}));
}

}  // namespace
}  // namespace zuvi::desktopkit
