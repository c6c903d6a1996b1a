// The history page end to end: a headless main window on a real vazez with a profile of its own,
// driven by input as a user drives it. A fresh profile's first-run page and its sample copy;
// typed items whose cards come from the service's own annotations; a search that finds nothing
// and the ways it offers to widen it, with the service's counts; the list and the card grid of a
// longer history, details, favourites read back from the service, and a narrow window.
//
// ZUVI_SCREENSHOT_DIR, when set, receives each page and card in light and dark.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/windows/main/own_service_test_util.h"
#include "app/desktop/internal/desktopui/windows/main/two_profiles_window_test_util.h"
#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/plugins/builtinpreview/test_archives.h"
#include "internal/plugins/builtinpreview/test_images.h"
#include "platform/dbus_test_util.h"

namespace zuvi::desktopui::mainwindow {
namespace {

namespace fs = std::filesystem;
using twoprofiles::Wakes;
using twoprofiles::Window;

class HistoryEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OwnService::Built()) GTEST_SKIP() << "vazez is not built";
    ASSERT_TRUE(service_.Start());
  }
  void TearDown() override { window_.reset(); }

  api::Client client() const { return api::Client(sock_); }
  void OpenWindow() {
    window_ = std::make_unique<Window>(sock_, wakes_, "history", "history-");
    ASSERT_TRUE(Until([&] { return window_->main().Loaded(); }));
  }
  Window& w() { return *window_; }
  [[nodiscard]] bool Until(const std::function<bool()>& pred) {
    return twoprofiles::DrawUntil(wakes_, {window_.get()}, pred);
  }
  bool Has(std::string_view key) { return w().host().Bounds(key).has_value(); }

  // Submits a snapshot and returns the history ID of the item it made.
  std::string Submit(api::SubmitInput in) {
    in.local_only = true;
    api::Reply<api::SubmissionResult> r = client().Submit(base::Context::Background(), in);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    if (!r.ok()) return "";
    EXPECT_EQ(r->phase, "committed") << in.request_id;
    return r->history_id;
  }
  std::string SubmitText(std::string_view text) {
    return Submit(vazeztest::TextSubmission(text, "history-e2e-" + std::to_string(++requests_)));
  }
  // Submits a file of these bytes, written into the profile's folder under name.
  std::string SubmitFile(const std::string& name, const std::string& bytes) {
    const std::string path = home_ + "/files/" + name;
    EXPECT_TRUE(base::MkdirAll(home_ + "/files", 0700));
    EXPECT_TRUE(base::AtomicReplace(path, bytes));
    api::SubmitInput in;
    in.request_id = "history-e2e-" + std::to_string(++requests_);
    in.snapshot.files.push_back(
        clip::File{.name = name, .path = path, .size = static_cast<int64_t>(bytes.size())});
    return Submit(std::move(in));
  }
  std::string SubmitPNG(const std::string& png) {
    api::SubmitInput in;
    in.request_id = "history-e2e-" + std::to_string(++requests_);
    in.snapshot.parts.push_back(
        clip::Part{.format = "image/png", .data = std::vector<uint8_t>(png.begin(), png.end())});
    return Submit(std::move(in));
  }
  // The types of the annotations the service keeps for the item.
  std::vector<std::string> AnnotationTypes(const std::string& id) {
    std::vector<std::string> types;
    auto r = client().HistoryAnnotations(base::Context::Background(), id);
    if (!r.ok()) return types;
    for (const base::json::Value& a : *r) {
      if (const base::json::Value* t = a.Find("type")) types.push_back(t->string_value());
    }
    return types;
  }
  // Waits until the service has annotated the item with type.
  bool Annotated(const std::string& id, std::string_view type) {
    return vazeztest::Eventually([&] {
      std::vector<std::string> types = AnnotationTypes(id);
      return std::find(types.begin(), types.end(), type) != types.end();
    });
  }

  // The first drawn element whose text is exactly text.
  std::optional<gui::Rect> TextAt(std::string_view text) {
    const gui::Tree& t = w().host().LastTree();
    for (const gui::Node& n : t.nodes()) {
      if (t.Text(n) == text && n.geo.window.w > 0) return n.geo.window;
    }
    return std::nullopt;
  }
  // Waits for the element keyed key to be drawn, then clicks its centre.
  ::testing::AssertionResult ClickKey(std::string_view key,
                                      gui::PointerButton button = gui::PointerButton::kLeft) {
    if (!Until([&] { return Has(key); })) {
      return ::testing::AssertionFailure() << "no " << key << "\n"
                                           << w().host().Accessibility().Dump();
    }
    w().host().Click(w().host().Center(key), button);
    w().Frame();
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult ClickText(std::string_view text) {
    std::optional<gui::Rect> r;
    if (!Until([&] { return (r = TextAt(text)).has_value(); })) {
      return ::testing::AssertionFailure() << "no text " << text;
    }
    w().ClickAt(*r);
    w().Frame();
    return ::testing::AssertionSuccess();
  }
  // Clicks the accessible node of role named name (or starting with it), once drawn.
  ::testing::AssertionResult Press(gui::Role role, std::string_view name, bool prefix = false) {
    std::optional<gui::Rect> r;
    if (!Until([&] { return (r = w().Control(role, name, prefix)).has_value(); })) {
      return ::testing::AssertionFailure() << "no " << name << "\n"
                                           << w().host().Accessibility().Dump();
    }
    w().ClickAt(*r);
    w().Frame();
    return ::testing::AssertionSuccess();
  }
  // Opens the context menu of the item's row and lets its motion end.
  ::testing::AssertionResult OpenMenu(const std::string& id) {
    ::testing::AssertionResult clicked = ClickKey(id, gui::PointerButton::kRight);
    if (!clicked) return clicked;
    for (int i = 0; i < 6; ++i) w().Frame();
    return ::testing::AssertionSuccess();
  }
  // Whether a list row or card of the item id is drawn selected.
  bool Selected(const std::string& id) {
    const gui::Tree& t = w().host().LastTree();
    uint32_t i = t.FindKey(id);
    if (i >= t.size()) return false;
    gui::AccessibleTree tree = w().host().Accessibility();
    for (const gui::AccessibleNode& n : tree.nodes) {
      if (n.role == gui::Role::kListItem && n.Is(gui::kStateSelected)) {
        std::optional<gui::Rect> r = w().host().ui().BoundsOf(n.id);
        const gui::Rect& at = t.at(i).geo.window;
        if (r && r->x <= at.x + 1 && r->y <= at.y + 1 && r->x + r->w >= at.x + at.w - 1 &&
            r->y + r->h >= at.y + at.h - 1) {
          return true;
        }
      }
    }
    return false;
  }
  void Shots(const std::string& what) {
    w().SetDark(false);
    w().Shot(what + "-light");
    w().SetDark(true);
    w().Shot(what + "-dark");
    w().SetDark(false);
    for (int i = 0; i < 8; ++i) w().Frame();
  }

  OwnService service_;
  const std::string& home_ = service_.home();
  const std::string& sock_ = service_.sock();
  Wakes wakes_;
  std::unique_ptr<Window> window_;
  int requests_ = 0;
};

// A fresh profile opens on the first-run page; its sample copy makes the first item, which the
// list shows selected with its details beside it.
TEST_F(HistoryEndToEndTest, AFreshProfileShowsTheFirstRunPageAndTheSampleCopyMakesAnItem) {
  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Until([&] { return w().Control(gui::Role::kButton, "复制示例试试").has_value(); }))
      << w().host().Accessibility().Dump();
  EXPECT_TRUE(w().Shows("还没有剪贴板历史"));
  EXPECT_TRUE(w().Shows("正在监听本机剪贴板")) << "the pill follows the connected service";
  EXPECT_TRUE(w().Control(gui::Role::kButton, "从旧版导入…").has_value());
  Shots("fresh");

  ASSERT_TRUE(Press(gui::Role::kButton, "复制示例试试"));
  std::string id;
  ASSERT_TRUE(vazeztest::Eventually([&] {
    auto page = client().ListHistory(base::Context::Background(), "", "");
    if (!page.ok() || page->items.size() != 1) return false;
    id = page->items[0].id;
    return true;
  })) << "the sample made one item";
  ASSERT_TRUE(Until([&] { return Selected(id) && w().Shows("让每一次复制更有用"); }))
      << w().host().Accessibility().Dump();
  EXPECT_FALSE(w().Control(gui::Role::kButton, "复制示例试试").has_value());
}

// Each typed item shows, in its details, the card built from what the service annotated it
// with; the colour card's value copies.
TEST_F(HistoryEndToEndTest, TypedItemsShowTheCardsOfTheServicesAnnotations) {
  struct Typed {
    const char* what;
    std::string id;
    const char* annotation;
    const char* card;
    const char* shown;  // a text of the card
  };
  std::vector<Typed> items = {
      {"color", SubmitText("#3366ff"), "color_preview.v1", "color-preview", "#3366FF"},
      {"json",
       SubmitText(R"({"name":"季度报告","price":1.50,"tags":["a","b"],"owner":{"team":"客户端"}})"),
       "json_preview.v1", "json-preview", "JSON 对象 · 4 个字段"},
      {"code", SubmitText("您的验证码是 482913，5 分钟内有效。"), "otp_preview.v1",
       "verification-code", "482913"},
      {"qr", SubmitPNG(builtinpreview::testing::QRPNG("https://example.com/qr-card")),
       "qr_preview.v1", "qr-preview", "https://example.com/qr-card"},
      {"table", SubmitFile("scores.csv", "name,score\nalice,91\nbob,78\n"), "table_preview.v1",
       "table-preview", "alice"},
      {"archive",
       SubmitFile("bundle.zip", builtinpreview::testing::MakeArchive(
                                    "zip", {{"docs/", ""}, {"docs/readme.txt", "hi"}})),
       "archive_preview.v1", "archive-preview", "readme.txt"},
      {"video", SubmitFile("clip.mkv", builtinpreview::testing::MakeMKV()), "video_preview.v1",
       "video-preview", "640 × 360"},
  };
  for (const Typed& t : items) {
    ASSERT_FALSE(t.id.empty()) << t.what;
    ASSERT_TRUE(Annotated(t.id, t.annotation)) << t.what << ": the service annotated it with "
                                               << ::testing::PrintToString(AnnotationTypes(t.id));
  }
  OpenWindow();
  if (HasFatalFailure()) return;
  for (const Typed& t : items) {
    SCOPED_TRACE(t.what);
    ASSERT_TRUE(ClickKey(t.id));
    EXPECT_TRUE(Until([&] { return Has(t.card) && w().Shows(t.shown); }))
        << w().host().Accessibility().Dump();
    Shots(std::string("card-") + t.what);
    if (std::string_view(t.what) == "qr") {
      // The picture's quick look, and its close button.
      ASSERT_TRUE(Press(gui::Role::kButton, "快速查看"));
      EXPECT_TRUE(Until([&] { return w().Control(gui::Role::kButton, "复制图片").has_value(); }));
      Shots("quick-look");
      ASSERT_TRUE(Press(gui::Role::kButton, "关闭预览"));
      ASSERT_TRUE(Until([&] { return !w().Control(gui::Role::kButton, "复制图片"); }));
    }
  }
}

// A tag scope with a keyword that finds nothing: the page names the conditions, offers to look
// in every item with the count the service gives, and one click lists what that finds.
TEST_F(HistoryEndToEndTest, ASearchThatFindsNothingOffersRelaxationsWithTheirCounts) {
  const std::string tagged = SubmitText("alpha note, tagged for work");
  SubmitText("beta note, kept without a tag");
  const std::string beta = SubmitText("beta plan for the week");
  auto item = client().GetHistory(base::Context::Background(), tagged);
  ASSERT_TRUE(item.ok());
  api::HistoryUpdate tag{.revision = item->revision, .tags = std::vector<std::string>{"work"}};
  ASSERT_TRUE(client().UpdateHistory(base::Context::Background(), tagged, tag).ok());

  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Press(gui::Role::kListItem, "work", true));
  ASSERT_TRUE(Until([&] { return Has(tagged) && !Has(beta); }));
  ASSERT_TRUE(Press(gui::Role::kComboBox, "搜索历史"));
  w().host().TypeText("beta");
  ASSERT_TRUE(Until([&] { return Has("relax-card") && Has("rel-scope"); }))
      << w().host().Accessibility().Dump();
  // Both beta items are found outside the tag.
  EXPECT_TRUE(Until([&] { return w().Shows("在全部项目中搜索 (2)") && w().Shows("2 条"); }))
      << w().host().Accessibility().Dump();
  Shots("no-results");

  ASSERT_TRUE(ClickKey("rel-scope"));
  EXPECT_TRUE(Until([&] { return Has(beta) && !Has(tagged); }));
}

// A search for a rare word near the end of a long paragraph: at the window's default size the
// hit's row shows the word, marked, in its title (the service's preview, which begins shortly
// before the word) and in its excerpt (the item's text, which begins far before it).
TEST_F(HistoryEndToEndTest, ASearchHitsRowShowsTheMarkedMatchAtTheDefaultWindowSize) {
  std::string paragraph;
  for (int i = 0; i < 6; ++i) {
    paragraph +=
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
        "incididunt ut labore et dolore magna aliqua. ";
  }
  paragraph +=
      "Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris quokka nisi ut "
      "aliquip ex ea commodo consequat.";
  const std::string id = SubmitText(paragraph);
  OpenWindow();
  if (HasFatalFailure()) return;
  // The main window's size when it first opens.
  constexpr gui::Size kDefault{1100, 720};
  w().host().Resize(kDefault, 1);
  ASSERT_TRUE(Until([&] { return Has(id); }));
  ASSERT_TRUE(Press(gui::Role::kComboBox, "搜索历史"));
  w().host().TypeText("quokka");
  // The texts of the hit's row that hold the word: its title (the service's preview) and its
  // excerpt (the item's text).
  std::vector<gui::ShownText> rows;
  ASSERT_TRUE(Until([&] {
    rows.clear();
    const std::optional<gui::Rect> row = w().host().Bounds(id);
    if (!row) return false;
    for (gui::ShownText& t : w().host().ShownTexts()) {
      const bool inside = t.box.x >= row->x && t.box.y >= row->y &&
                          t.box.x + t.box.w <= row->x + row->w &&
                          t.box.y + t.box.h <= row->y + row->h;
      if (inside && t.text.find("quokka") != std::string::npos) rows.push_back(std::move(t));
    }
    return rows.size() >= 2 && rows.front().text.starts_with("…");
  })) << w().host().Accessibility().Dump();
  Shots("search-hit-row");
  for (const gui::ShownText& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_NE(row.shown.find("quokka"), std::string::npos) << "shows " << row.shown;
    EXPECT_LE(row.box.x + row.box.w, kDefault.w);
    EXPECT_LE(row.box.y + row.box.h, kDefault.h);
  }
  // The match is marked: a span with a background covers its letters.
  const gui::Tree& t = w().host().LastTree();
  bool marked = false;
  for (const gui::Node& n : t.nodes()) {
    const std::string_view text = t.Text(n);
    if (text != rows.front().text) continue;
    const size_t at = text.find("quokka");
    for (const gui::Span& span : t.Spans(n)) {
      marked = marked ||
               (span.begin <= at && span.end >= at + 6 && !span.style.background.Transparent());
    }
  }
  EXPECT_TRUE(marked);
}

// The scoped pages of a history with one text: the favourites hold nothing yet, nor does the
// built-in picture tag; each page offers the way back to every item, with its count.
TEST_F(HistoryEndToEndTest, EmptyScopesSayWhatIsMissingAndLeadBack) {
  const std::string id = SubmitText("the only item of this profile");
  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Until([&] { return Has(id); }));

  ASSERT_TRUE(Press(gui::Role::kListItem, "已收藏", true));
  ASSERT_TRUE(Until([&] { return w().Shows("还没有收藏的内容") && !Has(id); }))
      << w().host().Accessibility().Dump();
  EXPECT_TRUE(Until([&] { return w().Shows("返回全部项目 (1)"); }));
  Shots("empty-favorites");

  ASSERT_TRUE(Press(gui::Role::kListItem, "图片", true));
  ASSERT_TRUE(Until([&] { return w().Shows("“图片” 标签下还没有内容"); }))
      << w().host().Accessibility().Dump();
  Shots("empty-tag");
  ASSERT_TRUE(ClickText("返回全部项目 (1)"));
  EXPECT_TRUE(Until([&] { return Has(id); }));
}

// A history of 150 items as a list and as a card grid: wheel scrolling reaches the oldest loaded
// row, a click opens an item's details (beside the list, in the drawer over the grid), the
// context menu's favourite reaches the service, and a narrow window still shows the list.
TEST_F(HistoryEndToEndTest, ListAndGridScrollOpenDetailsAndFavourite) {
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) {
    ids.push_back(SubmitText("history item number " + std::to_string(i) + " of the scroll test"));
  }
  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Until([&] { return Has(ids.back()); }));

  // Scrolls a wheel step at a time (down, or up once past it) until the item's row or card lies
  // inside the window and stays still for three frames; pages load on the way.
  auto scroll_until = [&](const std::string& id) {
    std::optional<gui::Rect> last;
    int still = 0;
    return Until([&] {
      std::optional<gui::Rect> r = w().host().Bounds(id);
      const float h = w().host().desc().size.h;
      if (r && r->y >= 60 && r->y + r->h <= h - 60) {
        still = last && last->x == r->x && last->y == r->y ? still + 1 : 0;
        last = r;
        return still >= 3;
      }
      still = 0;
      last.reset();
      const float step = r && r->y < 60 ? -120.0f : 120.0f;
      w().host().Wheel({w().host().desc().size.w * 0.35f, h / 2}, {0, step});
      return false;
    });
  };
  ASSERT_TRUE(scroll_until(ids[40]));
  ASSERT_TRUE(ClickKey(ids[40]));
  EXPECT_TRUE(Until([&] { return Selected(ids[40]) && w().Shows("history item number 40 "); }));
  Shots("list-and-pane");

  // The context menu's favourite: the service keeps the tag.
  ASSERT_TRUE(OpenMenu(ids[40]));
  ASSERT_TRUE(Press(gui::Role::kMenuItem, "收藏"));
  EXPECT_TRUE(vazeztest::Eventually([&] {
    auto item = client().GetHistory(base::Context::Background(), ids[40]);
    return item.ok() &&
           std::find(item->tags.begin(), item->tags.end(), "favorite") != item->tags.end();
  })) << "GET /v1/history/{id} lists the favourite tag";

  // The card grid: scroll, then a card opens the drawer.
  ASSERT_TRUE(Press(gui::Role::kToggleButton, "网格"));
  // Until the grid's first frame the list's last bounds still stand, and a card found there is gone
  // once the grid draws.
  ASSERT_TRUE(Until([&] { return w().Control(gui::Role::kList, "历史网格").has_value(); }))
      << w().host().Accessibility().Dump();
  ASSERT_TRUE(scroll_until(ids[10]));
  ASSERT_TRUE(ClickKey(ids[10]));
  EXPECT_TRUE(Until([&] {
    return w().Shows("history item number 10 ") &&
           w().Control(gui::Role::kRegion, "历史详情").has_value();
  })) << w().host().Accessibility().Dump();
  // The window took the change in, whether its refresh came before the grid was scrolled or while
  // it was: the card stayed where the scroll left it.
  EXPECT_TRUE(Until([&] { return w().Control(gui::Role::kListItem, "已收藏, 1").has_value(); }))
      << w().host().Accessibility().Dump();
  Shots("grid-and-drawer");
  // Escape closes the drawer and keeps the selection.
  w().host().PressKey(gui::KeyCode::kEscape);
  ASSERT_TRUE(Until([&] { return !w().Control(gui::Role::kRegion, "历史详情"); }));
  // The grid takes the drawer's room back over some frames: the card is found where it settles.
  EXPECT_TRUE(Until([&] { return Selected(ids[10]); })) << w().host().Accessibility().Dump();

  // Back to the list, with the details beside it; a narrow window shows the list alone.
  // While the drawer's motion ends, a press can land on what it leaves behind and change nothing:
  // the list is pressed for until it shows.
  ASSERT_TRUE(Until([&] {
    if (w().Control(gui::Role::kRegion, "历史详情")) return true;
    if (std::optional<gui::Rect> r = w().Control(gui::Role::kToggleButton, "列表")) w().ClickAt(*r);
    return false;
  })) << "the list shows the details beside it\n"
      << w().host().Accessibility().Dump();
  w().host().Resize({500, Window::kHeight}, 1);
  EXPECT_TRUE(Until([&] {
    return !w().Control(gui::Role::kRegion, "历史详情") &&
           w().Control(gui::Role::kListItem, "history item number", true).has_value();
  })) << w().host().Accessibility().Dump();
  Shots("narrow");
}

// The test plugin installed from dir as the process plugin id, with one menu action for texts
// (action: its spec, as JSON) that answers as scenario (the test plugin's "action" scenario).
void InstallTestAction(api::Client& client, const std::string& dir, const std::string& id,
                       const std::string& action, const std::string& scenario) {
  ASSERT_TRUE(base::MkdirAll(dir, 0700));
  const std::string exe = dir + "/zuvi_testplugin";
  fs::copy_file(vazeztest::BinDir() + "/zuvi_testplugin", exe);
  fs::permissions(exe, fs::perms::owner_all);
  base::Result<std::string> bytes = base::ReadFile(exe, 1 << 30);
  ASSERT_TRUE(bytes);
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  const std::string spec = R"({"id":")" + id +
                           R"(","version":"1.0.0","api_version":1,"capabilities":["action"],)"
                           R"("actions":[)" +
                           action + "]}";
  ASSERT_TRUE(base::AtomicReplace(dir + "/scenario.json",
                                  R"({"spec":)" + spec + R"(,"action":)" + scenario + "}"));
  ASSERT_TRUE(base::AtomicReplace(dir + "/plugin.json",
                                  R"({"executable":"zuvi_testplugin","args":[")" + dir +
                                      R"(/scenario.json"],"spec":)" + spec + "}"));
  api::PluginInstallRequest req;
  req.repository = dir;
  req.ref = base::EncodeHex(std::span<const uint8_t>(digest));
  req.enable = true;
  auto installed = client.InstallPlugin(base::Context::Background(), req);
  ASSERT_TRUE(installed.ok()) << installed.status.error().message();
}

// Whose effect asks the desktop to export the item's first part as "note.txt".
void InstallExporter(api::Client& client, const std::string& dir) {
  InstallTestAction(client, dir, "me.exporter",
                    R"({"id":"save","title":"Save a copy","accepts":["text"],)"
                    R"("effect":"export_file","placements":["history.context_menu"]})",
                    R"({"effect":"export_file","export":{"part_index":0,)"
                    R"("suggested_name":"note.txt","mime":"text/plain"}})");
}

// A plugin action's export: the item's context menu runs it, the desktop portal's file chooser
// (a stand-in on a private session bus) picks the file, the file holds the part's bytes, and the
// toast's button shows it through the file manager's ShowItems (a stand-in too).
TEST_F(HistoryEndToEndTest, APluginActionExportsThePartAndTheFileManagerShowsIt) {
  if (!fs::exists(vazeztest::BinDir() + "/zuvi_testplugin")) GTEST_SKIP() << "no test plugin";
  api::Client c = client();
  InstallExporter(c, home_ + "/exporter");
  if (HasFatalFailure()) return;
  const std::string text = "the part the plugin exports, byte for byte: 导出 ✓";
  const std::string id = SubmitText(text);

  platform::testing::TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  platform::testing::StandInFileChooser chooser(bus.address());
  platform::testing::TestFileManager files(bus.address());
  twoprofiles::ScopedSessionBus session_bus(bus.address());
  const std::string dest = home_ + "/exported-note.txt";
  chooser.Script(platform::testing::StandInFileChooser::Mode::kAnswer, {"file://" + dest});

  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ClickKey(id));
  ASSERT_TRUE(OpenMenu(id));
  ASSERT_TRUE(Press(gui::Role::kMenuItem, "Save a copy", true));
  ASSERT_TRUE(Until([&] { return w().Shows("已导出文件"); })) << w().host().Accessibility().Dump();
  EXPECT_EQ(chooser.WaitCall(1).method, "SaveFile");
  base::Result<std::string> written = base::ReadFile(dest, 1 << 20);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, text);
  Shots("exported");

  ASSERT_TRUE(Press(gui::Role::kButton, "在文件夹中显示"));
  EXPECT_TRUE(vazeztest::Eventually([&] {
    std::vector<std::vector<std::string>> shown = files.Shown();
    return shown.size() == 1 && shown[0] == std::vector<std::string>{"file://" + dest};
  })) << "the file manager was asked to show the exported file";
}

// The service's own export plugin: a copied picture's context menu and its detail's menu of
// further actions offer the export, the save dialog proposes a picture name, and the file holds
// the picture byte for byte.
TEST_F(HistoryEndToEndTest, TheBuiltinExportSavesACopiedPicture) {
  const std::string png = builtinpreview::testing::GreyPNG(3, 2, {0, 40, 80, 120, 160, 200});
  const std::string id = SubmitPNG(png);

  platform::testing::TestSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  platform::testing::StandInFileChooser chooser(bus.address());
  twoprofiles::ScopedSessionBus session_bus(bus.address());
  const std::string dest = home_ + "/exported.png";
  chooser.Script(platform::testing::StandInFileChooser::Mode::kAnswer, {"file://" + dest});

  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ClickKey(id));
  ASSERT_TRUE(OpenMenu(id));
  EXPECT_TRUE(Until([&] {
    return w().Control(gui::Role::kMenuItem, "导出图片", true).has_value();
  })) << "the row's context menu offers the export\n"
      << w().host().Accessibility().Dump();
  w().host().PressKey(gui::KeyCode::kEscape);
  ASSERT_TRUE(Until([&] { return !w().Control(gui::Role::kMenuItem, "导出图片", true); }));
  ASSERT_TRUE(Press(gui::Role::kButton, "更多动作"));
  for (int i = 0; i < 6; ++i) w().Frame();  // the menu's motion ends
  ASSERT_TRUE(Press(gui::Role::kMenuItem, "导出图片", true));
  ASSERT_TRUE(Until([&] { return w().Shows("已导出图片"); })) << w().host().Accessibility().Dump();
  const platform::testing::StandInFileChooser::Call call = chooser.WaitCall(1);
  EXPECT_EQ(call.method, "SaveFile");
  const std::string proposed = call.options.at("current_name").get<std::string>();
  EXPECT_TRUE(proposed.starts_with("图片-") && proposed.ends_with(".png")) << proposed;
  base::Result<std::string> written = base::ReadFile(dest, 1 << 20);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, png);
}

// A plugin action whose text result is presented: the result dialog shows the new item's text,
// which the service keeps as an item of its own.
TEST_F(HistoryEndToEndTest, APluginActionsResultShowsInTheResultDialog) {
  if (!fs::exists(vazeztest::BinDir() + "/zuvi_testplugin")) GTEST_SKIP() << "no test plugin";
  api::Client c = client();
  InstallTestAction(c, home_ + "/upper", "me.upper",
                    R"({"id":"upper","title":"Upper case","accepts":["text"],)"
                    R"("placements":["history.context_menu"],"post_actions":["present"]})",
                    R"({"upper":true})");
  if (HasFatalFailure()) return;
  const std::string id = SubmitText("the result of an action");

  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(ClickKey(id));
  ASSERT_TRUE(OpenMenu(id));
  ASSERT_TRUE(Press(gui::Role::kMenuItem, "Upper case", true));
  ASSERT_TRUE(Until([&] { return Has("result-text") && w().Shows("THE RESULT OF AN ACTION"); }))
      << w().host().Accessibility().Dump();
  Shots("result-dialog");
  EXPECT_TRUE(vazeztest::Eventually([&] {
    auto page = client().ListHistory(base::Context::Background(), "", "");
    return page.ok() && page->items.size() == 2;
  })) << "the result is an item of its own";
  ASSERT_TRUE(Press(gui::Role::kButton, "关闭"));
  EXPECT_TRUE(Until([&] { return !Has("result-text"); }));
}

// Two paired profiles: an item kept on alpha alone, sent to beta from its context menu in
// alpha's window, arrives in beta's history with its text (the window's send is an asynchronous
// submission, answered once the service admitted it).
class HistorySendTest : public twoprofiles::TwoProfilesTest {};

TEST_F(HistorySendTest, AnItemSentFromTheMenuArrivesOnTheOtherService) {
  two_.Pair();
  if (HasFatalFailure()) return;
  const std::string text = "sent from alpha's history by hand";
  api::SubmitInput in = vazeztest::TextSubmission(text, "history-send-1");
  in.local_only = true;
  auto sent = two_.a().client().Submit(base::Context::Background(), in);
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  const std::string id = sent->history_id;

  OpenWindows();
  if (HasFatalFailure()) return;
  Window& a = *a_;
  ASSERT_TRUE(Until([&] { return a.host().Bounds(id).has_value(); }));
  a.host().Click(a.host().Center(id), gui::PointerButton::kLeft);
  a.host().Click(a.host().Center(id), gui::PointerButton::kRight);
  for (int i = 0; i < 6; ++i) a.Frame();  // the menu's motion ends
  ASSERT_TRUE(Press(a, gui::Role::kMenuItem, "发送到", true));
  for (int i = 0; i < 6; ++i) a.Frame();
  ASSERT_TRUE(Press(a, gui::Role::kMenuItem, "beta", true));
  std::optional<twoservices::HistoryEvents::Seen> got =
      two_.b_events().WaitFor([&](const std::string& b_id) {
        return two_.b().ContentOf(b_id, two_.a_id(), "representation",
                                  static_cast<int64_t>(text.size())) == text;
      });
  EXPECT_TRUE(got) << "the item did not reach beta";
}

}  // namespace
}  // namespace zuvi::desktopui::mainwindow
