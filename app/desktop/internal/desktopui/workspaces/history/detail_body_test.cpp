#include "app/desktop/internal/desktopui/workspaces/history/detail_body.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include "app/desktop/internal/desktopui/workspaces/history/detail_header.h"

#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_text.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::history {
namespace {

using detailtest::DetailViewTest;
using detailtest::MakeEntry;
using detailtest::MakePicture;

TEST(DetailBodyValues, SizeSourceAndMessage) {
  ViewState v;
  Entry e = MakeEntry("a", kKindText, "abcde");
  EXPECT_EQ(SizeLabel(v, e), "5") << "characters when the size is unknown";
  e.text = "中文字";
  EXPECT_EQ(SizeLabel(v, e), "3") << "code points, not bytes";
  e.size = "1.2 KiB";
  EXPECT_EQ(SizeLabel(v, e), "1.2 KiB");
  v.language = "de";
  EXPECT_EQ(SizeLabel(v, e), "1,2 KiB") << "the language's decimal mark";
  v.language.clear();

  EXPECT_EQ(HistorySourceLabel(v, e), "来源设备");
  e.source = "external";
  EXPECT_EQ(HistorySourceLabel(v, e), "同步渠道");

  EXPECT_EQ(DetailMessage(e), "");
  e.preview_error = "预览不可用。";
  EXPECT_EQ(DetailMessage(e), "预览不可用。");
  e.content_error = "内容已不可用。";
  EXPECT_EQ(DetailMessage(e), "内容已不可用。") << "the content error comes first";
}

TEST(DetailBodyValues, SourceApplicationTooltipAndCounter) {
  Entry e;
  e.source_app_name = "Editor";
  EXPECT_EQ(SourceApplicationTooltip(e), "Editor");
  e.source_app_id = "Editor";
  EXPECT_EQ(SourceApplicationTooltip(e), "Editor");
  e.source_app_id = "org.example.Editor";
  EXPECT_EQ(SourceApplicationTooltip(e), "Editor\norg.example.Editor");
  EXPECT_EQ(DrawerCounter(2, "12"), "3 / 12");
  EXPECT_EQ(DrawerCounter(2144, "2145"), "2145 / 2145");
  EXPECT_EQ(DrawerCounter(-1, "12"), "");
  EXPECT_EQ(DrawerCounter(0, ""), "");
}

class DetailBodyTest : public DetailViewTest {
 protected:
  void ShowBody(bool drawer = false, bool is_live = true, int position = -1, int count = 0) {
    props_.in_drawer = drawer;
    props_.live = is_live;
    props_.position = position;
    props_.total = count > 0 ? std::to_string(count) : "";
    props_.source_name = "本机";
    Show([this](gui::Ui& ui) { RenderDetailBody(kit_, ui, v(), e_, props_, slots_); });
  }
  void Loading(bool on) {
    live().detail_busy = on;
    live().detail_loading_since = on ? clock_.Now() : 0;
  }
  Entry e_ = MakeEntry("a", kKindText, "hello world");
  DetailBodyProps props_;
  DetailBodySlots slots_;
};

TEST_F(DetailBodyTest, FrameKindFollowsTheContent) {
  struct Case {
    const char* name;
    ContentKind kind;
    const char* text;
    bool picture, loading;
    int want;
  } cases[] = {
      {"text", kKindText, "x", false, false, 0},
      {"code", kKindCode, "x", false, false, 1},
      {"file", kKindFile, "a.txt", false, false, 3},
      {"folder", kKindFolder, "", false, false, 3},
      {"image without picture, idle", kKindImage, "", false, false, 0},
      {"image without picture, loading", kKindImage, "", false, true, 2},
      {"image with picture", kKindImage, "", true, false, 2},
      {"picture file", kKindFile, "shot.png", true, false, 2},
      {"text file loading", kKindFile, "notes.txt", false, true, 3},
  };
  for (const Case& c : cases) {
    Entry e = MakeEntry("x", c.kind, c.text);
    if (c.picture) e.picture = MakePicture(4, 4, 0);
    Loading(c.loading);
    EXPECT_EQ(DetailFrameKind(v(), e), c.want) << c.name;
  }
}

TEST_F(DetailBodyTest, InterimTextConditions) {
  api::HistoryItem html;
  html.parts = {{.mime = "text/plain"}, {.mime = "text/html"}};
  struct Case {
    const char* name;
    ContentKind kind;
    const char* preview;
    const char* error;
    bool loading, html;
    bool want;
  } cases[] = {
      {"text loading", kKindText, "abc", "", true, false, true},
      {"code loading", kKindCode, "abc", "", true, false, true},
      {"not loading", kKindText, "abc", "", false, false, false},
      {"empty excerpt", kKindText, "", "", true, false, false},
      {"content error", kKindText, "abc", "内容已不可用。", true, false, false},
      {"file", kKindFile, "abc", "", true, false, false},
      {"html part", kKindText, "abc", "", true, true, false},
  };
  for (const Case& c : cases) {
    Entry e = MakeEntry("x", c.kind, "");
    e.preview = c.preview;
    e.content_error = c.error;
    Loading(c.loading);
    live().items.clear();
    if (c.html) live().items["x"] = html;
    EXPECT_EQ(InterimText(v(), e).has_value(), c.want) << c.name;
  }
}

TEST_F(DetailBodyTest, CodeExcerptWhileLoadingWithTailAfter120ms) {
  for (size_t n : {80u, 79u}) {
    SCOPED_TRACE(n);
    e_ = MakeEntry("c" + std::to_string(n), kKindCode, "");
    e_.preview = std::string(n, 'x');
    Loading(true);
    ShowBody();
    ASSERT_TRUE(Has("loading-preview"));
    const gui::Node* txt = Node("txt");
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(txt->text.color, gui::Color::Rgb(0xEBEBF0));
    EXPECT_FALSE(Has("streaming-tail")) << "not before 120 ms";
    Advance(120);
    EXPECT_EQ(Has("streaming-tail"), n >= 80);
  }
}

TEST_F(DetailBodyTest, HtmlTextLoadsBehindASkeletonThenShowsRichText) {
  live().items["a"].parts = {{.mime = "text/html"}};
  e_.preview = "excerpt";
  Loading(true);
  ShowBody();
  EXPECT_TRUE(Has("body-skel"));
  EXPECT_FALSE(ShowsText("excerpt"));
  Loading(false);
  auto doc = std::make_shared<RichDocument>();
  doc->runs = {{.text = "Bold", .bold = true}, {.text = " plain"}};
  e_.rich = doc;
  host_.Frame();
  ASSERT_TRUE(Has("rich"));
  EXPECT_EQ(host_.Bounds("rich")->h, 240);
  EXPECT_TRUE(ShowsText("Bold plain"));
  ShowBody(true);
  EXPECT_EQ(host_.Bounds("rich")->h, 220) << "drawer";
}

// A rich text longer than the detail lays out shows the start of its runs, the last cut on a
// character, and says so; a shorter one shows whole.
TEST_F(DetailBodyTest, ALongRichTextShowsItsStart) {
  auto doc = std::make_shared<RichDocument>();
  const std::string head(kShownTextMax - 10, 'h');
  doc->runs = {{.text = head, .bold = true}, {.text = "中文中文中文"}, {.text = "never shown"}};
  e_.rich = doc;
  ShowBody();
  ASSERT_TRUE(Has("rich"));
  EXPECT_TRUE(ShowsText(head + "中文中")) << "the runs up to the limit, on a whole character";
  EXPECT_TRUE(Has("text-cut"));

  doc = std::make_shared<RichDocument>();
  doc->runs = {{.text = head, .bold = true}, {.text = "tail"}};
  e_.rich = doc;
  host_.Frame();
  EXPECT_TRUE(ShowsText(head + "tail"));
  EXPECT_FALSE(Has("text-cut"));
}

TEST_F(DetailBodyTest, ContentErrorAfterLoadingNeverTheExcerpt) {
  e_.preview = "excerpt";
  e_.content_error = "内容已不可用。";
  Loading(true);
  ShowBody();
  EXPECT_TRUE(Has("body-skel"));
  EXPECT_FALSE(ShowsText("excerpt"));
  EXPECT_FALSE(Has("message"));
  Loading(false);
  v().language = "en";
  host_.Frame();
  ASSERT_TRUE(Has("message"));
  EXPECT_TRUE(ShowsText("The content is no longer available."));
}

TEST_F(DetailBodyTest, TypedCardThenQrThenFacts) {
  std::vector<std::string> calls;
  slots_.typed_previews = [&](const Entry&, const DetailBodyProps& p) {
    calls.push_back(p.in_drawer ? "typed-drawer" : "typed");
    host_.ui().Box("colour-card").Height(gui::Length::Px(40));
    return true;
  };
  slots_.qr_preview = [&](const Entry&, const DetailBodyProps&) {
    calls.push_back("qr");
    host_.ui().Box("qr-card").Height(gui::Length::Px(40));
  };
  ShowBody();
  EXPECT_FALSE(Has("preview-frame")) << "the typed card is the main preview";
  EXPECT_FALSE(Has("qr-card")) << "no QR text";
  e_.qr_preview = "https://example.com";
  host_.Frame();
  host_.Frame();
  ASSERT_TRUE(Has("qr-card"));
  EXPECT_LT(Top("colour-card"), Top("qr-card"));
  EXPECT_LT(Top("qr-card"), Top("facts"));
  slots_.typed_previews = [](const Entry&, const DetailBodyProps&) { return false; };
  host_.Frame();
  EXPECT_TRUE(Has("preview-frame")) << "no typed card: the framed view";
}

TEST_F(DetailBodyTest, FilesAsRowsFromTextOrTrimmedExcerpt) {
  e_ = MakeEntry("f", kKindFile, "a.txt\nb.pdf");
  e_.source = "d1";
  ShowBody();
  EXPECT_TRUE(ShowsText("a.txt"));
  EXPECT_TRUE(ShowsText("b.pdf"));
  int received = 0;
  for (const std::string& t : Texts()) received += t == "已接收";
  EXPECT_EQ(received, 2);
  e_.text.clear();
  e_.preview = "  c.txt\nd.txt \n";
  Loading(true);
  host_.Frame();
  EXPECT_TRUE(ShowsText("c.txt"));
  EXPECT_TRUE(ShowsText("d.txt"));
  received = 0;
  for (const std::string& t : Texts()) received += t == "已接收";
  EXPECT_EQ(received, 2);
}

// A loaded file shows its name and size; only a file from elsewhere is labelled received.
TEST_F(DetailBodyTest, LoadedFilesShowTheirSizeAndWhetherTheyWereReceived) {
  struct Case {
    const char* source;
    const char* description;
  } cases[] = {
      {"local", "5 B"},
      {"d1", "已接收 · 5 B"},
      {"external", "已接收 · 5 B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    e_ = MakeEntry("f", kKindFile, "notes.txt");
    e_.source = c.source;
    e_.files = {{"notes.txt", 5}};
    ShowBody();
    EXPECT_TRUE(ShowsText("notes.txt"));
    EXPECT_TRUE(ShowsText(c.description));
    int received = 0;
    for (const std::string& t : Texts()) received += t.find("已接收") != std::string::npos;
    EXPECT_EQ(received, std::string_view(c.source) == "local" ? 0 : 1);
  }
  // While loading, the rows from the excerpt of a local copy say nothing of receiving either.
  e_ = MakeEntry("f", kKindFile, "");
  e_.source = "local";
  e_.preview = "c.txt";
  ShowBody();
  Loading(true);
  host_.Frame();
  EXPECT_TRUE(ShowsText("c.txt"));
  for (const std::string& t : Texts()) EXPECT_EQ(t.find("已接收"), std::string::npos) << t;
}

TEST_F(DetailBodyTest, FactsAndImageFacts) {
  e_ = MakeEntry("i", kKindImage, "");
  e_.size = "2.0 MiB";
  e_.source = "external";
  ShowBody();
  EXPECT_TRUE(Has("facts"));
  EXPECT_TRUE(ShowsText("图片"));
  EXPECT_TRUE(ShowsText("同步渠道"));
  EXPECT_FALSE(ShowsText("图片信息")) << "no picture and nothing loads";
  Loading(true);
  host_.Frame();
  EXPECT_TRUE(ShowsText("—"));
  e_.picture = MakePicture(64, 48, 0);
  Loading(false);
  host_.Frame();
  EXPECT_TRUE(ShowsText("64 × 48"));
  EXPECT_TRUE(ShowsText("2.0 MiB"));
  // A picture the staged decoder reduced shows the content's own size.
  auto reduced = std::make_shared<HistoryImage>(*MakePicture(1024, 768, 0));
  reduced->source_width = 4000;
  reduced->source_height = 3000;
  reduced->reduced = true;
  e_.picture = reduced;
  host_.Frame();
  EXPECT_TRUE(ShowsText("4000 × 3000"));
  EXPECT_FALSE(ShowsText("1024 × 768"));
  EXPECT_TRUE(Has("quick-look"));
  host_.Click(host_.Center("quick-look"));
  host_.Frame();
  EXPECT_TRUE(history::State(v()).quick_look);
  ShowBody(true, true, 2, 12);
  EXPECT_FALSE(ShowsText("64 × 48")) << "the drawer shows no image facts";
}

// The details name the kind the item's card and row name (JSON, not the text it is written in),
// and a text longer than the detail lays out (read in part or whole) shows its start, cut on a
// character, and says so.
TEST_F(DetailBodyTest, TheDetailsNameTheCardsKindAndSayWhenTheTextIsCut) {
  e_ = MakeEntry("j", kKindCode, R"({"a": 1})");
  e_.json_preview = std::make_shared<builtinpreview::JSONSummary>(
      builtinpreview::JSONSummary{.Kind = "object", .Count = 1});
  ShowBody();
  EXPECT_TRUE(ShowsText("JSON"));
  EXPECT_FALSE(ShowsText("代码")) << "neither the badge nor the facts say code";
  EXPECT_FALSE(Has("text-cut"));

  e_ = MakeEntry("t", kKindText, "the start of a long text");
  e_.text_cut = true;
  ShowBody();
  EXPECT_TRUE(ShowsText("the start of a long text"));
  EXPECT_TRUE(ShowsText("仅显示开头的 32.0 KiB。"));

  // Read whole, but too long to lay out at once: only the start is drawn.
  const std::string start = "开头 " + std::string(kShownTextMax - 8, 'x');
  e_ = MakeEntry("w", kKindText, start + "中文" + std::string(1 << 20, 'y'));
  ShowBody();
  size_t longest = 0;
  for (const std::string& s : Texts()) longest = std::max(longest, s.size());
  EXPECT_EQ(longest, start.size()) << "the start, without the character it would split";
  EXPECT_TRUE(ShowsText("仅显示开头的 32.0 KiB。"));

  e_ = MakeEntry("s", kKindText, std::string(kShownTextMax, 'z'));
  ShowBody();
  EXPECT_TRUE(ShowsText(std::string(kShownTextMax, 'z'))) << "as long as it lays out: whole";
  EXPECT_FALSE(Has("text-cut"));
}

// A folder reference holds no bytes of its own: its size fact adds the files its listing counted
// to what the item stores, never a 0 B the reference itself carries.
TEST_F(DetailBodyTest, AFolderReferenceShowsTheSizeOfItsListedFiles) {
  auto listed = [](int64_t bytes, bool truncated, bool list_error) {
    auto f = std::make_shared<FolderInfo>();
    f->reference = true;  // as the detail loader fills it for a reference
    f->names = {"project"};
    f->files = 2;
    f->bytes = bytes;
    f->truncated = truncated;
    f->list_error = list_error;
    return std::shared_ptr<const FolderInfo>(f);
  };
  struct Case {
    const char* name;
    std::string kind;
    int64_t total_bytes;
    std::shared_ptr<const FolderInfo> folder;
    const char* size;
  } cases[] = {
      {"not listed yet", "directory_reference", 0, nullptr, "—"},
      {"listed", "directory_reference", 0, listed(3 << 20, false, false), "3.0 MiB"},
      {"an empty folder", "directory_reference", 0, listed(0, false, false), "0 B"},
      {"a cut listing", "directory_reference", 0, listed(2048, true, false), "≥ 2.0 KiB"},
      {"the listing failed", "directory_reference", 0, listed(0, false, true), "—"},
      {"a file beside the folder", "directory_reference", 1024, listed(2048, false, false),
       "3.0 KiB"},
      {"a file beside a folder not listed yet", "directory_reference", 1024, nullptr, "—"},
      {"a snapshot", "directory", 4096, nullptr, "4.0 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::HistoryItem item;
    item.id = "r";
    item.kind = c.kind;
    item.total_bytes = c.total_bytes;
    e_ = ProjectHistory(item, clock_.Now());
    e_.folder = c.folder;
    EXPECT_EQ(SizeLabel(v(), e_), c.size);
    ShowBody();
    std::vector<std::string> texts = Texts();
    auto label = std::find(texts.begin(), texts.end(), "规格");
    ASSERT_NE(label, texts.end());
    ASSERT_NE(label + 1, texts.end());
    EXPECT_EQ(*(label + 1), c.size);
  }
}

TEST_F(DetailBodyTest, PaneAndDrawerHeaders) {
  ShowBody();
  EXPECT_TRUE(Has("provenance"));
  EXPECT_FALSE(Has("source-application"));
  EXPECT_TRUE(Has("detail-tags"));
  e_.source_app_name = "Editor";
  host_.Frame();
  EXPECT_TRUE(Has("source-application"));

  ShowBody(true, true, 2, 12);
  EXPECT_FALSE(Has("provenance"));
  EXPECT_FALSE(Has("source-application"));
  EXPECT_TRUE(ShowsText("3 / 12"));
  EXPECT_TRUE(Has("drawer-tags"));
  ShowBody(true, true, -1, 12);
  EXPECT_FALSE(Has("counter"));
}

TEST_F(DetailBodyTest, ThePaneHeadersKindKeepsItsWidthWhenTheProvenanceIsLong) {
  e_ = MakeEntry("j", kKindText, "{\"name\":\"x\"}");
  e_.source_app_name = "A rather long application name";
  auto label_at = [&](float width) {
    Show([&, width](gui::Ui& ui) {
      ui.Column("narrow").Width(gui::Length::Px(width)).Children([&] {
        PaneDetailHeader(kit_, ui, v(), e_, "A device with a long name", nullptr);
      });
    });
    auto b = host_.Bounds("label");
    EXPECT_TRUE(b.has_value());
    return b.value_or(gui::Rect{});
  };
  gui::Rect wide = label_at(900);
  gui::Rect narrow = label_at(280);
  EXPECT_GT(wide.w, 0);
  EXPECT_EQ(narrow.w, wide.w) << "the kind's label is never squeezed onto two lines";
  EXPECT_EQ(narrow.h, wide.h);
}

TEST_F(DetailBodyTest, OutgoingDrawerCopyShowsNoTagsNorQuickLook) {
  e_ = MakeEntry("i", kKindImage, "");
  e_.picture = MakePicture(8, 8, 0);
  ShowBody(true, false, 0, 3);
  EXPECT_FALSE(Has("drawer-tags"));
  EXPECT_FALSE(Has("quick-look"));
  ShowBody(true, true, 0, 3);
  EXPECT_TRUE(Has("drawer-tags"));
  EXPECT_TRUE(Has("quick-look"));
}

TEST_F(DetailBodyTest, TextIsSelectableAndCopies) {
  e_.text = "copy me";
  ShowBody();
  ASSERT_TRUE(Has("text"));
  host_.Click(host_.Center("text"));
  host_.PressKey(gui::KeyCode::kA, gui::kModCtrl);
  host_.PressKey(gui::KeyCode::kC, gui::kModCtrl);
  host_.Frame();
  EXPECT_EQ(host_.clipboard().Text(), "copy me");
}

TEST_F(DetailBodyTest, DeliverySlotKeyedByHost) {
  std::vector<bool> drawer_flags;
  slots_.delivery = [&](const Entry&, bool in_drawer) { drawer_flags.push_back(in_drawer); };
  ShowBody();
  EXPECT_TRUE(Has("detail-delivery"));
  ASSERT_FALSE(drawer_flags.empty());
  EXPECT_FALSE(drawer_flags.back());
  ShowBody(true);
  EXPECT_TRUE(Has("delivery"));
  EXPECT_TRUE(drawer_flags.back());
}

}  // namespace
}  // namespace zuvi::desktopui::history

namespace zuvi::desktopui::history {
namespace {

// Pictures of the pane's body for an image, a code and a rich-text entry in both appearances,
// written when asked for.
TEST_F(DetailBodyTest, Screenshots) {
  const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "ZUVI_SCREENSHOT_DIR not set";
  auto picture = std::make_shared<HistoryImage>();
  picture->width = 320;
  picture->height = 200;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      picture->rgba.insert(picture->rgba.end(), {static_cast<uint8_t>(x * 255 / 320),
                                                 static_cast<uint8_t>(y * 255 / 200), 160, 255});
    }
  }
  Entry image = MakeEntry("img", kKindImage, "");
  image.picture = picture;
  image.size = "250 KiB";
  Entry code = MakeEntry("code", kKindCode, "int main() {\n  return 0;\n}\n");
  Entry rich = MakeEntry("rich", kKindText, "");
  auto doc = std::make_shared<RichDocument>();
  doc->runs = {{.text = "Heading\n", .heading = 1},
               {.text = "Some "},
               {.text = "bold", .bold = true},
               {.text = " text with a "},
               {.text = "link", .link = "https://example.com"},
               {.text = " and "},
               {.text = "code", .monospace = true},
               {.text = "."}};
  rich.rich = doc;
  for (bool dark : {false, true}) {
    kit_ = desktopkit::For(dark);
    for (const Entry* e : {&image, &code, &rich}) {
      e_ = *e;
      Show([this](gui::Ui& ui) {
        ui.Column("bg")
            .Grow(1)
            .Background(kit_.Color("background-primary-default"))
            .Padding(gui::Insets{4, 24, 88, 24})
            .Gap(16)
            .Children([&] { RenderDetailBody(kit_, ui, v(), e_, props_, slots_); });
      });
      Advance(500);
      std::filesystem::path out =
          std::filesystem::path(dir) / ("detail-" + e->id + (dark ? "-dark" : "-light") + ".png");
      ASSERT_TRUE(host_.SavePng(out).has_value());
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopui::history
