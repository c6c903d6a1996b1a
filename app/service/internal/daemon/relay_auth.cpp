#include "app/service/internal/daemon/relay_auth.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "internal/cloudauth/session_file.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "platform/file_watch.h"

namespace zuvi::daemon {
namespace {

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::optional<std::string> Origin(std::string_view url) {
  const std::string_view t = base::TrimSpace(url);
  if (t.empty()) return std::nullopt;
  base::Result<std::string> o = relaycrypto::NormalizeRelayOrigin(t);
  if (!o) return std::nullopt;
  return std::move(*o);
}

}  // namespace

RelayEnvironment RelayEnvironment::FromProcess() {
  return {EnvOrEmpty("ZUVI_RELAY_URL"), EnvOrEmpty("ZUVI_RELAY_ACCESS_KEY")};
}

bool ApplyRelayURLFallback(engine::Settings& s, const RelayEnvironment& env) {
  if (!base::TrimSpace(s.sync.relay.url).empty()) return true;
  if (base::TrimSpace(env.url).empty()) return true;
  if (!Origin(env.url)) return false;
  s.sync.relay.url = std::string(base::TrimSpace(env.url));
  return true;
}

ServiceRelayAuth::ServiceRelayAuth(RelayAuthOptions opts)
    : profile_dir_(std::move(opts.profile_dir)),
      env_(std::move(opts.env)),
      clock_(opts.clock != nullptr ? opts.clock : &base::RealClock()),
      logger_(opts.logger),
      cloud_(std::move(opts.cloud)),
      official_(opts.official_origin.empty() ? std::string(relayclient::kOfficialOrigin)
                                             : std::move(opts.official_origin)) {}

void ServiceRelayAuth::SetConfigured(std::string_view url, std::string_view access_key) {
  std::lock_guard lock(mu_);
  url_ = std::string(url);
  access_key_ = std::string(access_key);
}

std::string ServiceRelayAuth::ConfiguredOriginLocked() const {
  if (!base::TrimSpace(url_).empty()) return Origin(url_).value_or("");
  if (auto o = Origin(env_.url)) return *o;
  return official_;
}

std::pair<std::string, bool> ServiceRelayAuth::AccessKey(std::string_view origin) {
  std::lock_guard lock(mu_);
  return KeyLocked(origin);
}

std::pair<std::string, bool> ServiceRelayAuth::KeyLocked(std::string_view origin) {
  if (!origin.empty() && origin == ConfiguredOriginLocked()) {
    const std::string_view configured = base::TrimSpace(access_key_);
    if (!configured.empty()) return {std::string(configured), true};
    const std::string_view from_env = base::TrimSpace(env_.access_key);
    if (!from_env.empty()) return {std::string(from_env), true};
  }
  RefreshLocked(false);
  std::optional<cloudauth::DeviceCredential> cred = session_.RelayCredential(origin, clock_->Now());
  if (!cred) return {"", false};
  return {std::move(cred->credential), true};
}

bool ServiceRelayAuth::OnUnauthorized(const base::Context& ctx, std::string_view origin,
                                      std::string_view presented) {
  if (ctx.Done()) return false;
  std::lock_guard lock(mu_);
  RefreshLocked(true);
  auto [key, ok] = KeyLocked(origin);
  return ok && key != presented;
}

bool ServiceRelayAuth::CheckSession() {
  std::lock_guard lock(mu_);
  return RefreshLocked(false);
}

bool ServiceRelayAuth::RefreshLocked(bool force) {
  if (profile_dir_.empty()) return false;
  const std::string path = cloudauth::SessionPath(profile_dir_);
  Stamp now;
  if (base::Result<base::FileInfo> info = base::Stat(path)) {
    now = {true, info->size, info->mtime_ns, info->ino};
  }
  if (loaded_ && !force && now == stamp_) return false;
  const bool first = !loaded_;
  loaded_ = true;
  stamp_ = now;
  cloudauth::Session next;
  if (now.exists) {
    base::Result<cloudauth::LoadedSession> read = cloudauth::LoadSession(profile_dir_);
    if (read) {
      read_failed_ = false;
      if (read->present) next = std::move(read->session);
    } else if (!read_failed_) {
      // The reason stays out: a decoding error may quote the file, and the file holds secrets.
      read_failed_ = true;
      if (logger_ != nullptr) {
        logger_->Warn(
            "the cloud account's session cannot be read; its relay credentials are "
            "not used",
            {{"path", path}});
      }
    }
  }
  session_ = std::move(next);
  Credentials offered{session_.EffectiveState(), session_.device_credential,
                      session_.relay_credentials, session_.discovery()};
  const bool changed = !(offered == offered_);
  offered_ = std::move(offered);
  return changed && !first;
}

base::Status ServiceRelayAuth::WatchSession(const base::Context& ctx,
                                            const std::function<void()>& changed) {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::DirWatcher> opened,
                        platform::DirWatcher::Open(profile_dir_));
  // Shared with the context's callback, which may run a moment after this returns.
  std::shared_ptr<platform::DirWatcher> watcher = std::move(opened);
  base::CallbackHandle on_done = ctx.OnDone([watcher] { watcher->Wake(); });
  // A change since the keys were last asked for is news too; later ones are measured from here.
  if (CheckSession() && changed) changed();
  while (!ctx.Done()) {
    base::Result<std::vector<std::string>> names = watcher->Next();
    if (ctx.Done()) break;
    if (!names) continue;  // the watcher stays usable; the next event reads the file anyway
    bool hit = false;
    for (const std::string& name : *names) hit = hit || name == cloudauth::kSessionFileName;
    if (hit && CheckSession() && changed) changed();
  }
  on_done.Stop();
  return {};
}

bool ServiceRelayAuth::Ensure(const base::Context& ctx, std::string_view origin, bool drain) {
  bool have = false;
  bool rotate = false;
  bool signed_in = false;
  {
    std::lock_guard lock(mu_);
    have = KeyLocked(origin).second;
    const int64_t now = clock_->Now();
    signed_in = session_.EffectiveState() == cloudauth::kStateActive;
    if (std::optional<cloudauth::DeviceCredential> c = session_.RelayCredential(origin, now)) {
      rotate = c->rotate_after_ms > 0 && now >= c->rotate_after_ms;
    }
  }
  if ((have && !rotate) || !cloud_ || !signed_in || ctx.Done()) return have;
  if (!cloud_->EnsureRelayCredential(ctx, std::string(origin), drain)) return have;
  std::lock_guard lock(mu_);
  RefreshLocked(true);
  return KeyLocked(origin).second;
}

void ServiceRelayAuth::EnsureDrainingRelayOrigin(const base::Context& ctx,
                                                 std::string_view origin) {
  (void)Ensure(ctx, origin, true);
}

bool ServiceRelayAuth::EnsureRelayOrigin(const base::Context& ctx, std::string_view origin) {
  return Ensure(ctx, origin, false);
}

std::optional<engine::relay::RelayDirectory> ServiceRelayAuth::Directory(const base::Context& ctx,
                                                                         bool refresh) {
  bool fetch = false;
  {
    std::lock_guard lock(mu_);
    RefreshLocked(false);
    fetch = refresh && cloud_ && session_.EffectiveState() == cloudauth::kStateActive &&
            !session_.discovery().current(clock_->Now());
  }
  // The fetch stores the directory in the session file, read again below.
  if (fetch) (void)cloud_->RelayDirectory(ctx, true);
  std::lock_guard lock(mu_);
  RefreshLocked(fetch);
  engine::relay::RelayDirectory dir;
  if (session_.EffectiveState() == cloudauth::kStateActive) {
    const cloudauth::RelayDiscovery d = session_.discovery().validated(clock_->Now());
    if (d.trusted_origins && !d.trusted_origins->empty()) {
      dir.preferred = d.recommended_origin;
      dir.origins = *d.trusted_origins;
      return dir;
    }
  }
  // Without the account's directory the official relay is the built-in one alone.
  dir.preferred = official_;
  dir.origins = {official_};
  return dir;
}

}  // namespace zuvi::daemon
