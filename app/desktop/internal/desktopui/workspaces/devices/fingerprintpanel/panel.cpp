#include "app/desktop/internal/desktopui/workspaces/devices/fingerprintpanel/panel.h"

#include <bit>
#include <string>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/fingerprintcat/avatar.h"
#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_image.h"
#include "app/desktop/internal/desktopui/widgets/fingerprintcat/cat_labels.h"
#include "app/desktop/internal/desktopui/workspaces/devices/colors.h"
#include "app/desktop/internal/desktopui/workspaces/devices/pages.h"
#include "app/desktop/internal/desktopui/workspaces/devices/selection.h"
#include "app/desktop/internal/desktopui/workspaces/devices/surfaces.h"
#include "gui/image.h"

namespace zuvi::desktopui::fingerprintpanel {
namespace {

using devices::DetailContext;
using devices::PlainText;
using devices::TypeText;
using identity::CatFeatures;

constexpr std::string_view kCopiedToastID = "device-fingerprint-copied";

// Tabs, capsules, rows and groups are keyed by their number.
gui::Key NumberKey(int n) {
  static constexpr std::string_view kKeys[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
  return kKeys[n];
}

std::optional<CatFeatures> FeaturesOf(std::string_view fingerprint) {
  base::Result<CatFeatures> f = identity::CatFeaturesFromFingerprint(fingerprint);
  if (!f.has_value()) return std::nullopt;
  return *f;
}

void PlainFingerprint(const DetailContext& c, std::string_view fingerprint) {
  if (fingerprint.empty()) return;
  c.kit.Text(c.ui, fingerprint, {.Kind = desktopkit::TextBody, .Mono = true});
}

std::string_view StageHint(int stage_mode) {
  switch (stage_mode) {
    case 0:
      return "和对方屏幕上的猫一样吗？";
    case 1:
      return "在对方设备上核对同一只猫";
    default:
      // clang-format off
      return "悬停上方特征标签可在小猫身上高亮对应部位；完整 128 位核验请切换「核对猫码」或「完整指纹」。";
      // clang-format on
  }
}

struct Trait {
  std::string_view part, value;
};

void QRTab(const DetailContext& c, std::string_view fingerprint, FingerprintPanelState& state,
           const CatFeatures& f) {
  if (!state.qr) {
    if (auto img = fingerprintcat::FingerprintQRImage(fingerprint, f)) {
      state.qr = fingerprintcat::ToBitmap(*img);
    }
  }
  c.ui.Row("verification-code").Wrap().Gap(20).AlignItems(gui::Align::kCenter).Children([&] {
    gui::El frame = c.ui.Box("qr-frame");
    frame.Padding(10).Radius(14).Shrink(0).Background(gui::Color{255, 255, 255, 255});
    if (!c.kit.Dark) frame.Shadow(gui::Shadow{0, 2, 10, 0, gui::Color{0, 0, 0, 15}});
    frame.Children([&] {
      if (state.qr) {
        c.ui.Image(state.qr, "qr")
            .Size(128, 128)
            .Pixelated()
            .Role(gui::Role::kImage)
            .AccessibleName(Tr(c.v, "指纹核验二维码"));
      } else {
        c.ui.Box("qr").Size(128, 128);
      }
    });
    c.ui.Column("instructions").Grow(1).Basis(0).MinWidth(180).Gap(8).Children([&] {
      PlainText(c.ui, Tr(c.v, "使用另一台设备扫描此核对猫码"), "title", 14, 650,
                c.kit.Color("text-primary"))
          .SingleLine(false);
      TypeText(c.ui, Tr(c.v, "用另一台设备扫描猫码以核对完整指纹。"), "desc", "caption-1-regular",
               c.kit.Color("text-secondary"));
      gui::El acts = c.ui.Row("acts");
      acts.Wrap().Gap(8).Padding(gui::Insets{2, 0, 0, 0}).AlignItems(gui::Align::kCenter);
      acts.Children([&] {
        FingerprintCopyButton(c, fingerprint);
        gui::El back =
            c.kit.DressButton(c.ui, c.ui.Button("back-cat"), Tr(c.v, "返回像素猫"),
                              {.Variant = desktopkit::ButtonQuiet, .Size = desktopkit::SizeSmall});
        if (back.Clicked()) state.tab = 0;
      });
    });
  });
}

void HexTab(const DetailContext& c, std::string_view fingerprint, FingerprintPanelState& state) {
  c.ui.Row("hex-tools").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
    TypeText(c.ui, TrFormat(c.v, "已核对 %d/8 组", std::to_string(std::popcount(state.checked))),
             "count", "caption-1-regular", c.kit.Color("text-secondary"))
        .Grow(1);
    FingerprintCopyButton(c, fingerprint);
  });
  FingerprintGrid(c, fingerprint, state.checked);
}

}  // namespace

StageSize StageSizeOf(int stage_mode) {
  if (stage_mode == 0) return {108, 80};
  return {118, 88};
}

void FingerprintVisualPanel(const DetailContext& c, std::string_view panel_key,
                            std::string_view fingerprint, int stage_mode) {
  if (!FeaturesOf(fingerprint)) {
    PlainFingerprint(c, fingerprint);
    return;
  }
  const std::string key = std::string(panel_key) + ":" + std::string(fingerprint);
  gui::El col = c.ui.Column(gui::Key::Item(key));
  col.Gap(10);
  FingerprintPanelState& state = col.State<FingerprintPanelState>("verification");
  col.Children([&] {
    FingerprintModeSwitcher(c, state).AlignSelf(gui::Align::kEnd);
    FingerprintVisualBody(c, fingerprint, stage_mode, state);
  });
}

void FingerprintSectionCard(const DetailContext& c, std::string_view card_key,
                            std::string_view title, int stage_mode, std::string_view subtitle,
                            std::string_view fingerprint) {
  gui::El card = devices::SectionCard(c.kit, c.ui, card_key);
  FingerprintPanelState& state = card.State<FingerprintPanelState>(
      "fp-card:" + std::string(card_key) + ":" + std::string(fingerprint));
  const bool cat = FeaturesOf(fingerprint).has_value();
  card.Children([&] {
    c.ui.Box("head").Children([&] {
      devices::SectionHeader(c.kit, c.ui, title, subtitle, [&] {
        if (cat) {
          FingerprintModeSwitcher(c, state);
        }
      });
    });
    FingerprintVisualBody(c, fingerprint, stage_mode, state);
  });
}

gui::El FingerprintModeSwitcher(const DetailContext& c, FingerprintPanelState& state) {
  static constexpr std::string_view kTabs[] = {"像素猫", "核对猫码", "完整指纹"};
  gui::El row = c.ui.Row("fingerprint-modes");
  row.Wrap().Gap(2).Padding(3).Radius(9).Shrink(0);
  row.Background(c.kit.Color("background-tertiary-default"));
  row.Children([&] {
    for (int i = 0; i < 3; ++i) {
      const std::string label = Tr(c.v, kTabs[i]);
      const bool selected = state.tab == i;
      gui::El b = c.ui.Button(NumberKey(i));
      b.Height(26).Padding(0, 10).Radius(7).Center().Shrink(0);
      b.AccessibleName(label).Selected(selected);
      b.FocusRing(gui::FocusRing{.color = c.kit.Color("border-focus-ring"), .offset = 1});
      gui::Color ink = c.kit.Color("text-secondary");
      if (selected) {
        b.Background(c.kit.CardSurface());
        if (!c.kit.Dark) b.Shadow(gui::Shadow{0, 1, 2, 0, gui::Color{0, 0, 0, 20}});
        ink = c.kit.Color("text-primary");
      } else if (b.Hovered()) {
        ink = c.kit.Color("text-primary");
      }
      b.Children([&] {
        TypeText(c.ui, label, "label", selected ? "caption-1-medium" : "caption-1-regular", ink)
            .SingleLine();
      });
      if (b.Clicked()) state.tab = i;
    }
  });
  return row;
}

void FingerprintVisualBody(const DetailContext& c, std::string_view fingerprint, int stage_mode,
                           FingerprintPanelState& state) {
  std::optional<CatFeatures> f = FeaturesOf(fingerprint);
  if (!f) {
    PlainFingerprint(c, fingerprint);
    return;
  }
  gui::El card = c.ui.Column("body");
  card.Padding(16, 18).Radius(12).Gap(12);
  card.Background(c.kit.SubtleCardSurface()).Border(1, devices::DeviceCardBorder(c.kit));
  card.Children([&] {
    switch (state.tab) {
      case 0:
        FingerprintCatStage(c, stage_mode, state, *f);
        break;
      case 1:
        QRTab(c, fingerprint, state, *f);
        break;
      case 2:
        HexTab(c, fingerprint, state);
        break;
      default:
        break;
    }
  });
}

void FingerprintCatStage(const DetailContext& c, int stage_mode, FingerprintPanelState& state,
                         const CatFeatures& f) {
  const StageSize size = StageSizeOf(stage_mode);
  const Trait traits[] = {
      {"耳朵", fingerprintcat::CatEarLabel(f.ears)},
      {"眼睛", fingerprintcat::CatEyeLabel(f.eyes)},
      {"嘴巴", fingerprintcat::CatMouthLabel(f.mouth)},
      {"尾巴", fingerprintcat::CatTailLabel(f.tail)},
      {"配饰", fingerprintcat::CatAccessoryLabel(f.accessory)},
  };
  const devices::SurfaceColors accent = devices::DeviceAccentSurface(c.kit);
  c.ui.Row("cat-view").Wrap().Gap(20).AlignItems(gui::Align::kCenter).Children([&] {
    gui::El stage = c.ui.Box("cat-stage");
    stage.Size(size.stage, size.stage).Radius(size.stage / 2).Shrink(0).Center();
    stage.Background(gui::Color::Rgb(c.kit.Dark ? 0x34281B : 0xFFF3E2));
    stage.Border(1, fingerprintcat::DeviceCatTileSurface(c.kit.Dark).border);
    int hovered = -1;
    c.ui.Column("traits").Grow(1).Basis(0).MinWidth(180).Gap(10).Children([&] {
      c.ui.Row("coat-row").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
        PlainText(c.ui, Tr(c.v, fingerprintcat::CatCoatLabel(f.coat)), "coat", 15, 650,
                  c.kit.Color("text-primary"));
        devices::InlineBadge(c.kit, c.ui, Tr(c.v, "6 项指纹特征"), 2, "feat-count");
      });
      c.ui.Row("capsules").Wrap().Gap(6).Children([&] {
        for (int i = 0; i < 5; ++i) {
          const std::string part = Tr(c.v, traits[i].part);
          const std::string value = Tr(c.v, traits[i].value);
          const bool selected = state.feature == i;
          gui::El b = c.ui.Button(NumberKey(i));
          b.Height(28).Padding(0, 10).Radius(8).Gap(5).Center().Shrink(0);
          b.AccessibleName(part + " · " + value).Selected(selected);
          b.FocusRing(gui::FocusRing{.color = c.kit.Color("border-focus-ring"), .offset = 1});
          const bool hover = b.Hovered();
          if (hover) hovered = i;
          const bool active = selected || hover;
          gui::Color part_ink = c.kit.Color(active ? "accent-500" : "text-secondary");
          gui::Color value_ink = c.kit.Color(active ? "accent-500" : "text-primary");
          b.Background(active ? accent.fill : c.kit.CardSurface());
          b.Border(1, active ? c.kit.Color("accent-500") : devices::DeviceCardBorder(c.kit));
          b.Children([&] {
            PlainText(c.ui, part, "k", 12, 500, part_ink);
            PlainText(c.ui, value, "v", 12, 600, value_ink);
          });
          if (b.Clicked()) state.feature = selected ? -1 : i;
        }
      });
      TypeText(c.ui, Tr(c.v, StageHint(stage_mode)), "hint", "caption-1-regular",
               c.kit.Color("text-secondary"));
    });
    // The picture is chosen after the capsules so a hover shows in the same frame.
    const int region = hovered >= 0 ? hovered : state.feature;
    std::shared_ptr<const gui::Image> picture;
    if (region >= 0 && region < fingerprintcat::kCatRegionCount) {
      auto& slot = state.highlighted[region];
      if (!slot) {
        slot =
            fingerprintcat::HighlightedCatBitmap(f, static_cast<fingerprintcat::CatRegion>(region));
      }
      picture = slot;
    } else {
      picture = fingerprintcat::CatBitmap(f);
    }
    stage.Children([&] {
      c.ui.Image(picture, "cat-img")
          .Size(size.cat, size.cat * 20 / 22)
          .Pixelated()
          .Role(gui::Role::kImage)
          .AccessibleName(fingerprintcat::CatAccessibilityLabel(c.v, f));
    });
  });
}

void FingerprintGrid(const DetailContext& c, std::string_view fingerprint, uint8_t& checked) {
  base::Result<std::string> normal = identity::NormalizeFingerprint(fingerprint);
  if (!normal.has_value()) {
    PlainFingerprint(c, fingerprint);
    return;
  }
  const devices::PillColors success = devices::StatusPillColors(c.kit, 1);
  const gui::Color hover_border = devices::DeviceAccentSurface(c.kit).border;
  c.ui.Column("hex-grid").Gap(8).Children([&] {
    for (int row = 0; row < 2; ++row) {
      c.ui.Row(NumberKey(row * 4)).Gap(8).Children([&] {
        for (int g = row * 4; g < row * 4 + 4; ++g) {
          const std::string digits = normal->substr(static_cast<size_t>(g) * 4, 4);
          const bool ticked = (checked >> g) & 1;
          gui::El b = c.ui.Button(NumberKey(g));
          b.Grow(1).Basis(0).MinWidth(0).Height(36).Radius(9).Center();
          b.AccessibleName(digits).Selected(ticked);
          b.FocusRing(gui::FocusRing{.color = c.kit.Color("border-focus-ring"), .offset = 1});
          gui::Color ink = c.kit.Color("text-primary");
          if (ticked) {
            b.Background(success.background).Border(1.5f, success.dot);
            ink = success.text;
          } else {
            b.Background(c.kit.CardSurface());
            b.Border(1.5f, b.Hovered() ? hover_border : devices::DeviceCardBorder(c.kit));
          }
          b.Children([&] {
            TypeText(c.ui, digits, "digits", "body-2-medium", ink).FontFamily("monospace");
            if (ticked) {
              c.ui.Box("check-wrap")
                  .Absolute(gui::Length::Auto(), 4, 6)
                  .AccessibilityHidden()
                  .Children([&] {
                    c.kit.Icon(c.ui, "check", 10, "check").TextColor(ink).AccessibilityHidden();
                  });
            }
          });
          if (b.Clicked()) checked ^= static_cast<uint8_t>(1u << g);
        }
      });
    }
  });
}

void FingerprintCopyButton(const DetailContext& c, std::string_view fingerprint) {
  gui::El b = c.kit.DressButton(
      c.ui, c.ui.Button("copy-fp"), Tr(c.v, "复制指纹"),
      {.Variant = desktopkit::ButtonSecondary, .Size = desktopkit::SizeSmall, .Icon = "copy"});
  if (!b.Clicked()) return;
  devices::CopyDeviceText(c, fingerprint, "已复制设备指纹");
  const std::string& shown = devices::DetailNote(c.v);
  const std::string note = shown.empty() ? std::string() : Tr(c.v, shown);
  if (!note.empty()) c.v.toasts.Success(note, {.ID = std::string(kCopiedToastID)});
}

}  // namespace zuvi::desktopui::fingerprintpanel
