// The gallery's card pages: card rows of the list and every kind of grid card; preview frames and
// an open quick look.
#include <string>
#include <vector>

#include "app/desktop/cmd/zuvi-kit-gallery/gallery_pages.h"
#include "app/desktop/internal/desktopkit/grid_card.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "app/desktop/internal/desktopkit/list_native_menu.h"
#include "app/desktop/internal/desktopkit/preview.h"
#include "gui/image.h"

namespace zuvi::gallery {
namespace {

using desktopkit::GridItem;
using desktopkit::ItemListItem;

// A small picture: a diagonal gradient from a to b.
desktopkit::ImageSource Picture(int w, int h, gui::Color a, gui::Color b) {
  std::vector<uint8_t> px(size_t(w * h * 4));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float t = float(x + y) / float(w + h - 2);
      uint8_t* p = &px[size_t((y * w + x) * 4)];
      p[0] = uint8_t(a.r + (b.r - a.r) * t);
      p[1] = uint8_t(a.g + (b.g - a.g) * t);
      p[2] = uint8_t(a.b + (b.b - a.b) * t);
      p[3] = 255;
    }
  }
  return *gui::Image::FromRgba(w, h, px);
}

const desktopkit::ImageSource& Sunset() {
  static const desktopkit::ImageSource img =
      Picture(64, 40, gui::Color::Rgb(0xF59E0B), gui::Color::Rgb(0x7C3AED));
  return img;
}
const desktopkit::ImageSource& Sea() {
  static const desktopkit::ImageSource img =
      Picture(64, 40, gui::Color::Rgb(0x38BDF8), gui::Color::Rgb(0x1E3A8A));
  return img;
}

std::vector<desktopkit::GridTag> Tags() {
  return {{"工作", "blue"}, {"重要", "red"}, {"稍后", "green"}};
}

std::vector<ItemListItem> CardRows() {
  std::vector<ItemListItem> rows = {
      {.ID = "r1",
       .Title = "会议纪要：下周一评审同步方案",
       .Excerpt = "议程：1. 同步延迟 2. 冲突处理",
       .Time = "09:41",
       .Meta = "微信",
       .SourceAppName = "微信",
       .Kind = desktopkit::KindText,
       .Pinned = true,
       .Tags = Tags()},
      {.ID = "r2",
       .Title = "#2563EB",
       .Excerpt = "rgb(37, 99, 235)",
       .Time = "09:12",
       .Meta = "Figma",
       .ColorSwatch = gui::Color::Rgb(0x2563EB)},
      {.ID = "r3",
       .Title = "发布演示.webm",
       .Time = "昨天",
       .Meta = "00:42 · 1080p",
       .Kind = desktopkit::KindFile,
       .VideoBadge = " webm "},
      {.ID = "r4",
       .Title = "截图 2026-12-15 09.41.22.png",
       .Time = "昨天",
       .Meta = "1920 × 1080",
       .Kind = desktopkit::KindImage,
       .Image = Sunset()},
      {.ID = "r5",
       .Title = "IMG_2048.HEIC",
       .Time = "昨天",
       .Meta = "加载中…",
       .Kind = desktopkit::KindImage,
       .ImageLoading = true},
      {.ID = "r6",
       .Title = "for (auto& row : rows) row.Layout();",
       .Monospace = true,
       .Excerpt = "row.Layout();",
       .ExcerptKind = desktopkit::KindCode,
       .Time = "周一",
       .Meta = "C++ · 编辑器",
       .Kind = desktopkit::KindCode},
      {.ID = "r7",
       .Title = "Quarterly report draft 🚀",
       .Time = "周一",
       .Kind = desktopkit::KindText},
  };
  for (ItemListItem& r : rows) {
    r.CardRow = true;
    r.Highlight = {"同步", "row"};
    r.CopyLabel = "复制";
    r.OnCopy = [] {};
  }
  return rows;
}

std::vector<GridItem> Cards() {
  std::vector<GridItem> cards = {
      {.ID = "c1",
       .Title = "会议纪要",
       .Kind = desktopkit::KindText,
       .Text = "会议纪要\n下周一上午十点评审同步方案，请各位提前阅读文档。",
       .Time = "09:41",
       .Meta = "微信",
       .Pinned = true,
       .Tags = Tags()},
      {.ID = "c2",
       .Title = "Clipboard sync, explained",
       .Text = "https://www.example.com/docs/sync",
       .Time = "09:30",
       .Meta = "浏览器",
       .LinkTitle = "Clipboard sync, explained",
       .LinkDescription = "How copies reach your other devices",
       .LinkImage = Sea()},
      {.ID = "c3",
       .Title = "https://example.com/pricing?plan=team",
       .Text = "https://example.com/pricing?plan=team",
       .Time = "09:02",
       .Meta = "Safari",
       .SourceAppName = "浏览器",
       .LinkDescription = "Plans for teams of every size"},
      {.ID = "c4",
       .Title = "发布演示",
       .Time = "昨天",
       .Meta = "桌面",
       .VideoPreview = desktopkit::GridVideoPreview{.Container = "mp4",
                                                    .Duration = "0:42",
                                                    .Resolution = "1080p",
                                                    .SpecLine = "H.264 · 30 fps · 12 MB"}},
      {.ID = "c5",
       .Title = "截图.png",
       .Kind = desktopkit::KindImage,
       .Time = "昨天",
       .Meta = "1920 × 1080",
       .SourceAppName = "截图",
       .Pinned = true},
      {.ID = "c6",
       .Title = "",
       .Kind = desktopkit::KindCode,
       .Text = "for (auto& row : rows) {\n  row.Layout();\n}",
       .Time = "周一",
       .Meta = "C++"},
      {.ID = "c7",
       .Title = "合同",
       .Kind = desktopkit::KindFile,
       .Text =
           "/home/me/合同-终版.pdf\n\n/home/me/backup.tar.gz\n/home/me/photo.JPEG\n/home/me/notes",
       .Time = "周一",
       .Meta = "3 个文件",
       .SourceAppName = "文件"},
      {.ID = "c8",
       .Title = "#7C3AED",
       .Text = "#7C3AED",
       .ColorSwatch = gui::Color::Rgb(0x7C3AED),
       .Time = "周日",
       .Meta = "Figma"},
      {.ID = "c9",
       .Title = "验证码",
       .Text = "您的验证码是 482913",
       .Time = "周日",
       .Meta = "短信",
       .VerificationCode = "482913"},
  };
  for (GridItem& c : cards) {
    c.Highlight = {"同步", "sync"};
    c.OnCopy = [] {};
    c.OnPin = [] {};
  }
  cards[4].Media = [] {};  // replaced per frame below with a picture
  return cards;
}

}  // namespace

void CardsPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit) {
  static std::vector<ItemListItem> rows = CardRows();
  static std::vector<GridItem> cards = Cards();
  static std::vector<desktopkit::ListGroup> groups = {
      {.ID = "today", .Title = "今天", .Trailing = "3", .Count = 3},
      {.ID = "earlier", .Title = "更早", .Trailing = "4", .Count = 4}};
  cards[4].Media = [&ui] {
    ui.Image(Sunset(), "pic").Size(gui::Pct(100), gui::Pct(100)).ImageFit(gui::ImageFit::kCover);
  };
  desktopkit::ListState& list = s.card_list;
  desktopkit::ListState& grid = s.card_grid;
  if (list.sel.keys.empty()) list.Select({"r4"});
  if (grid.sel.keys.empty()) grid.sel.Add("c1");
  grid.grid.ids.clear();
  for (const GridItem& c : cards) grid.grid.ids.push_back(c.ID);
  ui.Row("cards-columns").Gap(18).AlignItems(gui::Align::kStart).Children([&] {
    gui::El frame = ui.Column("card-list");
    frame.Width(380)
        .Height(640)
        .Radius(10)
        .Clip()
        .Border(1, kit.DividerColor())
        .Background(kit.WorkspaceCanvas());
    frame.Children([&] {
      desktopkit::GroupedListProps props;
      props.Label = "卡片行";
      // The rows and groups never change: one revision for the page's lifetime.
      props.Groups = std::move(groups);
      props.Items = std::move(rows);
      props.Revision = 1;
      desktopkit::GroupedList(kit, ui, list, props);
      rows = std::move(props.Items);
      groups = std::move(props.Groups);
    });
    ui.Row("card-grid")
        .Width(720)
        .Wrap()
        .Gap(12)
        .Padding(12)
        .Radius(10)
        .Background(kit.WorkspaceCanvas())
        .Border(1, kit.DividerColor())
        .Children([&] {
          grid.grid.hover.clear();
          for (size_t i = 0; i < cards.size(); ++i) {
            ui.Box(gui::Key::Item(cards[i].ID)).Width(220).Children([&] {
              desktopkit::GridCard(kit, ui, grid, int(i), 176, cards[i]);
            });
          }
        });
  });
}

void PreviewPage(gui::Ui& ui, GalleryState& s, const desktopkit::Kit& kit) {
  ui.Row("preview-columns").Gap(18).AlignItems(gui::Align::kStart).Children([&] {
    auto column = [&](gui::Key key, desktopkit::PreviewFrameProps props,
                      const std::function<void()>& body) {
      ui.Column(key).Width(340).Children([&] {
        gui::El frame = desktopkit::PreviewFrame(kit, ui, body, props);
        // A secondary click on a frame opens its context menu; the pick shows under the frames.
        desktopkit::AttachContextMenu(
            kit, ui, frame,
            [] {
              return std::vector<desktopkit::MenuEntry>{
                  {.ID = "copy", .Label = "复制", .Icon = "copy"},
                  {.ID = "open", .Label = "打开", .Count = "↩"},
                  desktopkit::MenuSeparator(),
                  {.ID = "delete", .Label = "删除", .Icon = "delete", .Destructive = true}};
            },
            [&s](const std::string& id) { s.preview_pick = id; });
      });
    };
    column("text", {.Kind = desktopkit::KindText, .Caption = "文本", .Meta = "1.2 KB"}, [&] {
      ui.Text(
            "会议纪要：下周一上午十点评审同步方案。\nQuarterly report draft, section 3: sync "
            "latency 🚀")
          .Padding(12);
    });
    column("code", {.Kind = desktopkit::KindCode, .Caption = "C++", .Meta = "3 行"}, [&] {
      ui.Text("for (auto& row : rows) {\n  row.Layout();\n}").FontFamily("monospace").Padding(12);
    });
    column(
        "image",
        {.Kind = desktopkit::KindImage,
         .Caption = "截图.png",
         .Meta = "1920 × 1080",
         .TopEnd = [&] { kit.Icon(ui, "pin", 14).TextColor(kit.Color("status-orange-text")); },
         .BottomStart = [&] { desktopkit::KindBadge(kit, ui, desktopkit::KindImage, "PNG", 1); }},
        [&] { ui.Image(Sunset(), "pic").Size(200, 125).Radius(6); });
  });
  if (!s.preview_pick.empty()) ui.Text("菜单: " + s.preview_pick, "preview-pick").FontSize(12);
  if (s.page != "quicklook") return;
  desktopkit::QuickLook(kit, ui,
                        desktopkit::QuickLookProps{.Open = &s.quick_look_open,
                                                   .Title = "截图 2026-12-15 09.41.22.png",
                                                   .CloseLabel = "关闭",
                                                   .Image = Sea(),
                                                   .ImageLabel = "截图",
                                                   .PrevLabel = "上一项",
                                                   .NextLabel = "下一项",
                                                   .ActionLabel = "复制图片"});
}

}  // namespace zuvi::gallery
