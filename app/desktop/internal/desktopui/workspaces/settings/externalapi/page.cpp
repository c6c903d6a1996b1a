#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/page.h"

#include <string>
#include <utility>

#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/cards.h"
#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/lan_address.h"
#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/values.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "base/text.h"

namespace zuvi::desktopui::externalapi {
namespace {

using desktopkit::ButtonLink;
using desktopkit::ButtonPrimary;
using desktopkit::ButtonQuiet;
using desktopkit::ButtonSecondary;
using desktopkit::SizeSmall;
using settings::KeyedGroup;
using settings::KeyedRow;
using settings::PageFrame;
using settings::SettingsPill;

// Long texts kept whole: they are the translation table's keys.
// clang-format off
constexpr std::string_view kLanWarning = "安全提示：接口已绑定到 0.0.0.0，同一局域网内的其他设备均可访问此端口。通信使用明文 HTTP，请妥善保管访问令牌，仅在受信任的局域网或内网隧道中使用。";
constexpr std::string_view kPortConflict = "端口监听失败：无法监听 %s。请检查端口是否已被占用，或更换其他端口号后点击「应用」。";
constexpr std::string_view kPortHint = "自定义 HTTP 端口（1–65535，默认 17420）。保存后自动应用新监听地址。";
constexpr std::string_view kConnectFooter = "接口仅提供剪贴板读写与变更订阅；设备配对、历史浏览与配置管理仍通过私有控制套接字进行。";
constexpr std::string_view kRotateMessage = "生成新令牌后，旧令牌将立即失效，所有使用旧令牌的脚本与 SSE 事件流都会断开连接，需要使用新令牌重新认证。";
// clang-format on

struct Page {
  PageFrame& f;
  const StatePtr& s;
  const PageOptions& o;
  config::ExternalAPI& api;
  ListenParts parts;
  bool lan = false;
  bool failed = false;

  std::string T(std::string_view key) const { return Tr(f.v, key); }
  // A mutation in flight: edits are dropped with the frame's copy, so none is taken.
  bool Accepts() const { return settings::EditsAccepted(f.v); }
  bool LooksBusy() const { return settings::LooksBusy(f.v); }
  // Writes listen and remembers it as the page's own write, so the draft is not refreshed again.
  void WriteListen(std::string_view host, std::string_view port) {
    api.listen = JoinExternalListen(host, port);
    s->synced_listen = api.listen;
    f.changed = true;
  }
};

std::string EnableDescription(const Page& p) {
  if (!p.api.enabled) return p.T("允许其他程序通过 HTTP 访问剪贴板。所有请求均需携带访问令牌。");
  if (p.lan) {
    return p.T("允许本机及同局域网设备通过 HTTP 访问剪贴板。所有请求均需携带访问令牌。");
  }
  return p.T("允许本机程序通过 HTTP 访问剪贴板。所有请求均需携带访问令牌。");
}

std::string EndpointDescription(const Page& p) {
  if (!p.lan) return p.T("本机 HTTP 监听地址，所有端点以 /ext/v1 开头。");
  std::string address = p.o.lan_address ? p.o.lan_address() : std::string();
  if (address.empty()) return p.T("已监听所有网络接口，可使用本机局域网 IP 访问 /ext/v1 端点。");
  return TrFormat(p.f.v, "局域网访问示例：http://%s:%s", {address, p.parts.port});
}

void CalloutBox(Page& p, int tone, const std::string& message) {
  const desktopkit::Kit& kit = p.f.kit;
  bool error = tone == desktopkit::ToneDanger;
  gui::Color ink = kit.Color(error ? "text-error-primary" : "status-yellow-text");
  p.f.ui.Row("box")
      .Padding(10, 12)
      .Gap(8)
      .Radius(8)
      .AlignItems(gui::Align::kStart)
      .Background(kit.Color(error ? "background-tertiary-error" : "status-yellow-background"))
      .Children([&] {
        kit.Icon(p.f.ui, "warning", 15, "icon").TextColor(ink).Shrink(0);
        p.f.ui.Text(message, "msg").FontSize(12).TextColor(ink).Grow(1).Basis(gui::Length::Px(0));
      });
}

// A tinted box with a warning icon: tone 3 amber, 4 red.
void Callout(Page& p, std::string_view key, int tone, const std::string& message) {
  // Inset like the rows' contents, so the box reads as part of the row above it.
  gui::El outer = p.f.ui.Column(key);
  outer.Padding(gui::Insets{.right = 16, .bottom = 10, .left = 16})
      .Background(p.f.kit.CardSurface())
      .Children([&] { CalloutBox(p, tone, message); });
}

void OpenDocs(ViewState& v) {
  std::string url = ExternalAPIDocsURL(CurrentLanguage(v));
  base::Status st = v.commands.Has<cmd::OpenExternalURL>()
                        ? v.commands.Get<cmd::OpenExternalURL>()(url)
                        : base::Status(base::Err("no URL opener"));
  if (!st) ToastError(v, Tr(v, "无法打开文档链接"));
}

void ServiceGroup(Page& p) {
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  KeyedGroup(kit, ui, "external-api", "", nullptr, "", [&] {
    std::string title = p.T("启用外部接口");
    KeyedRow(
        kit, ui, "enabled", title, EnableDescription(p), false,
        [&] {
          if (!p.api.enabled) return;
          ui.NextKey("status-pill");
          if (p.failed) {
            SettingsPill(ui, kit, p.T("监听失败"), desktopkit::ToneDanger, true);
          } else {
            SettingsPill(ui, kit, p.T("监听中"), desktopkit::ToneSuccess, true);
          }
        },
        [&] {
          bool was = p.api.enabled;
          gui::El sw = kit.Base().Switch(
              ui, &p.api.enabled,
              vadorir::SwitchSpec{.Label = title, .LabelHidden = true, .Disabled = p.LooksBusy()});
          if (!sw.Changed() || !p.Accepts()) return;
          p.f.changed = true;
          // Read the token again once the switch is on.
          if (!was && p.api.enabled) p.s->token_loaded = false;
        });
    if (!p.api.enabled) return;
    settings::SwitchRow(p.f, "read", p.T("允许读取剪贴板"),
                        p.T("读取剪贴板内容并通过 SSE 订阅变更通知。"), &p.api.allow_read, false,
                        false);
    settings::SwitchRow(p.f, "write", p.T("允许写入剪贴板"),
                        p.T("写入系统剪贴板或向历史与同步流水线提交内容。"), &p.api.allow_write,
                        false, false);
  });
}

void ScopeRow(Page& p) {
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  std::string description =
      p.lan ? p.T("监听所有网络接口（0.0.0.0），允许同一局域网内的其他设备访问。")
            : p.T("仅监听 127.0.0.1 回环地址，只接受本机程序连接。");
  KeyedRow(
      kit, ui, "bind-scope", p.T("监听范围"), description, false,
      [&] {
        if (!p.lan) return;
        ui.NextKey("lan-pill");
        SettingsPill(ui, kit, p.T("局域网可访问"), desktopkit::ToneWarning, true);
      },
      [&] {
        std::string current(p.lan ? kAnyHost : kLoopbackHost);
        std::string value = current;
        ui.NextKey("bind-seg");
        auto [el, changed] = kit.SegmentedControl(
            ui,
            desktopkit::SegmentedControlProps{
                .Items = {{.Value = std::string(kLoopbackHost), .Label = p.T("仅本机 (127.0.0.1)")},
                          {.Value = std::string(kAnyHost), .Label = p.T("局域网 (0.0.0.0)")}},
                .Value = &value,
                .Label = p.T("监听范围")});
        (void)el;
        // The configured port, not the draft: an unapplied port stays in the field.
        if (changed && value != current && p.Accepts()) p.WriteListen(value, p.parts.port);
      });
}

void PortControls(Page& p, const PortCheck& check, bool dirty) {
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  ExternalAPISettingsState& s = *p.s;
  bool busy_look = p.LooksBusy();
  bool invalid = !check.error.empty();
  // The draft as it stands now: the keys typed in this very frame (the last digits before an
  // Enter) are in it, which the row's check made before the field took them is not.
  auto apply = [&] {
    PortCheck now = ValidateExternalPort(s.port_draft);
    if (!now.error.empty() || base::TrimSpace(s.port_draft) == p.parts.port || !p.Accepts()) {
      return;
    }
    std::string port = std::to_string(now.port);
    p.WriteListen(p.parts.host, port);
    s.port_draft = port;
  };
  ui.Row("port-controls").Gap(8).AlignItems(gui::Align::kStart).Children([&] {
    ui.Column("port-box").Width(gui::Length::Px(96)).Shrink(0).Children([&] {
      ui.NextKey("port-input");
      desktopkit::FieldResult r =
          desktopkit::TextField(kit, ui, p.T("监听端口"), &s.port_draft, kDefaultPort, 5, false,
                                false, busy_look, invalid ? p.T(check.error) : std::string());
      if (r.Submitted) apply();
      if (r.Escaped) s.port_draft = p.parts.port;
    });
    if (dirty) {
      ui.NextKey("port-apply");
      gui::El b = kit.Button(
          ui, p.T("应用"),
          {.Variant = ButtonPrimary, .Size = SizeSmall, .Disabled = busy_look || invalid});
      if (b.Clicked()) apply();
    }
    if (p.parts.port != kDefaultPort || dirty) {
      ui.NextKey("port-reset");
      gui::El b = kit.Button(ui, p.T("恢复默认"),
                             {.Variant = ButtonQuiet, .Size = SizeSmall, .Disabled = busy_look});
      if (b.Clicked() && p.Accepts()) {
        p.WriteListen(p.parts.host, kDefaultPort);
        s.port_draft = kDefaultPort;
      }
    }
  });
}

void PortRow(Page& p) {
  PortCheck check = ValidateExternalPort(p.s->port_draft);
  bool dirty = base::TrimSpace(p.s->port_draft) != p.parts.port;
  std::string description = !check.error.empty()     ? p.T(check.error)
                            : !check.warning.empty() ? p.T(check.warning)
                                                     : p.T(kPortHint);
  KeyedRow(p.f.kit, p.f.ui, "listen-port", p.T("监听端口"), description, false, nullptr,
           [&] { PortControls(p, check, dirty); });
}

void NetworkGroup(Page& p) {
  KeyedGroup(p.f.kit, p.f.ui, "external-api-network", p.T("网络与监听"), nullptr, "", [&] {
    ScopeRow(p);
    if (p.lan) Callout(p, "lan-warning", desktopkit::ToneWarning, p.T(kLanWarning));
    PortRow(p);
    if (p.failed) {
      Callout(p, "port-conflict", desktopkit::ToneDanger,
              TrFormat(p.f.v, kPortConflict, p.api.listen));
    }
  });
}

// The URL in monospace with a copy button.
void EndpointChip(Page& p, const std::string& url) {
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  ui.Row("endpoint-chip")
      .Height(gui::Length::Px(32))
      .Padding(gui::Insets{.left = 10})
      .Gap(6)
      .Radius(8)
      .AlignItems(gui::Align::kCenter)
      .Background(kit.Color("background-secondary-default"))
      .Border(1, kit.Color("border-button-default"))
      .Children([&] {
        ui.NextKey("url");
        kit.Text(ui, url, {.Kind = desktopkit::TextCaption, .Mono = true, .SingleLine = true});
        ui.Box("divider")
            .Width(gui::Length::Px(1))
            .Height(gui::Length::Px(18))
            .Background(kit.DividerColor());
        std::string tooltip = p.T("复制地址");
        ui.NextKey("copy");
        gui::El b = kit.Button(ui, "",
                               {.Variant = ButtonQuiet,
                                .Size = SizeSmall,
                                .Icon = "copy",
                                .Label = tooltip,
                                .Tooltip = tooltip});
        if (b.Clicked()) {
          previews::CopyPreviewText(ui, p.f.v, {}, url, TrFormat(p.f.v, "已复制 %s", url));
        }
      });
}

void TokenHeader(Page& p) {
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  ExternalAPISettingsState& s = *p.s;
  bool has = !s.token.empty();
  std::string description =
      has ? p.T("用于 HTTP Bearer 认证，也可在终端运行 zuvi api token show 查看。")
          : p.T("尚未生成访问令牌，生成后可用于 HTTP Bearer 身份认证。");
  KeyedRow(
      kit, ui, "head", p.T("访问令牌"), description, false,
      [&] {
        if (!has || !s.token_just_updated) return;
        ui.NextKey("updated");
        SettingsPill(ui, kit, p.T("已更新"), desktopkit::ToneSuccess, true);
      },
      [&] {
        if (has) {
          ui.NextKey("rotate");
          gui::El b = kit.Button(ui, p.T("重新生成"),
                                 {.Variant = ButtonQuiet,
                                  .Size = SizeSmall,
                                  .Icon = "retry",
                                  .Disabled = s.token_busy,
                                  .Busy = s.token_busy});
          if (b.Clicked() && !s.token_busy) s.rotate_dialog_open = true;
        } else {
          ui.NextKey("generate");
          gui::El b = kit.Button(ui, p.T("生成令牌"),
                                 {.Variant = ButtonPrimary,
                                  .Size = SizeSmall,
                                  .Disabled = s.token_busy,
                                  .Busy = s.token_busy});
          if (b.Clicked() && !s.token_busy) EnsureExternalAPIToken(p.f.v, p.s, p.o.tokens);
        }
      });
}

void SecretBar(Page& p) {
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  ExternalAPISettingsState& s = *p.s;
  ui.Row("secret-bar")
      .Height(gui::Length::Px(36))
      .Padding(gui::Insets{.right = 4, .left = 12})
      .Gap(6)
      .Radius(8)
      .AlignItems(gui::Align::kCenter)
      .Background(kit.Color("background-secondary-default"))
      .Border(1, kit.Color("border-button-default"))
      .Children([&] {
        std::string shown = s.token_visible ? s.token : MaskExternalAPIToken(s.token);
        ui.NextKey("val");
        kit.Text(ui, shown, {.Mono = true, .SingleLine = true}).Grow(1).MinWidth(0).Clip();
        ui.NextKey("toggle-vis");
        gui::El toggle = kit.Button(ui, p.T(s.token_visible ? "隐藏" : "显示"),
                                    {.Variant = ButtonQuiet, .Size = SizeSmall});
        if (toggle.Clicked()) s.token_visible = !s.token_visible;
        ui.Box("divider")
            .Width(gui::Length::Px(1))
            .Height(gui::Length::Px(18))
            .Background(kit.DividerColor());
        ui.NextKey("copy-token");
        gui::El copy = kit.Button(ui, p.T("复制"),
                                  {.Variant = ButtonQuiet, .Size = SizeSmall, .Icon = "copy"});
        if (copy.Clicked()) {
          // Never through the plain text clipboard: the history would keep the secret.
          auto secret = p.o.copy_secret;
          previews::PreviewHooks hooks{
              .copy_text = [secret](std::string_view text) -> base::Status {
                if (!secret) return base::Err("no clipboard for secrets");
                return secret(text);
              }};
          previews::CopyPreviewText(ui, p.f.v, hooks, s.token, p.T("已复制访问令牌"));
        }
      });
}

void TokenRow(Page& p) {
  p.f.ui.Column("token").Background(p.f.kit.CardSurface()).Children([&] {
    TokenHeader(p);
    if (!p.s->token.empty()) {
      p.f.ui.Column("secret-wrap")
          .Padding(gui::Insets{.right = 16, .bottom = 12, .left = 16})
          .Background(p.f.kit.CardSurface())
          .Children([&] { SecretBar(p); });
    }
  });
}

void ConnectGroup(Page& p) {
  gui::Ui& ui = p.f.ui;
  const desktopkit::Kit& kit = p.f.kit;
  KeyedGroup(
      kit, ui, "external-api-connect", p.T("连接与文档"),
      [&] {
        ui.NextKey("docs-top");
        gui::El b =
            kit.Button(ui, p.T("查看完整文档 ↗"), {.Variant = ButtonLink, .Size = SizeSmall});
        if (b.Clicked()) OpenDocs(p.f.v);
      },
      p.T(kConnectFooter),
      [&] {
        if (p.api.enabled) {
          KeyedRow(kit, ui, "address", p.T("接口地址"), EndpointDescription(p), false, nullptr,
                   [&] { EndpointChip(p, "http://" + p.api.listen); });
          TokenRow(p);
        }
        KeyedRow(kit, ui, "docs-row", p.T("外部剪贴板接口文档"),
                 p.T("了解 HTTP 读写端点、SSE 事件订阅、权限模型与 Shell / curl 集成示例。"), false,
                 nullptr, [&] {
                   ui.NextKey("docs-open");
                   gui::El b = kit.Button(ui, p.T("打开文档 ↗"),
                                          {.Variant = ButtonSecondary, .Size = SizeSmall});
                   if (b.Clicked()) OpenDocs(p.f.v);
                 });
      });
}

void RotateDialog(Page& p) {
  if (!p.s->rotate_dialog_open) return;
  p.f.ui.NextKey("rotate-token-dialog");
  desktopkit::AlertResult r = desktopkit::AlertDialog(p.f.kit, p.f.ui, nullptr,
                                                      {.Open = &p.s->rotate_dialog_open,
                                                       .Title = p.T("重新生成访问令牌？"),
                                                       .Description = p.T(kRotateMessage),
                                                       .ConfirmLabel = p.T("确认重新生成"),
                                                       .CancelLabel = p.T("取消"),
                                                       .Destructive = true});
  if (r.Confirmed || r.Cancelled) p.s->rotate_dialog_open = false;
  if (r.Confirmed) RotateExternalAPIToken(p.f.v, p.s, p.o.tokens);
}

}  // namespace

void LiveExternalAPISettings(PageFrame& f, const StatePtr& s, const PageOptions& o) {
  config::ExternalAPI& api = f.cfg.external_api;
  Page p{f, s, o, api, SplitExternalListen(api.listen)};
  // The draft follows every change of the configured value that the page did not make itself.
  if (s->synced_listen != api.listen) {
    s->synced_listen = api.listen;
    s->port_draft = p.parts.port;
  }
  if (api.enabled && !s->token_loaded && !s->token_loading && f.v.live &&
      f.v.live->Now() >= s->load_retry_at) {
    LoadExternalAPIToken(f.v, s, o.tokens);
  }
  p.lan = p.parts.host == kAnyHost;
  p.failed = api.enabled && !api.listen_error.empty();
  ServiceGroup(p);
  if (api.enabled) NetworkGroup(p);
  ConnectGroup(p);
  RotateDialog(p);
}

settings::PageHook ExternalAPIPageHook(StatePtr s, PageOptions o) {
  auto options = std::make_shared<const PageOptions>(std::move(o));
  return {
      .draw = [s, options](PageFrame& f) { LiveExternalAPISettings(f, s, *options); },
      .modal = [s](const ViewState&) { return s->rotate_dialog_open; },
  };
}

}  // namespace zuvi::desktopui::externalapi
