#include "app/desktop/internal/desktopui/workspaces/about/page.h"

#include <string>

#include "app/desktop/internal/desktopkit/menu.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/about/app_icon.h"
#include "app/desktop/internal/desktopui/workspaces/about/links.h"
#include "app/desktop/internal/desktopui/workspaces/about/sponsors_load.h"
#include "app/desktop/internal/desktopui/workspaces/about/sponsors_view.h"
#include "app/desktop/internal/desktopui/workspaces/about/style.h"
#include "app/desktop/internal/desktopui/workspaces/about/updates.h"
#include "app/desktop/internal/desktopui/workspaces/about/version.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "base/text.h"

namespace zuvi::desktopui::about {
namespace {

using desktopkit::TextStyle;
using settings::PageFrame;

// What every card of the frame reads.
struct Frame {
  PageFrame& f;
  UpdateStatus status;
  std::string configured;
  bool owned_elsewhere = false;
  bool busy = false;
  bool busy_shown = false;

  std::string T(std::string_view key) const { return Tr(f.v, key); }
};

struct CardSize {
  float grow, basis, min_width, padding, gap;
};

gui::El Card(PageFrame& f, std::string_view key, const CardSize& size, gui::Color background,
             gui::Color border) {
  gui::El card = f.ui.Column(key);
  card.Grow(size.grow)
      .Basis(gui::Length::Px(size.basis))
      .MinWidth(gui::Length::Px(size.min_width))
      .Radius(14)
      .Background(background)
      .Border(1, border);
  if (size.padding > 0) card.Padding(size.padding);
  if (size.gap > 0) card.Gap(size.gap);
  return card;
}

gui::El PlainCard(PageFrame& f, std::string_view key, const CardSize& size) {
  return Card(f, key, size, f.kit.CardSurface(), f.kit.Color("separator-border"));
}

gui::El BentoRow(PageFrame& f, std::string_view key) {
  gui::El row = f.ui.Row(key);
  row.Wrap().Gap(12).AlignItems(gui::Align::kStretch);
  return row;
}

void TextWithTooltip(PageFrame& f, std::string_view key, const std::string& text,
                     const TextStyle& style) {
  f.ui.NextKey(key);
  desktopkit::WithTooltip(f.kit, f.ui, f.kit.Text(f.ui, text, style), text);
}

struct Badge {
  std::string_view label;
  int tone;
  bool mono;
};

Badge ChannelBadge(std::string_view channel) {
  if (channel == "rc") return {"RC", desktopkit::ToneWarning, false};
  if (channel == "dev") return {"Dev", desktopkit::ToneInfo, true};
  if (channel == "beta") return {"Beta", desktopkit::ToneWarning, false};
  if (channel == "alpha") return {"Alpha", desktopkit::ToneWarning, false};
  return {"Stable", desktopkit::ToneNeutral, false};
}

void HeroCard(Frame& fr, std::string_view channel) {
  PageFrame& f = fr.f;
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  PlainCard(f, "about-hero", {2, 380, 260, 18, 14})
      .Justify(gui::Justify::kSpaceBetween)
      .Children([&] {
        ui.Row("about-header").Gap(14).AlignItems(gui::Align::kCenter).Children([&] {
          ui.Box("icon-wrap")
              .Size(gui::Length::Px(52), gui::Length::Px(52))
              .Radius(12)
              .Clip()
              .Shrink(0)
              .Children([&] {
                if (std::shared_ptr<const gui::Image> icon = AppIcon()) {
                  ui.Image(icon, "app-icon")
                      .Size(gui::Length::Px(52), gui::Length::Px(52))
                      .ImageFit(gui::ImageFit::kContain);
                }
              });
          ui.Column("identity").Grow(1).Gap(4).Children([&] {
            ui.Row("title-row").Wrap().Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
              ui.NextKey("app-name");
              kit.Text(ui, "Zuvi", {.Kind = desktopkit::TextTitle, .Strong = true}).HeadingLevel(2);
              Badge b = ChannelBadge(channel);
              ui.NextKey("channel-badge");
              settings::SettingsPill(ui, kit, b.label, b.tone, false, b.mono);
            });
            ui.NextKey("tagline");
            kit.Text(ui, fr.T("跨设备剪贴板同步"),
                     {.Kind = desktopkit::TextBody2, .Tone = desktopkit::TextSecondary});
          });
        });
        ui.Row("version-row")
            .Wrap()
            .Gap(8)
            .AlignItems(gui::Align::kCenter)
            .Justify(gui::Justify::kSpaceBetween)
            .Children([&] {
              const std::string display = DisplayVersionOf(f.v);
              ui.NextKey("version");
              kit.Text(ui, settings::Fill(fr.T("版本 %s"), {display}),
                       {.Kind = desktopkit::TextCaption,
                        .Tone = desktopkit::TextTertiary,
                        .Mono = true});
              ui.NextKey("copy-version");
              gui::El copy = kit.Button(ui, fr.T("复制版本"),
                                        {.Variant = desktopkit::ButtonQuiet,
                                         .Size = desktopkit::SizeSmall,
                                         .Icon = "copy"});
              if (copy.Clicked()) {
                CopyAboutText(f.v, ui, AboutDiagnosticVersion(display, ThisBuild()));
                ToastSuccess(f.v, fr.T("已复制版本信息"), {.ID = "about-copy-version"});
              }
            });
      });
}

struct RadarLook {
  gui::Color card, border, badge, icon_color;
  std::string_view icon;
  std::string title, sub;
  desktopkit::ButtonVariant button;
};

RadarLook RadarLookOf(const Frame& fr) {
  const desktopkit::Kit& kit = fr.f.kit;
  std::string_view available = base::TrimSpace(fr.status.AvailableVersion);
  if (!available.empty()) {
    return {AlphaScaled(kit.Color("status-blue-background"), 0.28),
            AlphaScaled(kit.Color("status-blue-text"), 0.32),
            kit.Color("status-blue-background"),
            kit.Color("status-blue-text"),
            "update",
            settings::Fill(fr.T("发现新版本 %s"), {available}),
            fr.T("点击下方按钮查看并更新"),
            desktopkit::ButtonPrimary};
  }
  if (fr.owned_elsewhere) {
    return {kit.CardSurface(),
            kit.Color("separator-border"),
            kit.Color("background-tertiary-default"),
            kit.Color("text-secondary"),
            "package",
            OwnerDisplayName(fr.status.Owner, [&](std::string_view k) { return fr.T(k); }),
            fr.T("由包管理器托管更新"),
            desktopkit::ButtonSecondary};
  }
  if (!fr.status.AutoCheckUpdate) {
    // Without the automatic checks nothing has looked for a newer version.
    return {kit.CardSurface(),
            kit.Color("separator-border"),
            kit.Color("background-tertiary-default"),
            kit.Color("text-secondary"),
            "update",
            fr.T("自动检查已关闭"),
            fr.T("点击下方按钮检查是否有新版本"),
            desktopkit::ButtonSecondary};
  }
  return {kit.CardSurface(),
          kit.Color("separator-border"),
          kit.Color("status-lime-background"),
          kit.Color("status-lime-text"),
          "check",
          fr.T("已是最新"),
          fr.T("当前版本可正常接收更新"),
          desktopkit::ButtonSecondary};
}

void RadarCard(Frame& fr) {
  PageFrame& f = fr.f;
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  const RadarLook look = RadarLookOf(fr);
  const bool checking = about::State(f.v).updateChecking;
  Card(f, "about-radar", {1, 200, 180, 16, 12}, look.card, look.border)
      .Justify(gui::Justify::kSpaceBetween)
      .Children([&] {
        ui.Row("radar-status").Gap(10).AlignItems(gui::Align::kCenter).Children([&] {
          ui.Box("pulse")
              .Size(gui::Length::Px(32), gui::Length::Px(32))
              .Radius(9)
              .Background(look.badge)
              .Shrink(0)
              .AccessibilityHidden(true)
              .Center()
              .Children([&] { kit.Icon(ui, look.icon, 16, "ic").TextColor(look.icon_color); });
          ui.Column("meta").Grow(1).Gap(2).Children([&] {
            // Both wrapped: a translation may be longer than the card is wide.
            TextWithTooltip(f, "title", look.title,
                            {.Kind = desktopkit::TextBody2, .Strong = true});
            TextWithTooltip(f, "sub", look.sub,
                            {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
          });
        });
        ui.NextKey("check-update");
        gui::El b = kit.Button(ui, fr.T("检查更新"),
                               {.Variant = look.button,
                                .Size = desktopkit::SizeSmall,
                                .Icon = "update",
                                .Disabled = fr.busy_shown || checking,
                                .Busy = checking});
        b.AlignSelf(gui::Align::kStretch);
        if (b.Clicked() && !fr.busy && !checking) {
          TriggerAboutUpdateCheck(f.v, fr.status, fr.owned_elsewhere);
        }
      });
}

void PrefsCard(Frame& fr) {
  PageFrame& f = fr.f;
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  const bool switches_off =
      fr.busy_shown || !fr.status.Supported || !about::State(f.v).updateSetPrefs;
  const bool auto_check = fr.status.AutoCheckUpdate;
  gui::El card = PlainCard(f, "updates", {7, 360, 260, 0, 0});
  card.Clip().AccessibleName(fr.T("更新"));
  card.Children([&] {
    auto divider = [&](std::string_view key) {
      ui.Box(key)
          .Height(gui::Length::Px(1))
          .Background(kit.Color("separator-border"))
          .AccessibilityHidden(true);
    };
    if (fr.owned_elsewhere) {
      ui.NextKey("external-owner");
      settings::SettingsNoteRow(
          ui, kit,
          settings::Fill(
              fr.T("此安装由 %s 管理更新，应用内自动更新已关闭。"),
              {OwnerDisplayName(fr.status.Owner, [&](std::string_view k) { return fr.T(k); })}));
      divider("div-0");
    }
    const std::string check_title = fr.T("自动检查更新");
    settings::KeyedRow(kit, ui, "auto-check", check_title, fr.T("应用启动时自动检查是否有新版本"),
                       false, nullptr, [&] {
                         bool on = auto_check;
                         gui::El sw =
                             kit.Base().Switch(ui, &on,
                                               vadorir::SwitchSpec{.Label = check_title,
                                                                   .LabelHidden = true,
                                                                   .Disabled = switches_off});
                         if (sw.Changed() && on != auto_check && !switches_off) {
                           SetAutoCheckUpdate(f.v, on);
                         }
                       });
    divider("div-1");
    const std::string download_title = fr.T("后台下载更新");
    const bool download_shown = auto_check && fr.status.AutoDownloadUpdate;
    settings::KeyedRow(kit, ui, "auto-download", download_title,
                       auto_check ? fr.T("检测到新版本时静默下载安装包，点击安装时无需等待。")
                                  : fr.T("请先开启「自动检查更新」"),
                       !auto_check, nullptr, [&] {
                         bool on = download_shown;
                         const bool disabled = switches_off || !auto_check;
                         gui::El sw = kit.Base().Switch(ui, &on,
                                                        vadorir::SwitchSpec{.Label = download_title,
                                                                            .LabelHidden = true,
                                                                            .Disabled = disabled});
                         if (sw.Changed() && on != download_shown && !disabled)
                           SetAutoDownloadUpdate(f.v, on);
                       });
    divider("div-2");
    settings::KeyedRow(kit, ui, "update-channel", fr.T("更新渠道"), fr.T("选择接收更新的发布渠道"),
                       false, nullptr, [&] {
                         std::string value = fr.configured;
                         auto [control, changed] = kit.SegmentedControl(
                             ui, {.Items = {{.Value = "stable", .Label = fr.T("稳定版")},
                                            {.Value = "alpha", .Label = fr.T("内测版")}},
                                  .Value = &value,
                                  .Label = fr.T("更新渠道")});
                         if (changed) ChooseUpdateChannel(f.v, value);
                       });
  });
}

void ResourceTile(PageFrame& f, std::string_view key, std::string_view icon,
                  const std::string& title, bool accent, const std::string& subtitle,
                  std::string_view url) {
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  gui::El tile = ui.Button(key);
  const bool hovered = tile.Hovered();
  gui::Color bg, border;
  if (accent) {
    double k = hovered ? (f.dark ? 0.22 : 0.32) : (f.dark ? 0.14 : 0.20);
    bg = AlphaScaled(kit.Color("status-yellow-background"), k);
    border = AlphaScaled(kit.Color("status-yellow-text"), 0.30);
  } else {
    bg = hovered ? kit.Color("background-tertiary-default") : kit.DrawerInnerSurface();
    border = kit.Color("border-button-default");
  }
  const gui::Color title_color =
      accent ? kit.Color("status-yellow-text") : kit.Color("text-primary");
  tile.AccessibleName(title)
      .Grow(1)
      .Basis(gui::Length::Px(0))
      .MinWidth(gui::Length::Px(0))
      .MinHeight(gui::Length::Px(74))
      .Padding(10, 12)
      .Radius(10)
      .Clip()
      .Background(bg)
      .Border(1, border)
      .Children([&] {
        ui.Column("body").Grow(1).Gap(8).Justify(gui::Justify::kSpaceBetween).Children([&] {
          kit.Icon(ui, icon, 15, "ic")
              .TextColor(accent ? kit.Color("status-yellow-text") : kit.Color("text-secondary"));
          ui.Column("txt").Gap(2).Children([&] {
            ui.NextKey("t");
            desktopkit::WithTooltip(
                kit, ui,
                kit.Text(ui, title, {.Kind = desktopkit::TextBody2, .Strong = true})
                    .TextColor(title_color),
                title);
            // Both wrapped: a tile is a quarter of the card, narrower than many translations.
            TextWithTooltip(f, "s", subtitle,
                            {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
          });
        });
      });
  if (tile.Clicked()) OpenLink(f.v, url);
}

void ResourcesCard(Frame& fr) {
  PageFrame& f = fr.f;
  gui::Ui& ui = f.ui;
  gui::El card = PlainCard(f, "resources", {5, 240, 220, 12, 8});
  card.AccessibleName(fr.T("项目与资源"));
  card.Children([&] {
    ui.Row("row-1").Grow(1).Gap(8).AlignItems(gui::Align::kStretch).Children([&] {
      ResourceTile(f, "github", "code", "GitHub", false, fr.T("源码与 Star"), kRepositoryURL);
      ResourceTile(f, "website", "globe", fr.T("官方网站"), false, fr.T("文档与下载"), kWebsiteURL);
    });
    ui.Row("row-2").Grow(1).Gap(8).AlignItems(gui::Align::kStretch).Children([&] {
      ResourceTile(f, "maintainers", "info", fr.T("关于与维护者"), false, fr.T("项目背景"),
                   kBackgroundURL);
      ResourceTile(f, "support", "send", fr.T("赞助支持"), true, fr.T("爱发电"), kSponsorshipURL);
    });
  });
}

void Footer(Frame& fr) {
  PageFrame& f = fr.f;
  gui::Ui& ui = f.ui;
  const desktopkit::Kit& kit = f.kit;
  ui.Row("about-footer")
      .Wrap()
      .Gap(6, 16)
      .AlignItems(gui::Align::kCenter)
      .Justify(gui::Justify::kSpaceBetween)
      .Children([&] {
        ui.Row("links").Wrap().Gap(4, 16).Children([&] {
          for (auto [key, label] : {std::pair{"privacy", "隐私政策"}, {"terms", "使用条款"}}) {
            ui.NextKey(key);
            gui::El b =
                kit.Button(ui, fr.T(label),
                           {.Variant = desktopkit::ButtonLink, .Size = desktopkit::SizeSmall});
            if (b.Clicked()) OpenLink(f.v, kRepositoryURL);
          }
        });
        ui.NextKey("notice");
        kit.Text(ui, fr.T("Zuvi 是开源软件，按原样提供，不附带任何担保。"),
                 {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextTertiary});
      });
}

}  // namespace

void AboutContent(PageFrame& f) {
  EnsureSponsorsLoaded(f.v);
  Frame fr{.f = f,
           .status = ReadUpdateStatus(about::State(f.v)),
           .configured = ConfiguredChannelOf(f.v)};
  fr.owned_elsewhere = OwnedElsewhere(fr.status.Owner);
  fr.busy = f.v.live && f.v.live->busy;
  fr.busy_shown = f.v.live && ShowBusy(*f.v.live);
  const std::string channel = ParseAboutChannel(
      AboutVersionParts(about::State(f.v).version, about::State(f.v).buildNumber).version,
      fr.configured);
  gui::Ui& ui = f.ui;
  ui.Column("about").Gap(12).Children([&] {
    BentoRow(f, "about-bento-top").Children([&] {
      HeroCard(fr, channel);
      RadarCard(fr);
    });
    BentoRow(f, "about-bento-mid").Children([&] {
      PrefsCard(fr);
      ResourcesCard(fr);
    });
    AboutSponsorsSection(f, "sponsors");
    Footer(fr);
  });
}

settings::PageHook AboutPageHook() {
  return settings::PageHook{.draw = [](PageFrame& f) { AboutContent(f); }};
}

}  // namespace zuvi::desktopui::about
