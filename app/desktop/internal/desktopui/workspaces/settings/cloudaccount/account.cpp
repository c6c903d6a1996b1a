#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/account.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/relay.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/cloudauth/cloud_api.h"
#include "internal/cloudauth/manager.h"
#include "internal/cloudauth/session_file.h"

namespace zuvi::desktopui::cloudsettings {
namespace {

using cloudauth::Session;

int64_t Now(const ViewState& v) { return v.live->core->Now(); }

std::unique_ptr<cloudauth::Manager> NewCloudManager(const std::string& dir,
                                                    const std::string& device_name) {
  return cloudauth::NewManager(
      {.profile_dir = dir, .device_name = [device_name] { return device_name; }});
}

std::string DeviceName(const config::Config& cfg) {
  return std::string(base::TrimSpace(cfg.device_name));
}

struct ActionStart {
  base::Context ctx;
  base::CancelFunc cancel;
  uint64_t serial = 0;
};

// Marks the action as running and returns its time-limited context.
ActionStart BeginAction(CloudAccountState& s, const ViewState& v, int64_t timeout_ms,
                        std::string_view label) {
  auto [ctx, cancel] = base::WithTimeout(v.live->core->ctx, timeout_ms);
  s.busy = true;
  s.busy_since = Now(v);
  s.busy_label = std::string(label);
  s.err.clear();
  s.cancel = cancel;
  s.has_cancel = true;
  return {ctx, cancel, ++s.action_serial};
}

// Clears the busy fields when the completion belongs to the running action; false when the user
// cancelled it (and perhaps started another one since).
bool EndAction(CloudAccountState& s, uint64_t serial) {
  s.last_stat_at = 0;
  s.settled_action = std::max(s.settled_action, serial);
  if (!s.busy || s.action_serial != serial) return false;
  s.busy = false;
  s.busy_since = 0;
  s.busy_label.clear();
  s.cancel = {};
  s.has_cancel = false;
  return true;
}

// Runs work on a background task, posts its apply function to the live model's results (dropped
// once the live context has ended), then releases the task's context.
void RunTask(ViewState& v, base::Context ctx, base::CancelFunc cancel,
             std::function<Apply(const base::Context&)> work) {
  std::shared_ptr<LiveCore> core = v.live->core;
  core->tasks.Spawn([core, ctx = std::move(ctx), cancel, work = std::move(work)] {
    Apply apply = work(ctx);
    if (apply) core->Post(core->ctx, std::move(apply));
    cancel();
  });
}

bool Canceled(const base::Context& ctx) {
  base::Status st = ctx.Err();
  return !st && st.error().Is(base::kCanceled);
}

void TakeState(CloudAccountState& s, const Session& session) {
  std::string state = session.EffectiveState();
  if (state == cloudauth::kStateActive) {
    s.ResetUsage();
    s.signed_in = true;
    s.reauth_required = false;
    s.session = session;
  } else if (state == cloudauth::kStateReauthRequired) {
    s.signed_in = false;
    s.reauth_required = true;
    s.session = session;
  }
}

void ForgetSession(CloudAccountState& s) {
  s.signed_in = false;
  s.reauth_required = false;
  s.session = {};
  s.ResetUsage();
}

}  // namespace

std::string CloudProfileDir(const ViewState& v) {
  if (!v.live) return "";
  std::string_view path = base::TrimSpace(v.live->config.path);
  if (path.empty()) return "";
  return std::filesystem::path(path).parent_path().string();
}

bool UsesOfficialRelay(const config::Config& cfg) {
  return base::TrimSpace(cfg.sync.relay.url).empty() && cfg.sync.relay.official_mode.value_or(true);
}

bool RelayKeyPresent(const config::Config& cfg) {
  const config::RelaySync& r = cfg.sync.relay;
  return r.access_key_set || r.env_access_key_set || !base::TrimSpace(r.access_key).empty();
}

void EnsureSessionLoaded(CloudAccountState& s, const ViewState& v) {
  std::string dir = CloudProfileDir(v);
  if (dir.empty()) return;
  int64_t now = Now(v);
  if (dir == s.loaded_dir && s.last_stat_at != 0 && now - s.last_stat_at < kSessionStatIntervalMs) {
    return;
  }
  s.last_stat_at = now;
  base::Result<base::FileInfo> info = base::Stat(cloudauth::SessionPath(dir));
  if (!info) {
    if (dir == s.loaded_dir && !s.has_file && !s.signed_in && !s.reauth_required) return;
    s.loaded_dir = dir;
    s.has_file = false;
    s.loaded_mod_ns = 0;
    s.loaded_size = 0;
    ForgetSession(s);
    return;
  }
  if (dir == s.loaded_dir && s.has_file && info->mtime_ns == s.loaded_mod_ns &&
      info->size == s.loaded_size) {
    return;
  }
  std::string previous_dir = s.loaded_dir;
  Session previous = s.session;
  s.loaded_dir = dir;
  s.has_file = true;
  s.loaded_mod_ns = info->mtime_ns;
  s.loaded_size = info->size;
  base::Result<cloudauth::LoadedSession> loaded = cloudauth::LoadSession(dir);
  if (!loaded || !loaded->present) {
    ForgetSession(s);
    return;
  }
  std::string state = loaded->session.EffectiveState();
  s.signed_in = state == cloudauth::kStateActive;
  s.reauth_required = state == cloudauth::kStateReauthRequired;
  s.session = loaded->session;
  if (dir == previous_dir && s.session.SameSignIn(previous)) return;
  s.ResetUsage();
}

bool ShowBusy(const CloudAccountState& s, int64_t now_ms) {
  return s.busy && (s.busy_since == 0 || now_ms - s.busy_since >= kCloudBusyThresholdMs);
}

int64_t NextBusyDeadline(const CloudAccountState& s, int64_t now_ms) {
  if (!s.busy || s.busy_since == 0) return 0;
  int64_t due = s.busy_since + kCloudBusyThresholdMs;
  return due > now_ms ? due : 0;
}

void StartLogin(const StatePtr& s, ViewState& v, bool provision, const config::Config& cfg) {
  if (s->busy || !v.live) return;
  auto [ctx, cancel, serial] = BeginAction(*s, v, kLoginTimeoutMs, "等待浏览器登录…");
  bool want_provision = provision && base::TrimSpace(cfg.sync.relay.url).empty();
  std::string dir = CloudProfileDir(v);
  std::string name = DeviceName(cfg);
  std::shared_ptr<cloudauth::Manager> manager = NewCloudManager(dir, name);
  cloudauth::BrowserOpener opener = nullptr;
  if (v.commands.Has<cmd::OpenExternalURL>()) {
    opener = [open = v.commands.Get<cmd::OpenExternalURL>()](const std::string& url) {
      return open(url);
    };
  }
  RunTask(v, ctx, cancel,
          [s, serial, want_provision, name, manager, opener](const base::Context& c) {
            Session session;
            base::Status failure;
            bool provisioned = false;
            base::Result<Session> signed_in =
                cloudauth::Login(c, {.device_name = name, .open_browser = opener});
            if (!signed_in) {
              failure = base::Err(signed_in.error());
            } else if (base::Result<Session> saved = manager->SetSession(c, *signed_in); !saved) {
              session = *signed_in;
              failure = base::Err(saved.error());
            } else {
              session = *saved;
              if (want_provision) {
                Session latest = session;
                base::Result<cloudauth::Manager::CredentialResult> cred =
                    manager->EnsureDeviceCredential(c, &latest);
                if (cred) {
                  session = cred->session;
                  provisioned = true;
                } else {
                  session = latest;
                  failure = base::Err(cred.error());
                }
              }
            }
            bool canceled = Canceled(c);
            return [s, serial, session, failure, provisioned, canceled](ViewState& view) {
              bool current = EndAction(*s, serial);
              TakeState(*s, session);
              if (!current) return;
              if (!failure) {
                if (!canceled) s->err = TrFormat(view, "登录失败：%s", failure.error().message());
                return;
              }
              s->err.clear();
              if (provisioned) ApplyRelayCredential(view);
            };
          });
}

void ProvisionRelay(const StatePtr& s, ViewState& v, const config::Config& cfg) {
  if (s->busy || !s->signed_in || !v.live) return;
  auto [ctx, cancel, serial] = BeginAction(*s, v, kProvisionTimeoutMs, "正在配置中转…");
  std::string dir = CloudProfileDir(v);
  std::shared_ptr<cloudauth::Manager> manager = NewCloudManager(dir, DeviceName(cfg));
  Session copy = s->session;
  RunTask(v, ctx, cancel, [s, serial, dir, manager, copy](const base::Context& c) {
    Session latest = copy;
    base::Status failure;
    if (dir.empty()) {
      if (base::Result<Session> seeded = manager->SetSession(c, copy); !seeded) {
        failure = base::Err(seeded.error());
      }
    }
    if (failure) {
      base::Result<cloudauth::Manager::CredentialResult> cred =
          manager->EnsureDeviceCredential(c, &latest);
      if (cred) {
        latest = cred->session;
      } else {
        failure = base::Err(cred.error());
      }
    }
    return [s, serial, latest, failure](ViewState& view) {
      if (!EndAction(*s, serial)) return;
      if (!failure) {
        if (latest.EffectiveState() == cloudauth::kStateReauthRequired) {
          s->signed_in = false;
          s->reauth_required = true;
          s->session = latest;
        }
        s->err = TrFormat(view, "配置中转失败：%s", failure.error().message());
        return;
      }
      s->signed_in = true;
      s->reauth_required = false;
      s->session = latest;
      s->err.clear();
      ApplyRelayCredential(view);
    };
  });
}

void ApplyRelayCredential(ViewState& v) {
  config::Config cfg = v.live->config.config;
  cfg.sync.relay.enabled = true;
  cfg.sync.relay.url.clear();
  settings::ForgetRelayURLDraft(v);
  SaveLiveConfig(v, cfg);
}

void StartLogout(const StatePtr& s, ViewState& v, const config::Config&) {
  if (s->busy || !s->signed_in || !v.live) return;
  auto [ctx, cancel, serial] = BeginAction(*s, v, kLogoutTimeoutMs, "正在退出…");
  std::string dir = CloudProfileDir(v);
  std::shared_ptr<cloudauth::Manager> manager = NewCloudManager(dir, "");
  Session copy = s->session;
  RunTask(v, ctx, cancel, [s, serial, dir, manager, copy](const base::Context& c) {
    if (!dir.empty() || manager->SetSession(c, copy)) (void)manager->Logout(c);
    return [s, serial](ViewState& view) {
      EndAction(*s, serial);
      ForgetSession(*s);
      s->err.clear();
      config::Config live = view.live->config.config;
      if (base::TrimSpace(live.sync.relay.url).empty() && live.sync.relay.enabled &&
          !RelayKeyPresent(live)) {
        live.sync.relay.enabled = false;
        SaveLiveConfig(view, live);
      }
    };
  });
}

void CancelAction(CloudAccountState& s) {
  if (s.has_cancel) s.cancel();
  s.cancel = {};
  s.has_cancel = false;
  s.busy = false;
  s.busy_since = 0;
  s.busy_label.clear();
  s.err.clear();
}

void EnsureUsageLoaded(const StatePtr& s, ViewState& v, const config::Config& cfg) {
  if (!v.live || !v.live->core->client || !UsesOfficialRelay(cfg) || !s->signed_in || s->busy ||
      s->usage_loading) {
    return;
  }
  int64_t now = Now(v);
  if (s->usage_last_try_at != 0 && now - s->usage_last_try_at < kUsageRetryMs) return;
  if (s->usage_loaded && s->usage_fetched_at != 0 && now - s->usage_fetched_at < kUsageRenewMs) {
    return;
  }
  RefreshUsage(s, v, cfg);
}

void RefreshUsage(const StatePtr& s, ViewState& v, const config::Config& cfg) {
  if (!v.live || !UsesOfficialRelay(cfg) || !s->signed_in || s->busy || s->usage_loading) return;
  auto [ctx, cancel] = base::WithTimeout(v.live->core->ctx, kUsageTimeoutMs);
  s->usage_loading = true;
  s->usage_last_try_at = Now(v);
  uint64_t mark = ++s->fetch_serial;
  s->usage_awaited = mark;
  std::string dir = CloudProfileDir(v);
  std::shared_ptr<cloudauth::Manager> manager = NewCloudManager(dir, DeviceName(cfg));
  Session start = s->session;
  RunTask(v, ctx, cancel, [s, mark, dir, manager, start](const base::Context& c) {
    Session latest;
    base::Result<cloudauth::RelayUsage> usage = base::Err(base::Error("no session"));
    if (dir.empty()) {
      if (base::Result<Session> seeded = manager->SetSession(c, start); !seeded) {
        usage = base::Err(seeded.error());
      } else {
        usage = manager->GetRelayUsage(c, &latest);
      }
    } else {
      usage = manager->GetRelayUsage(c, &latest);
    }
    return [s, mark, dir, start, latest, usage](ViewState& view) {
      s->settled_fetch = std::max(s->settled_fetch, mark);
      if (s->usage_awaited != mark || CloudProfileDir(view) != dir) return;
      if (!s->session.SameSignIn(start)) return;
      s->usage_loading = false;
      if (!UsesOfficialRelay(view.live->config.config)) {
        s->ResetUsage();
        return;
      }
      std::string state = latest.EffectiveState();
      if (!state.empty() && !latest.SameSignIn(start)) {
        s->ResetUsage();
        return;
      }
      if (!dir.empty()) {
        s->last_stat_at = 0;
        EnsureSessionLoaded(*s, view);
        if (s->usage_awaited != mark || !s->signed_in) return;
      }
      if (state == cloudauth::kStateReauthRequired) {
        if (dir.empty()) {
          s->signed_in = false;
          s->reauth_required = true;
          s->session = latest;
        }
        s->usage_err.clear();
        return;
      }
      if (usage) {
        if (dir.empty() && state == cloudauth::kStateActive) s->session = latest;
        s->usage = *usage;
        s->usage_loaded = true;
        s->usage_err.clear();
        s->usage_fetched_at = Now(view);
        return;
      }
      s->usage_err = Tr(view, s->usage_loaded ? "无法连接到云服务，当前显示上次缓存的用量快照。"
                                              : "暂无法获取混合中转用量，请稍后重试。");
    };
  });
}

void RelayChanged(CloudAccountState& s) {
  s.err.clear();
  s.last_stat_at = 0;
  s.ResetUsage();
}

std::string UsageManageURL(const CloudAccountState& s) {
  std::string origin;
  if (base::Result<std::string> url = cloudauth::ResolveCloudURL(s.session.cloud_url); url) {
    origin = *url;
  }
  if (origin.empty()) origin = std::string(cloudauth::kDefaultCloudURL);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + "/account/usage";
}

}  // namespace zuvi::desktopui::cloudsettings
