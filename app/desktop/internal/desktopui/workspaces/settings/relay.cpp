// The hybrid relay group of the sync page: the relay switch, its address, size limit, account or
// access key, and the official relay's monthly usage.
#include "app/desktop/internal/desktopui/workspaces/settings/relay.h"
#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/pages.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/sync_values.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "base/text.h"
#include "internal/cloudauth/session.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::desktopui::settings {
namespace {

using desktopkit::ButtonPrimary;
using desktopkit::ButtonQuiet;
using desktopkit::ButtonSecondary;
using desktopkit::SizeSmall;

struct Group {
  PageFrame& f;
  const CloudAccount& cloud;
  CloudSnapshot account;
  RelayFacts facts;
  bool live_busy;   // controls look disabled
  bool cloud_busy;  // likewise, for the account's operations

  ViewState& v() { return f.v; }
  std::string T(std::string_view key) { return Tr(f.v, key); }
  // Actions run only while nothing runs and sync is on.
  bool Allowed() const { return EditsAccepted(f.v) && !facts.sync_paused; }
  bool CloudAllowed() const { return Allowed() && !account.busy; }
};

void CloseKeyEditor(SettingsPagesState& s) {
  s.relay_editing_key = false;
  s.relay_access_key_draft.clear();
  s.relay_access_key_error.clear();
}

void HeaderPill(Group& g) {
  const config::RelaySync& r = g.f.cfg.sync.relay;
  if (g.facts.sync_paused) {
    SettingsPill(g.f.ui, g.f.kit, g.T("同步已暂停"), desktopkit::ToneNeutral, false);
  } else if (r.enabled && g.facts.peers == 0) {
    SettingsPill(g.f.ui, g.f.kit, g.T("已开启"), desktopkit::ToneSuccess, true);
  } else if (r.enabled) {
    std::string text =
        Fill(g.T("%d/%d 台已就绪"), {std::to_string(g.facts.ready), std::to_string(g.facts.peers)});
    SettingsPill(g.f.ui, g.f.kit, text,
                 g.facts.ready > 0 ? desktopkit::ToneSuccess : desktopkit::ToneWarning, true);
  } else {
    SettingsPill(g.f.ui, g.f.kit, g.T("已关闭"), desktopkit::ToneNeutral, false);
  }
}

void SwitchChanged(Group& g, bool on) {
  config::Config& cfg = g.f.cfg;
  bool needs_credential = on && g.facts.official && !g.account.has_active_credential;
  if (!needs_credential || g.facts.has_key) {
    cfg.sync.relay.enabled = on;
    g.f.changed = true;
  } else if (g.account.signed_in) {
    if (g.cloud.provision) g.cloud.provision(g.v(), cfg);
  } else if (g.cloud.login) {
    g.cloud.login(g.v(), true, cfg);
  }
}

void EnableRow(Group& g) {
  KeyedRow(
      g.f.kit, g.f.ui, "relay-enabled", g.T("启用混合中转"),
      g.T("设备在线时优先直连，离线时自动加密暂存转发。"), g.facts.sync_paused, nullptr, [&] {
        bool on = g.f.cfg.sync.relay.enabled;
        gui::El sw = g.f.kit.Base().Switch(
            g.f.ui, &on,
            vadorir::SwitchSpec{.Label = g.T("启用混合中转"),
                                .LabelHidden = true,
                                .Disabled = g.live_busy || g.facts.sync_paused || g.cloud_busy});
        if (sw.Changed() && g.CloudAllowed()) SwitchChanged(g, on);
      });
}

void UrlRow(Group& g) {
  SettingsPagesState& s = Pages(g.v());
  const std::string& stored = g.f.cfg.sync.relay.url;
  KeyedRow(
      g.f.kit, g.f.ui, "relay-url", g.T("服务地址"), g.T("留空使用官方服务，也可填写自建地址。"),
      g.facts.sync_paused, nullptr, [&] {
        bool inert = g.live_busy || g.facts.sync_paused;
        g.f.ui.Row("fields").Gap(8).AlignItems(gui::Align::kStart).Children([&] {
          desktopkit::FieldResult r = desktopkit::TextField(
              g.f.kit, g.f.ui, g.T("服务地址"), &s.relay_url_draft, cloudauth::kOfficialRelayOrigin,
              0, false, false, inert, s.relay_url_error.empty() ? "" : g.T(s.relay_url_error));
          if (r.Submitted && g.Allowed()) CommitRelayURLDraft(g.v(), g.f.cfg, g.f.changed, g.cloud);
          g.f.ui.NextKey("save-url");
          gui::El save =
              g.f.kit.Button(g.f.ui, g.T("保存"),
                             {.Variant = ButtonSecondary,
                              .Size = SizeSmall,
                              .Disabled = inert || base::TrimSpace(s.relay_url_draft) == stored});
          if (save.Clicked() && g.Allowed()) {
            CommitRelayURLDraft(g.v(), g.f.cfg, g.f.changed, g.cloud);
          }
          if (!stored.empty()) {
            g.f.ui.NextKey("reset-url");
            gui::El reset =
                g.f.kit.Button(g.f.ui, g.T("恢复默认"),
                               {.Variant = ButtonSecondary, .Size = SizeSmall, .Disabled = inert});
            if (reset.Clicked() && g.Allowed()) {
              SetRelayURL(g.v(), g.f.cfg, g.f.changed, g.cloud, g.account.signed_in, "");
            }
          }
        });
      });
}

void SizeRow(Group& g) {
  KeyedRow(g.f.kit, g.f.ui, "relay-size", g.T("单次大小上限"),
           g.T("超出后仅在设备在线时直连发送。"), g.facts.relay_off, nullptr, [&] {
             int64_t stored = g.f.cfg.sync.relay.max_bytes;
             int64_t shown = stored == 0 ? kRelayDefaultMaxBytes : stored;
             std::string value = std::to_string(shown);
             auto [el, picked] = desktopkit::Select(
                 g.f.kit, g.f.ui,
                 desktopkit::SelectProps{.Items = RelaySizeItems(g.v(), stored),
                                         .Value = &value,
                                         .Label = g.T("单次大小上限"),
                                         .Disabled = g.live_busy || g.facts.relay_off});
             if (!picked || !EditsAccepted(g.v()) || g.facts.relay_off) return;
             if (std::optional<int64_t> n = ParseDecimal(value)) {
               g.f.cfg.sync.relay.max_bytes = *n;
               g.f.changed = true;
             }
           });
}

void AccountRow(Group& g) {
  const CloudSnapshot& a = g.account;
  bool inert = g.live_busy || g.facts.sync_paused || g.cloud_busy;
  std::string hint;
  if (a.signed_in) {
    hint = Fill(g.T("已登录 %s"), {a.account_label});
  } else if (a.reauth_required) {
    hint = g.T("登录已失效，请重新登录。");
  } else {
    hint = g.T(g.facts.has_key ? "当前使用手动配置的接入密钥，也可登录云账号。"
                               : "官方服务需登录账号后使用。");
  }
  KeyedRow(
      g.f.kit, g.f.ui, "relay-account", g.T("云服务账号"), hint, g.facts.sync_paused, nullptr, [&] {
        g.f.ui.Row("account").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
          if (a.signed_in) {
            SettingsPill(g.f.ui, g.f.kit, g.T("已登录"), desktopkit::ToneSuccess, true);
            g.f.ui.NextKey("logout");
            gui::El b =
                g.f.kit.Button(g.f.ui, g.T("退出登录"),
                               {.Variant = ButtonQuiet, .Size = SizeSmall, .Disabled = inert});
            if (b.Clicked() && g.CloudAllowed() && g.cloud.logout) g.cloud.logout(g.v(), g.f.cfg);
          } else if (a.reauth_required) {
            SettingsPill(g.f.ui, g.f.kit, g.T("需重新登录"), desktopkit::ToneWarning, true);
            g.f.ui.NextKey("relogin");
            gui::El b =
                g.f.kit.Button(g.f.ui, g.T("重新登录"),
                               {.Variant = ButtonPrimary, .Size = SizeSmall, .Disabled = inert});
            if (b.Clicked() && g.CloudAllowed() && g.cloud.login)
              g.cloud.login(g.v(), true, g.f.cfg);
          } else if (g.cloud_busy) {
            SettingsPill(g.f.ui, g.f.kit, g.T(a.busy_label), desktopkit::ToneWarning, true);
          } else {
            g.f.ui.NextKey("login");
            gui::El b =
                g.f.kit.Button(g.f.ui, g.T("登录"),
                               {.Variant = ButtonPrimary, .Size = SizeSmall, .Disabled = inert});
            if (b.Clicked() && g.CloudAllowed() && g.cloud.login)
              g.cloud.login(g.v(), true, g.f.cfg);
          }
        });
      });
  if (!a.err.empty()) {
    g.f.ui.NextKey("relay-account-error");
    SettingsNoteRow(g.f.ui, g.f.kit, a.err);
  }
}

void KeyRow(Group& g) {
  SettingsPagesState& s = Pages(g.v());
  bool set = g.f.cfg.sync.relay.access_key_set;
  bool inert = g.live_busy || g.facts.sync_paused;
  bool editing = s.relay_editing_key && !g.facts.sync_paused;
  KeyedRow(
      g.f.kit, g.f.ui, "relay-key", g.T("接入密钥"),
      g.T(s.relay_editing_key ? "输入后按回车或点击保存。"
                              : "用于自建中转服务鉴权（仅写入不回显）。"),
      g.facts.sync_paused,
      [&] {
        if (set) {
          SettingsPill(g.f.ui, g.f.kit, g.T("已配置"), desktopkit::ToneSuccess, true);
        } else {
          SettingsPill(g.f.ui, g.f.kit, g.T("未配置"), desktopkit::ToneNeutral, false);
        }
      },
      [&] {
        if (!editing) {
          g.f.ui.NextKey("set-key");
          gui::El open =
              g.f.kit.Button(g.f.ui, g.T(set ? "更换" : "填写密钥"),
                             {.Variant = ButtonSecondary, .Size = SizeSmall, .Disabled = inert});
          if (open.Clicked() && g.Allowed()) {
            CloseKeyEditor(s);
            s.relay_editing_key = true;
          }
          if (set) {
            g.f.ui.NextKey("clear-key");
            gui::El clear =
                g.f.kit.Button(g.f.ui, g.T("清除"),
                               {.Variant = ButtonQuiet, .Size = SizeSmall, .Disabled = inert});
            if (clear.Clicked() && g.Allowed()) {
              CloseKeyEditor(s);
              ClearLiveRelayAccessKey(g.v(), g.f.cfg);
            }
          }
          return;
        }
        g.f.ui.Column("key-field").Width(gui::Length::Px(220)).Children([&] {
          desktopkit::FieldResult r = desktopkit::TextField(
              g.f.kit, g.f.ui, g.T("接入密钥"), &s.relay_access_key_draft, g.T("输入接入密钥"), 0,
              true, true, g.live_busy,
              s.relay_access_key_error.empty() ? "" : g.T(s.relay_access_key_error));
          if (r.Submitted && EditsAccepted(g.v())) SubmitRelayAccessKey(g.v(), g.f.cfg);
        });
        g.f.ui.NextKey("save-key");
        gui::El save = g.f.kit.Button(
            g.f.ui, g.T("保存"),
            {.Variant = ButtonPrimary,
             .Size = SizeSmall,
             .Disabled = g.live_busy || base::TrimSpace(s.relay_access_key_draft).empty()});
        if (save.Clicked() && EditsAccepted(g.v())) SubmitRelayAccessKey(g.v(), g.f.cfg);
        g.f.ui.NextKey("cancel-key");
        gui::El cancel =
            g.f.kit.Button(g.f.ui, g.T("取消"),
                           {.Variant = ButtonQuiet, .Size = SizeSmall, .Disabled = g.live_busy});
        if (cancel.Clicked() && EditsAccepted(g.v())) CloseKeyEditor(s);
      });
}

gui::Color LevelColor(const desktopkit::Kit& kit, UsageLevel level, std::string_view normal) {
  switch (level) {
    case UsageLevel::kWarn:
      return kit.Color("status-yellow-text");
    case UsageLevel::kErr:
      return kit.Color("text-error-primary");
    default:
      return kit.Color(normal);
  }
}

void UsageRows(Group& g) {
  const CloudSnapshot& a = g.account;
  if (!a.signed_in) return;
  if (g.cloud.ensure_usage) g.cloud.ensure_usage(g.v(), g.f.cfg);
  if (a.usage_loaded && a.usage.quota_bytes > 0) {
    UsageMeter m = MeterOf(a.usage);
    int64_t max_transfer = a.usage.max_transfer_bytes;
    if (max_transfer > 0 && max_transfer < g.f.cfg.sync.relay.max_bytes) {
      g.f.ui.Row("plan-limit")
          .Wrap()
          .Padding(10, 16)
          .Gap(8, 12)
          .Background(g.f.kit.Color("status-yellow-background"))
          .Children([&] {
            std::string text =
                g.T("当前套餐服务端单次上限为 %s，高于该上限的载荷将仅通过 P2P 直连发送。");
            g.f.ui.Text(Fill(text, {HumanBytes(max_transfer)}), "text")
                .FontSize(12)
                .TextColor(g.f.kit.Color("status-yellow-text"))
                .Basis(gui::Length::Px(180))
                .Grow(1);
          });
    }
    std::string hint = m.level == UsageLevel::kErr
                           ? g.T("本月额度已用完，P2P 直连不受影响。")
                           : Fill(g.T("将于 %s 重置 · 共享账号月度额度"), {a.usage.reset_text});
    KeyedRow(
        g.f.kit, g.f.ui, "relay-usage", g.T("本月用量"), hint, g.facts.sync_paused,
        [&] {
          if (m.level == UsageLevel::kWarn) {
            SettingsPill(g.f.ui, g.f.kit, g.T("偏高"), desktopkit::ToneWarning, true);
          } else if (m.level == UsageLevel::kErr) {
            SettingsPill(g.f.ui, g.f.kit, g.T("已用完"), desktopkit::ToneDanger, true);
          }
        },
        [&] {
          g.f.ui.Row("meter").Gap(10).AlignItems(gui::Align::kCenter).Children([&] {
            g.f.ui.Row("bar")
                .Size(72, 6)
                .Radius(3)
                .Clip()
                .Background(g.f.kit.Color("background-tertiary-default"))
                .AccessibilityHidden(true)
                .Children([&] {
                  if (m.percent > 0) {
                    g.f.ui.Box("used")
                        .Grow(static_cast<float>(m.percent))
                        .Basis(gui::Length::Px(0))
                        .Background(LevelColor(g.f.kit, m.level, "accent-500"));
                  }
                  if (100 - m.percent > 0) {
                    g.f.ui.Box("left")
                        .Grow(static_cast<float>(100 - m.percent))
                        .Basis(gui::Length::Px(0));
                  }
                });
            g.f.ui
                .Text(HumanBytes(a.usage.used_bytes) + " / " + HumanBytes(a.usage.quota_bytes),
                      "figures")
                .FontSize(12)
                .FontWeight(gui::FontWeight::kSemibold)
                .SingleLine()
                .TextColor(LevelColor(g.f.kit, m.level, "text-primary"));
            g.f.ui.NextKey("usage-details");
            gui::El b = g.f.kit.Button(g.f.ui, g.T("查看详情"),
                                       {.Variant = ButtonSecondary, .Size = SizeSmall});
            if (b.Clicked()) Pages(g.v()).sections.Value = "cloud";
          });
        });
  } else if (a.usage_loading) {
    KeyedRow(g.f.kit, g.f.ui, "relay-usage", g.T("本月用量"), g.T("正在读取官方中转额度…"),
             g.facts.sync_paused, nullptr, [&] { g.f.ui.Text("—", "dash"); });
  }
}

}  // namespace

void SetRelayURL(ViewState& v, config::Config& cfg, bool& changed, const CloudAccount& cloud,
                 bool signed_in, std::string_view url) {
  SettingsPagesState& s = Pages(v);
  s.relay_url_error.clear();
  s.relay_url_draft = std::string(url);
  s.relay_url_synced = std::string(url);
  config::RelaySync& r = cfg.sync.relay;
  if (r.url != url) {
    r.url = std::string(url);
    CloseKeyEditor(s);
    if (cloud.relay_changed) cloud.relay_changed(v);
    r.access_key_set = false;
    if (url.empty() && !signed_in && !r.env_access_key_set) r.enabled = false;
  }
  changed = true;
}

void CommitRelayURLDraft(ViewState& v, config::Config& cfg, bool& changed,
                         const CloudAccount& cloud) {
  SettingsPagesState& s = Pages(v);
  std::string_view raw = base::TrimSpace(s.relay_url_draft);
  std::string url;
  if (!raw.empty()) {
    base::Result<std::string> origin = relaycrypto::NormalizeRelayOrigin(raw);
    if (!origin) {
      s.relay_url_error = "请输入有效的 http(s) 地址";
      return;
    }
    url = *origin;
  }
  bool signed_in = cloud.read && cloud.read(v).signed_in;
  SetRelayURL(v, cfg, changed, cloud, signed_in, url);
}

void SubmitRelayAccessKey(ViewState& v, const config::Config& cfg) {
  SettingsPagesState& s = Pages(v);
  base::Result<std::string> key = CheckRelayAccessKey(s.relay_access_key_draft);
  if (!key) {
    s.relay_access_key_error = key.error().message();
    return;
  }
  CloseKeyEditor(s);
  config::Config next = cfg;
  next.sync.relay.access_key = std::move(*key);
  SaveLiveConfig(v, next);
}

void FollowConfiguredRelayURL(ViewState& v) {
  if (!v.live) return;
  const std::string& url = v.live->config.config.sync.relay.url;
  SettingsPagesState& s = Pages(v);
  if (url == s.relay_url_synced) return;
  s.relay_url_draft = url;
  s.relay_url_synced = url;
  s.relay_url_error.clear();
}

void ForgetRelayURLDraft(ViewState& v) {
  SettingsPagesState& s = Pages(v);
  s.relay_url_draft.clear();
  s.relay_url_synced.clear();
}

void RelayGroup(PageFrame& f, const CloudAccount& cloud) {
  ViewState& v = f.v;
  Group g{f, cloud, {}, {}, LooksBusy(v), false};
  if (cloud.ensure_session) cloud.ensure_session(v);
  if (cloud.read) g.account = cloud.read(v);
  g.cloud_busy = g.account.show_busy;
  g.facts = RelayFactsOf(f.cfg, LiveRoster(v).devices);
  // The field follows the configuration until the user edits it.
  SettingsPagesState& s = Pages(v);
  if (f.cfg.sync.relay.url != s.relay_url_synced && s.relay_url_draft == s.relay_url_synced) {
    s.relay_url_draft = f.cfg.sync.relay.url;
    s.relay_url_synced = f.cfg.sync.relay.url;
  }
  KeyedGroup(
      f.kit, f.ui, "relay", g.T("混合中转"), [&] { HeaderPill(g); }, "",
      [&] {
        EnableRow(g);
        UrlRow(g);
        SizeRow(g);
        if (g.facts.official) {
          if (cloud.read) AccountRow(g);
        } else {
          KeyRow(g);
        }
        if (g.facts.official_usage) UsageRows(g);
        if (!g.facts.relay_off && g.facts.peers >= 1 && g.facts.ready < g.facts.peers) {
          f.ui.NextKey("relay-route-note");
          SettingsNoteRow(f.ui, f.kit, g.T("部分设备尚未同步配置，双方在线连接一次后自动生效。"));
        }
      });
}

}  // namespace zuvi::desktopui::settings
