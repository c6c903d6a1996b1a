#include "app/desktop/internal/desktopui/workspaces/plugins/wetype_pairing.h"

#include <memory>
#include <utility>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/instance_panel.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_calls.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/presentation.h"
#include "internal/localapi/errors.h"

namespace zuvi::desktopui::plugins {
namespace {

using desktopkit::TextStyle;

bool LiveBusy(const ViewState& v) { return v.live && v.live->busy; }
bool PairingBusyShown(const ViewState& v) { return v.live && ShowBusy(*v.live); }

bool CodeComplete(const WeTypePairing& s) { return s.code.size() == kWeTypeCodeLength; }

void JoinedRow(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const ExternalChannel& ch) {
  ui.Column("connected").Children([&] {
    desktopkit::SettingsRow(kit, ui, Tr(v, ch.enabled ? "已加入共享空间" : "已暂停"), ch.name,
                            false, nullptr, nullptr);
  });
}

void PairForm(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const PluginsEnv& env,
              WeTypePairing& s, const api::PluginInfo& p) {
  bool start = false;
  ui.Column("pair-form").Padding(14, 16).Gap(10).Background(kit.LayTok().Card).Children([&] {
    ui.Box("instructions").Children([&] {
      kit.Text(ui,
               Tr(v, "在微信输入法的跨设备设置中获取配对码。如有提示，请在微信输入法中确认配对。"),
               TextStyle{.Kind = desktopkit::TextBody, .Tone = desktopkit::TextSecondary});
    });
    ui.Box("code").Children([&] {
      desktopkit::FieldResult field =
          desktopkit::CodeField(kit, ui,
                                {.Label = Tr(v, "6 位配对码"),
                                 .Length = int(kWeTypeCodeLength),
                                 .Value = &s.code,
                                 .Disabled = s.busy || PairingBusyShown(v)});
      start = start || field.Submitted;
    });
    ui.Row("join-row").Children([&] {
      ui.NextKey(gui::Key("join"));
      gui::El join = kit.Button(ui, Tr(v, s.busy ? "正在连接…" : "加入共享空间"),
                                {.Variant = desktopkit::ButtonPrimary,
                                 .Disabled = s.busy || PairingBusyShown(v) || !CodeComplete(s),
                                 .Busy = s.busy});
      start = start || join.Clicked();
    });
  });
  if (start && CodeComplete(s) && !s.busy && !LiveBusy(v)) PairWeType(v, env, p.id, false);
}

void NotReadyRow(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, std::string_view status,
                 const api::PluginInfo& p) {
  std::string description;
  if (!p.configured_enabled) {
    description = Tr(v, "启用插件并重启后，即可输入配对码。");
  } else if (p.restart_required) {
    description = Tr(v, "重启后即可输入配对码。");
  }
  ui.Column("not-ready").Children([&] {
    desktopkit::SettingsRow(kit, ui, Tr(v, status), description, false, nullptr, nullptr);
  });
}

// The outcome of a pairing on the UI thread.
void ApplyPairOutcome(ViewState& v, const std::weak_ptr<PluginsModel>& weak,
                      const std::string& plugin_id, const base::Status& outcome) {
  LiveState& live = *v.live;
  EndBusy(live);
  live.next_refresh = 0;
  std::shared_ptr<PluginsModel> m = weak.lock();
  if (!m || m->page.id != plugin_id) return;
  WeTypePairing& s = WeTypePairingState(PluginsEnv{m, nullptr});
  s.busy = false;
  s.message = WeTypePairMessage(outcome);
  if (!s.message.empty()) {
    ToastError(v, Tr(v, s.message), {.ID = std::string(kWeTypePairToast)});
  }
}

}  // namespace

bool IsKeyboardAppPlugin(const api::PluginInfo& p) {
  return p.external_channels && p.implementation_id == "zuvi.wxime";
}

bool WeTypeReady(const ViewState& v, const api::PluginInfo& p) {
  return ExternalPluginStatus(v, p).label == "运行中" && p.configured_enabled &&
         !p.restart_required;
}

const ExternalChannel* WeTypeChannel(const ViewState& v, std::string_view plugin_id) {
  for (const ExternalChannel& c : LiveRoster(v).channels) {
    if (c.backend_id == plugin_id) return &c;
  }
  return nullptr;
}

std::string WeTypePairMessage(const base::Status& outcome) {
  if (outcome.has_value()) return "";
  const std::string reason = api::ReasonOf(outcome);
  if (reason == "conflict") return "此插件已有配对。请在连接选项中恢复已有连接。";
  if (reason == "invalid_state") return "没有可恢复的连接。请使用新的配对码。";
  if (reason == "invalid_argument") return "配对码无效或已过期。";
  return "未能加入共享空间。请检查微信输入法并重试。";
}

WeTypePairing& WeTypePairingState(const PluginsEnv& env) {
  std::shared_ptr<WeTypePairing>& s = env.model->page.channel_pair;
  if (!s) s = std::make_shared<WeTypePairing>();
  return *s;
}

void WeTypePairingContent(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          const PluginsEnv& env, std::string_view status, bool ready,
                          const api::PluginInfo& p) {
  WeTypePairing& s = WeTypePairingState(env);
  ui.Column("wetype").Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "微信输入法共享空间"), nullptr, "", [&] {
      if (const ExternalChannel* ch = WeTypeChannel(v, p.id)) {
        JoinedRow(ui, v, kit, *ch);
      } else if (ready) {
        PairForm(ui, v, kit, env, s, p);
      } else {
        NotReadyRow(ui, v, kit, status, p);
      }
    });
  });
}

void WeTypeConnectionOptions(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                             const PluginsEnv& env, bool ready, const api::PluginInfo& p) {
  WeTypePairing& s = WeTypePairingState(env);
  bool resume = false;
  ui.Column("wetype-options").Children([&] {
    desktopkit::Disclosure(kit, ui, Tr(v, "连接选项"), &s.options_open, [&] {
      if (ready && WeTypeChannel(v, p.id) == nullptr) {
        ui.Row("resume-row").Children([&] {
          ui.NextKey(gui::Key("resume"));
          gui::El btn = kit.Button(
              ui, Tr(v, "恢复已有连接"),
              {.Variant = desktopkit::ButtonSecondary, .Disabled = s.busy || PairingBusyShown(v)});
          resume = btn.Clicked();
        });
      }
      ui.Column("create-instance").Children([&] { CreatePluginInstance(ui, v, kit, env, p); });
    });
  });
  if (resume && !s.busy && !LiveBusy(v)) PairWeType(v, env, p.id, true);
}

bool PairWeType(ViewState& v, const PluginsEnv& env, const std::string& plugin_id, bool resume) {
  if (!v.live || !env.model || !env.calls) return false;
  WeTypePairing& s = WeTypePairingState(env);
  LiveState& live = *v.live;
  if (live.busy || s.busy) return false;
  api::ChannelPairRequest request{.backend_id = plugin_id, .resume = resume};
  if (!resume) request.code = s.code;
  s.code.clear();
  s.message.clear();
  ToastDismiss(v, kWeTypePairToast);
  s.busy = true;
  StartBusy(live);
  std::shared_ptr<PluginCalls> calls = env.calls;
  std::weak_ptr<PluginsModel> weak = env.model;
  Job job = [calls, request, weak](const base::Context& ctx) -> Apply {
    base::Status outcome = calls->PairChannel(ctx, request).status;
    return [weak, id = request.backend_id, outcome = std::move(outcome)](ViewState& view) {
      ApplyPairOutcome(view, weak, id, outcome);
    };
  };
  if (EnqueueWithin(live, std::move(job), kWeTypePairTimeoutMs)) return true;
  s.busy = false;
  EndBusy(live);
  return false;
}

}  // namespace zuvi::desktopui::plugins
