#include <algorithm>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/card_common.h"
#include "app/desktop/internal/desktopui/widgets/previews/file_texts.h"
#include "gui/painter.h"

namespace zuvi::desktopui::previews {
namespace {

namespace bp = builtinpreview;

struct Spec {
  const char* key;
  const char* label;
  std::string value;
  float weight;
};

void Pill(const CardContext& c, gui::Key key, std::string_view text, gui::Color bg, gui::Color fg) {
  c.ui.Box(gui::Key(key)).Padding(2, 6).Radius(4.5f).Shrink(0).Background(bg).Children([&] {
    c.ui.Text(text).FontSize(10).FontWeight(600).TextColor(fg).SingleLine();
  });
}

void SpecCell(const CardContext& c, const Spec& s, float weight, bool divided) {
  gui::Ui& ui = c.ui;
  ui.Row(s.key).Grow(weight).Basis(gui::Length::Px(0)).MinWidth(gui::Length::Px(0)).Children([&] {
    ui.Column().Grow(1).MinWidth(gui::Length::Px(0)).Padding(9, 12).Gap(2).Children([&] {
      ui.Text(Tr(c.v, s.label), "k")
          .FontSize(10.5f)
          .TextColor(c.kit.Color("text-tertiary"))
          .SingleLine();
      ui.Text(s.value, "v")
          .FontSize(12)
          .FontWeight(600)
          .TextColor(c.kit.Color("text-primary"))
          .SingleLine();
    });
    // The divider at the cell's right edge.
    if (divided)
      ui.Box().Width(gui::Length::Px(1)).AlignSelf(gui::Align::kStretch).Background(c.p.border);
  });
}

}  // namespace

void RenderVideoPreview(const CardContext& c, bool in_drawer, const Entry& e,
                        const bp::VideoPreview& p) {
  gui::Ui& ui = c.ui;
  ViewState& v = c.v;
  auto [purple_fill, purple_ink] = desktopkit::TagTint(c.kit, "purple");
  auto [blue_fill, blue_ink] = desktopkit::TagTint(c.kit, "blue");
  gui::Color neutral_bg = c.kit.Color("background-tertiary-default");
  gui::Color neutral_fg = c.kit.Color("text-secondary");
  bool portrait = VideoPortrait(p);
  std::string duration = p.FormatDuration();
  std::string tier = p.ResolutionTier();
  std::string audio = VideoAudioText(v, p);
  std::vector<std::string> files = NonEmptyTrimmedLines(e.text);

  CardFrame(c, "video-preview", [&] {
    ui.Row("hero").Padding(14, 15).Gap(13).AlignItems(gui::Align::kCenter).Children([&] {
      ui.Column("aspect-frame")
          .Size(gui::Length::Px(64), gui::Length::Px(48))
          .Radius(9)
          .Center()
          .Gap(2)
          .Shrink(0)
          .AccessibilityHidden(true)
          .Background(c.p.inset)
          .Border(1, c.p.border)
          .Children([&] {
            ui.Box("silhouette")
                .Size(gui::Length::Px(portrait ? 19 : 40), gui::Length::Px(portrait ? 30 : 24))
                .Radius(4)
                .Center()
                .Background(purple_fill)
                .Border(1.2f, purple_ink)
                .Children([&] {
                  ui.Box("play")
                      .Size(gui::Length::Px(10), gui::Length::Px(10))
                      .Shrink(0)
                      .Paint([ink = purple_ink](gui::Painter& painter, gui::Size) {
                        painter.MoveTo(2.5f, 1.5f).LineTo(8.5f, 5).LineTo(2.5f, 8.5f).Close();
                        painter.Fill(ink);
                      });
                });
            ui.Text(p.AspectLabel(), "ratio")
                .FontSize(8.5f)
                .FontWeight(700)
                .FontFamily("monospace")
                .TextColor(c.kit.Color("text-tertiary"))
                .SingleLine();
          });
      ui.Column("main").Grow(1).MinWidth(gui::Length::Px(0)).Gap(5).Children([&] {
        ui.Row("title-row").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
          ui.NextKey("name");
          c.kit
              .Text(ui, p.Filename.empty() ? EntryTitle(v, e) : p.Filename,
                    desktopkit::TextStyle{
                        .Kind = desktopkit::TextBody2, .Strong = true, .SingleLine = true})
              .Grow(1)
              .MinWidth(gui::Length::Px(0));
          if (duration.empty()) return;
          ui.Box("dur-box")
              .Padding(3, 8)
              .Radius(7)
              .Shrink(0)
              .Background(c.p.inset)
              .Border(1, c.p.border)
              .Children([&] {
                ui.Text(duration, "dur")
                    .FontSize(13.5f)
                    .FontWeight(700)
                    .FontFamily("monospace")
                    .TextColor(c.kit.Color("text-primary"))
                    .SingleLine();
              });
        });
        ui.Row("pills").Gap(5).AlignItems(gui::Align::kCenter).Children([&] {
          Pill(c, "cont", p.Container, purple_fill, purple_ink);
          if (!tier.empty()) {
            Pill(c, "res", p.FPS > 0 ? tier + " · " + std::to_string(p.FPS) + "fps" : tier,
                 neutral_bg, neutral_fg);
          }
          if (portrait) Pill(c, "portrait", Tr(v, "竖屏"), blue_fill, blue_ink);
          if (p.HasAudio.has_value() && !*p.HasAudio) {
            Pill(c, "muted", Tr(v, "无音轨"), neutral_bg, neutral_fg);
          }
          if (p.FileCount >= 2) {
            Pill(c, "multi", TrCount(v, "%d 个文件", p.FileCount), neutral_bg, neutral_fg);
          }
        });
      });
    });
    if (files.size() > 1) {
      Hairline(c);
      ui.Column("files").Background(c.p.strip).AlignItems(gui::Align::kStretch).Children([&] {
        size_t n = std::min(files.size(), kVideoFilesShown);
        for (size_t i = 0; i < n; ++i) {
          if (i > 0) Hairline(c);
          std::string key = std::to_string(i);
          std::string container = bp::VideoContainerFromName(files[i]);
          ui.Row(gui::Key(key)).Padding(7, 14).Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
            if (!container.empty()) {
              ui.Box("ext").Padding(1, 5).Radius(4).Shrink(0).Background(purple_fill).Children([&] {
                ui.Text(container)
                    .FontSize(9.5f)
                    .FontWeight(700)
                    .FontFamily("monospace")
                    .TextColor(purple_ink)
                    .SingleLine();
              });
            } else {
              c.kit.Icon(ui, "file", 13, "ico").TextColor(c.kit.Color("text-tertiary")).Shrink(0);
            }
            ui.NextKey("fn");
            c.kit
                .Text(ui, files[i],
                      desktopkit::TextStyle{.Kind = desktopkit::TextCaption, .SingleLine = true})
                .Grow(1)
                .MinWidth(gui::Length::Px(0));
          });
        }
      });
    }
    std::string bitrate = p.FormatBitrate();
    Spec specs[] = {
        {"dim", "分辨率 / 帧率", VideoDimensionsText(p), 1.75f},
        {"vcodec", "视频编码", p.VideoCodec.empty() ? std::string(kNoValue) : p.VideoCodec, 1.0f},
        {"acodec", "音频轨道", audio.empty() ? std::string(kNoValue) : audio, 1.0f},
        {"bitrate", "码率", bitrate.empty() ? std::string(kNoValue) : bitrate, 1.15f},
    };
    Hairline(c);
    if (!in_drawer) {
      ui.Row("specs").Background(c.p.strip).AlignItems(gui::Align::kStretch).Children([&] {
        for (size_t i = 0; i < std::size(specs); ++i) {
          SpecCell(c, specs[i], specs[i].weight, i + 1 < std::size(specs));
        }
      });
    } else {
      ui.Column("specs").Background(c.p.strip).AlignItems(gui::Align::kStretch).Children([&] {
        ui.Row("r0").AlignItems(gui::Align::kStretch).Children([&] {
          SpecCell(c, specs[0], 1, true);
          SpecCell(c, specs[1], 1, false);
        });
        Hairline(c);
        ui.Row("r1").AlignItems(gui::Align::kStretch).Children([&] {
          SpecCell(c, specs[2], 1, true);
          SpecCell(c, specs[3], 1, false);
        });
      });
    }
    Hairline(c);
    ui.Row("footer")
        .Padding(gui::Insets{8, 12, 8, 14})
        .Gap(8)
        .AlignItems(gui::Align::kCenter)
        .Background(c.p.strip)
        .Children([&] {
          ui.Box().Grow(1);
          if (CardButton(c, "copy-meta", Tr(v, "复制视频信息"), desktopkit::ButtonQuiet, "copy")) {
            CopyPreviewText(ui, v, c.hooks, VideoPreviewCopySummary(v, e, p),
                            Tr(v, "已复制视频信息"));
          }
        });
  });
}

}  // namespace zuvi::desktopui::previews
