#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/page.h"

#include <string>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/usage_metrics.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"

namespace zuvi::desktopui::cloudsettings {
namespace {

using desktopkit::ButtonDanger;
using desktopkit::ButtonPrimary;
using desktopkit::ButtonQuiet;
using desktopkit::ButtonSecondary;
using desktopkit::SizeSmall;
using settings::KeyedGroup;
using settings::KeyedRow;
using settings::PageFrame;
using settings::SettingsPill;

constexpr float kDimmed = 0.62f;
// Long texts kept whole: they are the translation table's keys.
// clang-format off
constexpr std::string_view kOfficialFooter = "所有登录同一账号的设备共享月度额度，按月（UTC）自动重置；用量统计可能存在短暂结算延迟；设备在线时优先 P2P 直连，不消耗额度。";
constexpr std::string_view kExhaustedMessage = "本月混合中转额度已用完。设备在线时仍优先 P2P 直连同步，不受影响；您也可切换自建中转。";
constexpr std::string_view kWarnMessage = "本月额度即将用完（已用 %s）。设备在线时优先 P2P 直连，不消耗中转额度。";
// clang-format on

struct Page {
  PageFrame& f;
  const StatePtr& s;
  int64_t now = 0;
  bool looks_busy = false;  // the account's or the live model's busy indicator shows
  bool guarded = false;     // clicks on action buttons are ignored

  std::string T(std::string_view key) const { return Tr(f.v, key); }
  bool HasQuota() const { return s->usage_loaded && s->usage.quota_bytes > 0; }
};

gui::Color LevelColor(const Page& p, const std::string& level, bool bar) {
  if (level == "err") return p.f.kit.Color("text-error-primary");
  if (level == "warn") return p.f.kit.Color("status-yellow-text");
  return p.f.kit.Color(bar ? "accent-500" : "text-primary");
}

void OpenSync(ViewState& v) {
  v.commands.Run<cmd::ShowSettingsSection>(v, std::string_view("sync"));
}

void AccountGroup(Page& p) {
  CloudAccountState& s = *p.s;
  EnsureSessionLoaded(s, p.f.v);
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  bool show_busy = ShowBusy(s, p.now);
  std::string label = s.session.user.DisplayLabel();
  KeyedGroup(
      kit, ui, "cloud-account", p.T("账号"),
      [&] {
        ui.NextKey("cloud-pill");
        if (show_busy) {
          SettingsPill(ui, kit, p.T(s.busy_label), desktopkit::ToneWarning, true);
        } else if (s.signed_in) {
          SettingsPill(ui, kit, p.T("已登录"), desktopkit::ToneSuccess, true);
        } else if (s.reauth_required) {
          SettingsPill(ui, kit, p.T("需重新登录"), desktopkit::ToneWarning, true);
        } else {
          SettingsPill(ui, kit, p.T("未登录"), desktopkit::ToneNeutral, false);
        }
      },
      "",
      [&] {
        if (s.signed_in) {
          RelayUsageSummary m = RelayUsageMetrics(p.f.v, s, p.now);
          KeyedRow(
              kit, ui, "cloud-user", label, p.T("已连接，可使用云服务功能。"), false,
              [&] {
                if (s.usage_loaded && !m.tier_label.empty()) {
                  ui.NextKey("cloud-tier-pill");
                  SettingsPill(ui, kit, m.tier_label, desktopkit::ToneInfo, false);
                }
              },
              [&] {
                ui.NextKey("cloud-logout");
                gui::El b = kit.Button(
                    ui, p.T("退出登录"),
                    {.Variant = ButtonDanger, .Size = SizeSmall, .Disabled = p.looks_busy});
                if (b.Clicked() && !p.guarded) StartLogout(p.s, p.f.v, p.f.cfg);
              });
        } else if (s.reauth_required) {
          KeyedRow(kit, ui, "cloud-reauth", label, p.T("登录已失效，请重新登录以恢复官方服务。"),
                   false, nullptr, [&] {
                     ui.NextKey("cloud-reauth-btn");
                     gui::El b = kit.Button(
                         ui, p.T("重新登录"),
                         {.Variant = ButtonPrimary, .Size = SizeSmall, .Disabled = p.looks_busy});
                     if (b.Clicked() && !p.guarded) StartLogin(p.s, p.f.v, true, p.f.cfg);
                   });
        } else {
          KeyedRow(kit, ui, "cloud-signin", p.T("登录账号"), p.T("登录后可使用官方中转等云功能。"),
                   false, nullptr, [&] {
                     if (show_busy) {
                       ui.NextKey("cloud-cancel");
                       gui::El b = kit.Button(ui, p.T("取消"),
                                              {.Variant = ButtonSecondary, .Size = SizeSmall});
                       if (b.Clicked()) CancelAction(s);
                     } else {
                       ui.NextKey("cloud-login-btn");
                       gui::El b = kit.Button(
                           ui, p.T("登录"),
                           {.Variant = ButtonPrimary, .Size = SizeSmall, .Disabled = p.looks_busy});
                       if (b.Clicked() && !p.guarded) StartLogin(p.s, p.f.v, true, p.f.cfg);
                     }
                   });
        }
        if (!s.err.empty()) {
          ui.NextKey("cloud-err");
          settings::SettingsNoteRow(ui, kit, s.err);
        }
      });
}

void RetryButton(Page& p) {
  p.f.ui.NextKey("retry");
  gui::El b = p.f.kit.Button(
      p.f.ui, p.T("重试"),
      {.Variant = ButtonSecondary, .Size = SizeSmall, .Disabled = p.s->usage_loading});
  if (b.Clicked() && !p.s->usage_loading) RefreshUsage(p.s, p.f.v, p.f.cfg);
}

void FactTile(Page& p, std::string_view key, std::string_view label, const std::string& value,
              gui::Color color) {
  gui::Ui& ui = p.f.ui;
  ui.Column(key)
      .Basis(gui::Length::Px(160))
      .Grow(1)
      .MinWidth(gui::Length::Px(130))
      .Padding(10, 12)
      .Gap(4)
      .Background(p.f.kit.Color("background-secondary-default"))
      .Border(1, p.f.kit.Color("border-button-default"))
      .Radius(9)
      .Children([&] {
        ui.NextKey("l");
        p.f.kit.Text(ui, label,
                     {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
        ui.Text(value, "v")
            .FontSize(13.5f)
            .FontWeight(gui::FontWeight::kSemibold)
            .SingleLine()
            .TextColor(color);
      });
}

void Meter(Page& p, const RelayUsageSummary& m) {
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  const cloudauth::RelayUsage& u = p.s->usage;
  gui::El meter = ui.Column("meter").Gap(10).Children([&] {
    ui.Row("head")
        .Wrap()
        .AlignItems(gui::Align::kBaseline)
        .Justify(gui::Justify::kSpaceBetween)
        .Gap(4, 8)
        .Children([&] {
          ui.Row("left").Gap(6).AlignItems(gui::Align::kBaseline).Children([&] {
            ui.Text(HumanBytes(u.used_bytes), "primary")
                .FontSize(20)
                .FontWeight(gui::FontWeight::kBold)
                .TextColor(kit.Color("text-primary"));
            ui.NextKey("sub");
            kit.Text(ui, p.T("本月已用"),
                     {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
          });
          ui.NextKey("cap");
          kit.Text(ui,
                   settings::Fill("%s %s (%s)",
                                  {p.T("额度"), HumanBytes(u.quota_bytes), m.percent_text}),
                   {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
        });
    ui.Row("bar")
        .Height(gui::Length::Px(8))
        .Radius(4)
        .Clip()
        .Background(kit.Color("background-tertiary-default"))
        .AccessibilityHidden(true)
        .Children([&] {
          if (m.percent > 0) {
            ui.Box("used")
                .Grow(static_cast<float>(m.percent))
                .Basis(gui::Length::Px(0))
                .Background(LevelColor(p, m.level, true));
          }
          if (100 - m.percent > 0) {
            ui.Box("rem").Grow(static_cast<float>(100 - m.percent)).Basis(gui::Length::Px(0));
          }
        });
    ui.Row("facts").Wrap().Gap(8).Children([&] {
      FactTile(p, "remaining", p.T("剩余可用"), HumanBytes(m.remaining),
               LevelColor(p, m.level, false));
      FactTile(p, "reset", p.T("下次重置（本地时间）"), m.reset_text, kit.Color("text-primary"));
      FactTile(p, "max", p.T("服务端单次上限"), HumanBytes(m.max_transfer),
               kit.Color("text-primary"));
    });
    ui.Row("foot")
        .Wrap()
        .AlignItems(gui::Align::kCenter)
        .Justify(gui::Justify::kSpaceBetween)
        .Children([&] {
          ui.NextKey("updated");
          kit.Text(ui, m.updated_text,
                   {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextTertiary});
          if (p.s->signed_in) {
            ui.NextKey("manage");
            gui::El b =
                kit.Button(ui, p.T("管理额度 ↗"), {.Variant = ButtonQuiet, .Size = SizeSmall});
            if (b.Clicked() && p.f.v.commands.Has<cmd::OpenExternalURL>()) {
              (void)p.f.v.commands.Get<cmd::OpenExternalURL>()(UsageManageURL(*p.s));
            }
          }
        });
  });
  if (p.s->reauth_required) meter.Opacity(kDimmed);
}

void LevelBar(Page& p, std::string_view key, std::string_view background, std::string_view text,
              std::string_view color, bool switch_button) {
  gui::Ui& ui = p.f.ui;
  ui.Row(key)
      .Wrap()
      .Padding(10, 12)
      .Gap(8, 12)
      .Radius(8)
      .AlignItems(gui::Align::kCenter)
      .Background(p.f.kit.Color(background))
      .Children([&] {
        ui.Text(text, "msg")
            .FontSize(12)
            .TextColor(p.f.kit.Color(color))
            .Basis(gui::Length::Px(180))
            .Grow(1);
        if (switch_button) {
          ui.NextKey("switch-self");
          gui::El b =
              p.f.kit.Button(ui, p.T("切换自建"), {.Variant = ButtonSecondary, .Size = SizeSmall});
          if (b.Clicked()) OpenSync(p.f.v);
        }
      });
}

void QuotaMeterBlock(Page& p) {
  CloudAccountState& s = *p.s;
  gui::Ui& ui = p.f.ui;
  ui.Column("cloud-quota-meter").Gap(10).Padding(12, 16).Children([&] {
    if (s.usage_loading && !s.usage_loaded) {
      ui.Column("loading").Gap(8).Children([&] {
        std::string text = p.T("正在读取本月混合中转用量…");
        ui.NextKey("lbl");
        p.f.kit.Text(ui, text,
                     {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
        ui.NextKey("bar");
        desktopkit::ProgressBar(p.f.kit, ui, text, std::nullopt);
      });
    } else if (p.HasQuota()) {
      RelayUsageSummary m = RelayUsageMetrics(p.f.v, s, p.now);
      Meter(p, m);
      if (!s.usage_err.empty()) {
        ui.NextKey("err-bar");
        settings::SettingsFooterBar(ui, p.f.kit, s.usage_err, true, [&] { RetryButton(p); });
      } else if (s.reauth_required) {
      } else if (m.level == "err") {
        LevelBar(p, "exhausted-bar", "background-tertiary-error", p.T(kExhaustedMessage),
                 "text-error-primary", true);
      } else if (m.level == "warn") {
        LevelBar(p, "warn-bar", "status-yellow-background",
                 TrFormat(p.f.v, kWarnMessage, m.percent_text), "status-yellow-text", false);
      }
    } else if (!s.usage_err.empty()) {
      ui.NextKey("err-only");
      settings::SettingsFooterBar(ui, p.f.kit, s.usage_err, true, [&] { RetryButton(p); });
    }
  });
}

void RelayRowControl(Page& p, bool self_hosted, bool relay_on) {
  CloudAccountState& s = *p.s;
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  auto open_button = [&](std::string_view label) {
    ui.NextKey("cloud-svc-relay-open");
    gui::El b = kit.Button(ui, label, {.Variant = ButtonSecondary, .Size = SizeSmall});
    if (b.Clicked()) OpenSync(p.f.v);
  };
  if (self_hosted) {
    open_button(p.T("前往同步"));
  } else if (relay_on) {
    ui.Row("cloud-svc-relay-actions").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
      std::string level =
          p.HasQuota() ? RelayUsageMetrics(p.f.v, s, p.now).level : std::string("ok");
      ui.NextKey("cloud-svc-relay-pill");
      if (level == "err") {
        SettingsPill(ui, kit, p.T("额度已用完"), desktopkit::ToneDanger, true);
      } else if (level == "warn") {
        SettingsPill(ui, kit, p.T("即将用完"), desktopkit::ToneWarning, true);
      } else {
        SettingsPill(ui, kit, p.T("已开启"), desktopkit::ToneSuccess, true);
      }
      open_button(p.T("设置"));
    });
  } else if (s.signed_in) {
    ui.NextKey("cloud-svc-relay-enable");
    gui::El b = kit.Button(ui, p.T("开启"),
                           {.Variant = ButtonPrimary, .Size = SizeSmall, .Disabled = p.looks_busy});
    if (b.Clicked() && !p.guarded) ProvisionRelay(p.s, p.f.v, p.f.cfg);
  } else if (s.reauth_required) {
    ui.NextKey("cloud-svc-relay-pill");
    SettingsPill(ui, kit, p.T("需重新登录"), desktopkit::ToneWarning, true);
  } else {
    ui.NextKey("cloud-svc-relay-pill");
    SettingsPill(ui, kit, p.T("需登录"), desktopkit::ToneNeutral, false);
  }
}

void ServicesGroup(Page& p) {
  CloudAccountState& s = *p.s;
  const config::Config& cfg = p.f.cfg;
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  bool official = UsesOfficialRelay(cfg);
  bool self_hosted = !official;
  bool relay_on = official && cfg.sync.relay.enabled &&
                  (RelayKeyPresent(cfg) || (s.signed_in && s.session.HasActiveCredential(p.now)));
  bool account_usage = official && s.signed_in;
  if (account_usage) EnsureUsageLoaded(p.s, p.f.v, cfg);
  std::string footer =
      official ? p.T(kOfficialFooter) : p.T("自建中转服务独立于 Zuvi Cloud 账号与月度配额体系。");
  std::string description;
  bool dimmed = false;
  if (self_hosted) {
    description = p.T("当前使用自建服务，可在同步设置中调整。");
  } else if (relay_on || s.signed_in) {
    description = p.T("设备离线时加密暂存，上线后自动接收。");
  } else if (s.reauth_required) {
    description = p.T("登录已失效，请重新登录。");
    dimmed = true;
  } else {
    description = p.T("设备离线时加密暂存，登录后即可开启。");
    dimmed = true;
  }
  KeyedGroup(
      kit, ui, "cloud-services", p.T("可用服务"),
      [&] {
        if (!account_usage) return;
        ui.NextKey("cloud-refresh-usage");
        gui::El b = kit.Button(ui, p.T(s.usage_loading ? "刷新中…" : "刷新用量"),
                               {.Variant = ButtonQuiet,
                                .Size = SizeSmall,
                                .Icon = "retry",
                                .Disabled = s.usage_loading,
                                .Busy = s.usage_loading});
        if (b.Clicked() && !s.usage_loading) RefreshUsage(p.s, p.f.v, cfg);
      },
      footer,
      [&] {
        KeyedRow(kit, ui, "cloud-svc-relay", p.T("混合中转"), description, dimmed, nullptr,
                 [&] { RelayRowControl(p, self_hosted, relay_on); });
        if (official && (s.signed_in || (s.reauth_required && p.HasQuota()))) {
          QuotaMeterBlock(p);
        }
      });
}

}  // namespace

void CloudSettingsContent(PageFrame& f, const StatePtr& s) {
  ViewState& v = f.v;
  Page p{f, s};
  p.now = v.live ? v.live->core->Now() : 0;
  bool live_busy = v.live && v.live->busy;
  p.looks_busy = ShowBusy(*s, p.now) || settings::LooksBusy(v);
  p.guarded = s->busy || live_busy;
  AccountGroup(p);
  ServicesGroup(p);
}

settings::PageHook CloudPageHook(const StatePtr& s) {
  return {.draw = [s](PageFrame& f) { CloudSettingsContent(f, s); }};
}

}  // namespace zuvi::desktopui::cloudsettings
