#include "app/desktop/internal/desktopui/workspaces/history/detail_body.h"

#include <cmath>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/preview.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_header.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_text.h"
#include "app/desktop/internal/desktopui/workspaces/history/folder_preview.h"
#include "app/desktop/internal/desktopui/workspaces/history/image_preview.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/skeletons.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/tagging/tag_editor.h"
#include "base/text.h"

namespace zuvi::desktopui::history {
namespace {

using gui::Length;

constexpr int kFrameText = 0, kFrameCode = 1, kFrameImage = 2, kFrameFile = 3;
// An excerpt this long is probably cut: a tail placeholder says more is coming.
constexpr size_t kStreamingTailMinChars = 80;
constexpr gui::Color kCodeText = gui::Color::Rgb(0xEBEBF0);

// The sizes that differ between the pane and the drawer.
struct BodyMetrics {
  float message_pad_y, message_pad_x;
  float image_height;
  float skeleton_pad_y, skeleton_pad_x;
  float text_pad;
  float rich_height;
};
constexpr BodyMetrics kPaneMetrics{20, 24, 220, 20, 24, 24, 240};
constexpr BodyMetrics kDrawerMetrics{18, 20, 210, 18, 20, 18, 220};

bool Loading(const ViewState& v) { return v.live && v.live->detail_busy; }

bool LoadingTailDue(const ViewState& v) {
  int64_t since = v.live ? v.live->detail_loading_since : 0;
  return since != 0 && v.live->Now() - since >= kBusyThresholdMs;
}

DetailTextStyle TextStyleFor(const desktopkit::Kit& kit, const Entry& e) {
  if (e.kind == kKindCode) return {.color = kCodeText, .code = true};
  return {.color = kit.Color("text-primary")};
}

std::vector<std::string_view> BodyLines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (true) {
    size_t nl = text.find('\n', from);
    out.push_back(text.substr(from, nl == std::string_view::npos ? nl : nl - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return out;
}

// Whether the entry came from another device or a sync channel rather than from this device.
bool Received(const Entry& e) { return e.source != "local" && e.source != "migration"; }

// One row per file: its name, with its size once the detail is loaded, and "received" for a file
// that came from elsewhere. Before the detail is loaded the rows are the lines of text.
void FileRows(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
              std::string_view text) {
  const std::string received = Received(e) ? Tr(v, "已接收") : std::string();
  auto row = [&](size_t i, std::string_view name, std::string description) {
    ui.NextKey(gui::Key::Index(i));
    desktopkit::SettingsRow(kit, ui, name, description, false, nullptr, [&] {
      kit.Icon(ui, "file", 18).TextColor(kit.Color("text-secondary"));
    });
  };
  if (!e.files.empty()) {
    for (size_t i = 0; i < e.files.size(); ++i) {
      std::string size = LocalNumber(v, HumanBytes(e.files[i].size));
      row(i, e.files[i].name, received.empty() ? size : received + " · " + size);
    }
    return;
  }
  std::vector<std::string_view> lines = BodyLines(text);
  for (size_t i = 0; i < lines.size(); ++i) row(i, lines[i], received);
}

void PaddedText(const desktopkit::Kit& kit, gui::Ui& ui, const Entry& e, std::string_view text,
                const DetailBodyProps& props, float pad, gui::Key key) {
  SelectableHighlightedText(kit, ui, text, props.terms, TextStyleFor(kit, e), key)
      .Width(gui::Pct(100))
      .Padding(pad);
}

// Says that only the start of a text is shown.
void ShownStartNote(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, float pad) {
  ui.NextKey("text-cut");
  kit.Text(ui, TrFormat(v, "仅显示开头的 %s。", LocalNumber(v, HumanBytes(kShownTextMax))),
           {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary})
      .Padding(0, pad);
}

void RichView(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const RichDocument& doc,
              float height) {
  constexpr float kPadX = 16;
  gui::El scroll = ui.Scroll("rich");
  scroll.Width(gui::Pct(100)).Height(Length::Px(height)).Shrink(0);
  scroll.Children([&] {
    bool cut = false;
    std::vector<gui::RichSpan> spans = RichSpans(kit, doc, &cut);
    ui.SelectableText(spans, {}, "rich-text")
        .Width(gui::Pct(100))
        .Padding(12, kPadX)
        .FontSize(13)
        .TextColor(kit.Color("text-primary"))
        .AccessibleName(Tr(v, "富文本预览"));
    if (cut) ShownStartNote(kit, ui, v, kPadX);
  });
}

void FrameContent(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e,
                  const DetailBodyProps& props, int frame_kind, const BodyMetrics& m) {
  bool loading = Loading(v);
  const std::string& message = DetailMessage(e);
  if (!message.empty() && !loading) {
    ui.NextKey("message");
    kit.Text(ui, Tr(v, message), {.Kind = desktopkit::TextBody, .Tone = desktopkit::TextSecondary})
        .Padding(m.message_pad_y, m.message_pad_x);
    return;
  }
  if (frame_kind == kFrameImage) {
    DetailImagePreview(kit, ui, v, e, m.image_height);
    return;
  }
  if (loading) {
    if (std::optional<std::string> interim = InterimText(v, e)) {
      ui.Column("loading-preview").Width(gui::Pct(100)).Children([&] {
        PaddedText(kit, ui, e, *interim, props, m.text_pad, "txt");
        if (LoadingTailDue(v) && base::RuneCount(*interim) >= kStreamingTailMinChars) {
          StreamingTailSkeleton(kit, ui, e.kind == kKindCode, m.text_pad);
        }
      });
      return;
    }
    std::string_view excerpt = base::TrimSpace(e.preview);
    if (e.kind == kKindFile && !excerpt.empty()) {
      FileRows(kit, ui, v, e, excerpt);
      return;
    }
    DetailLoadingSkeleton(kit, ui, m.skeleton_pad_y, m.skeleton_pad_x, e);
    return;
  }
  if (e.rich) {
    RichView(kit, ui, v, *e.rich, m.rich_height);
  } else if (e.kind == kKindFolder) {
    FolderPreview(kit, ui, v, e, {.Kind = desktopkit::TextBody, .Tone = desktopkit::TextSecondary});
  } else if (e.kind == kKindFile) {
    FileRows(kit, ui, v, e, e.text);
  } else {
    const std::string_view shown = ShownText(e.text);
    PaddedText(kit, ui, e, shown, props, m.text_pad, "text");
    if (e.text_cut || shown.size() < e.text.size()) ShownStartNote(kit, ui, v, m.text_pad);
  }
}

void MainPreview(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e,
                 const DetailBodyProps& props, const DetailBodySlots& slots, const BodyMetrics& m) {
  if (slots.typed_previews && slots.typed_previews(e, props)) return;
  int frame_kind = DetailFrameKind(v, e);
  bool has_image = e.image || e.picture;
  desktopkit::PreviewFrameProps frame{.Kind = static_cast<desktopkit::ContentKind>(frame_kind)};
  if (frame_kind == kFrameImage && e.kind == kKindFile) {
    frame.Caption = !e.text.empty() ? e.text : std::string(base::TrimSpace(e.preview));
  }
  if (frame_kind == kFrameImage && has_image && (!props.in_drawer || props.live)) {
    frame.BottomStart = [&] {
      ui.NextKey("quick-look");
      gui::El look =
          kit.Button(ui, Tr(v, "快速查看"),
                     {.Variant = desktopkit::ButtonSecondary, .Size = desktopkit::SizeSmall});
      if (look.Clicked()) history::State(v).quick_look = true;
    };
  }
  desktopkit::PreviewFrame(
      kit, ui, [&] { FrameContent(kit, ui, v, e, props, frame_kind, m); }, frame);
}

void Facts(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e,
           const DetailBodyProps& props) {
  struct Fact {
    const char* id;
    std::string label, value;
  };
  const Fact facts[] = {
      {"kind", Tr(v, "内容类型"), EntryKindLabel(v, e)},
      {"spec", Tr(v, "规格"), SizeLabel(v, e)},
      {"dev", HistorySourceLabel(v, e), props.source_name},
  };
  gui::Color surface = props.in_drawer ? kit.DrawerInnerSurface() : kit.SubtleCardSurface();
  ui.Row("facts").Gap(8).AlignItems(gui::Align::kStretch).Shrink(0).Children([&] {
    for (const Fact& f : facts) {
      ui.Column(f.id)
          .Grow(1)
          .Basis(Length::Px(0))
          .MinWidth(Length::Px(0))
          .Padding(8, 10)
          .Radius(9)
          .Gap(2)
          .Border(1, props.separator)
          .Background(surface)
          .Children([&] {
            ui.Text(f.label, "k").FontSize(10.5f).TextColor(kit.Color("text-tertiary"));
            ui.Text(f.value, "v").FontSize(12).FontWeight(600).TextColor(kit.Color("text-primary"));
          });
    }
  });
}

void ImageFacts(const desktopkit::Kit& kit, gui::Ui& ui, const ViewState& v, const Entry& e) {
  std::optional<std::pair<int, int>> dims = ImageDimensions(e);
  if (!dims && !Loading(v)) return;
  std::string size =
      dims ? std::to_string(dims->first) + " × " + std::to_string(dims->second) : "—";
  desktopkit::FactList(kit, ui, Tr(v, "图片信息"),
                       {{.ID = "size", .Label = Tr(v, "尺寸"), .Value = size},
                        {.ID = "bytes", .Label = Tr(v, "大小"), .Value = LocalNumber(v, e.size)}});
}

}  // namespace

int DetailFrameKind(const ViewState& v, const Entry& e) {
  int k = e.kind == kKindFile || e.kind == kKindFolder ? kFrameFile
          : e.kind == kKindCode                        ? kFrameCode
                                                       : kFrameText;
  if (ExpectImagePreview(v, e) && (e.image || e.picture || Loading(v))) k = kFrameImage;
  return k;
}

std::optional<std::string> InterimText(const ViewState& v, const Entry& e) {
  if (!Loading(v) || !e.content_error.empty() || e.preview.empty()) return std::nullopt;
  if (e.kind != kKindText && e.kind != kKindCode) return std::nullopt;
  if (auto it = v.live->items.find(e.id); it != v.live->items.end()) {
    for (const api::HistoryPart& p : it->second.parts) {
      if (p.mime == "text/html") return std::nullopt;
    }
  }
  return e.preview;
}

std::string SizeLabel(const ViewState& v, const Entry& e) {
  if (const FolderInfo* f = e.folder.get(); f != nullptr && f->reference) {
    // What the item stores by value and the files the listing counted; a cut listing counted
    // only part of them.
    if (f->list_error) return "—";
    return (f->truncated ? "≥ " : "") + LocalNumber(v, HumanBytes(FolderBytes(e, *f)));
  }
  if (!e.size.empty()) return LocalNumber(v, e.size);
  if (e.kind == kKindFolder) return "—";  // a reference not listed yet
  return std::to_string(base::RuneCount(e.text));
}

const std::string& DetailMessage(const Entry& e) {
  return !e.content_error.empty() ? e.content_error : e.preview_error;
}

std::string HistorySourceLabel(const ViewState& v, const Entry& e) {
  return Tr(v, e.source == "external" ? "同步渠道" : "来源设备");
}

std::optional<std::pair<int, int>> ImageDimensions(const Entry& e) {
  // The content's own size: a reduced picture has fewer pixels than it.
  if (e.picture && e.picture->source_width > 0 && e.picture->source_height > 0) {
    return std::pair{e.picture->source_width, e.picture->source_height};
  }
  if (e.picture && e.picture->width > 0 && e.picture->height > 0) {
    return std::pair{e.picture->width, e.picture->height};
  }
  if (e.image && e.image->width() > 0 && e.image->height() > 0) {
    return std::pair{e.image->width(), e.image->height()};
  }
  return std::nullopt;
}

void RenderDetailBody(const desktopkit::Kit& kit, gui::Ui& ui, ViewState& v, const Entry& e,
                      const DetailBodyProps& props, const DetailBodySlots& slots) {
  const BodyMetrics& m = props.in_drawer ? kDrawerMetrics : kPaneMetrics;
  std::shared_ptr<const gui::Image> icon = slots.source_icon ? slots.source_icon(e) : nullptr;
  if (props.in_drawer) {
    DrawerDetailHeader(kit, ui, v, e, props.source_name, icon, props.position, props.total);
  } else {
    PaneDetailHeader(kit, ui, v, e, props.source_name, icon);
  }
  MainPreview(kit, ui, v, e, props, slots, m);
  if (!e.qr_preview.empty() && slots.qr_preview) slots.qr_preview(e, props);
  Facts(kit, ui, v, e, props);
  if (!props.in_drawer && DetailFrameKind(v, e) == kFrameImage) ImageFacts(kit, ui, v, e);
  if (!props.in_drawer) {
    tagging::DetailTags(kit, ui, v, e, "detail-tags");
  } else if (props.live) {
    tagging::DetailTags(kit, ui, v, e, "drawer-tags");
  }
  if (slots.delivery) {
    ui.Column(props.in_drawer ? "delivery" : "detail-delivery").Shrink(0).Children([&] {
      slots.delivery(e, props.in_drawer);
    });
  }
}

}  // namespace zuvi::desktopui::history
