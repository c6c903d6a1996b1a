#include "app/service/internal/daemon/desktop_updates.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/random.h"
#include "internal/desktopupdate/desktopupdate.h"

namespace zuvi::daemon {

namespace {
// What survives a restart: the registered build and the preferences.
struct SavedUpdates {
  std::string current_version;
  std::string public_key;
  bool auto_check_update = true;
  bool auto_download_update = true;
  std::string skip_version;
};
}  // namespace

// What a check found: the feed's selection, and the token of its archive ("" when the check
// found a newer build it was not to download).
struct DesktopUpdates::Found {
  std::string token;
  std::string manifest;
};

struct DesktopUpdates::Job {
  api::DesktopUpdateRequest request;
  bool background = false;
  base::Event done;
  std::optional<base::Result<Found>> result;  // set before done
};

namespace {

constexpr std::string_view kStateFile = "desktop-update.json";
constexpr std::string_view kDownloadDir = "desktop-update";
constexpr size_t kMaxStateFile = 64 * 1024;
constexpr size_t kTokenBytes = 16;

}  // namespace
}  // namespace zuvi::daemon

template <>
struct zuvi::base::json::Fields<zuvi::daemon::SavedUpdates> {
  using T = zuvi::daemon::SavedUpdates;
  static constexpr auto kList =
      FieldList{Field("current_version", &T::current_version), Field("public_key", &T::public_key),
                Field("auto_check_update", &T::auto_check_update),
                Field("auto_download_update", &T::auto_download_update),
                Field("skip_version", &T::skip_version)};
};

namespace zuvi::daemon {
namespace {

using desktopupdate::NumberedVersion;
using desktopupdate::ParseNumberedVersion;

base::Status Validate(const api::DesktopUpdateRequest& r) {
  if (!ParseNumberedVersion(r.current_version)) {
    return base::Err(kErrInvalidRequest,
                     "current_version must read <major>.<minor>.<patch>-build.<number>");
  }
  base::Result<std::vector<uint8_t>> key = base::DecodeBase64(r.public_key);
  if (!key || key->size() != 32) {
    return base::Err(kErrInvalidRequest, "public_key must be a Base64 Ed25519 public key");
  }
  return {};
}

// Whether version a is newer than b; a version that does not parse is never newer.
bool Newer(std::string_view a, std::string_view b) {
  std::optional<NumberedVersion> va = ParseNumberedVersion(a);
  std::optional<NumberedVersion> vb = ParseNumberedVersion(b);
  return va && vb && *va > *vb;
}

api::DesktopUpdateSelection NoSelection() { return {"", base::json::Raw{"{}"}}; }

}  // namespace

HeldArchive::~HeldArchive() = default;

base::Result<size_t> HeldArchive::ReadAt(std::span<uint8_t> buf, int64_t offset) const {
  return file_->file().ReadAt(buf, offset);
}

base::Result<std::unique_ptr<DesktopUpdates>> DesktopUpdates::Open(
    std::string state_dir, DesktopUpdateOptions options, std::function<std::string()> channel,
    std::function<std::string()> language) {
  std::unique_ptr<DesktopUpdates> u(new DesktopUpdates());
  u->state_dir_ = std::move(state_dir);
  u->download_dir_ = u->state_dir_ + "/" + std::string(kDownloadDir);
  u->options_ = std::move(options);
  if (u->options_.target.empty()) u->options_.target = std::string(desktopupdate::kThisTarget);
  if (u->options_.release_origin.empty()) {
    u->options_.release_origin = std::string(desktopupdate::kOfficialReleaseOrigin);
  }
  u->clock_ = u->options_.clock != nullptr ? u->options_.clock : &base::RealClock();
  u->channel_ = std::move(channel);
  u->language_ = std::move(language);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  u->ctx_ = ctx;
  u->cancel_ = std::move(cancel);
  u->gate_ = std::make_shared<TimerGate>();
  u->gate_->self = u.get();

  // Archives are held only while this service runs: whatever an earlier run left goes.
  ZUVI_RETURN_IF_ERROR(base::RemoveAll(u->download_dir_));
  ZUVI_RETURN_IF_ERROR(base::EnsurePrivateDir(u->download_dir_));

  base::Result<std::string> text =
      base::ReadFile(u->state_dir_ + "/" + std::string(kStateFile), kMaxStateFile);
  if (!text && !text.error().Is(base::kErrNotExist)) return base::Err(text.error());
  // A damaged record counts as none: the desktop registers again at its next start.
  SavedUpdates saved;
  if (text) {
    if (base::Result<SavedUpdates> parsed = base::json::Unmarshal<SavedUpdates>(*text)) {
      saved = std::move(*parsed);
    }
  }
  std::lock_guard lock(u->mu_);
  u->auto_check_ = saved.auto_check_update;
  u->auto_download_ = saved.auto_download_update;
  u->skip_version_ = saved.skip_version;
  api::DesktopUpdateRequest reg{saved.current_version, saved.public_key};
  if (Validate(reg)) u->registered_ = std::move(reg);
  u->ScheduleLocked(u->options_.first_check_ms);
  return u;
}

DesktopUpdates::~DesktopUpdates() { Close(); }

void DesktopUpdates::Close() {
  // A timer callback that already runs finishes before the gate closes.
  if (gate_) {
    std::lock_guard gate(gate_->mu);
    gate_->self = nullptr;
  }
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (timer_) timer_->Stop();
    timer_.reset();
    worker = std::move(worker_);
  }
  cancel_();
  if (worker.joinable()) worker.join();
}

base::Status DesktopUpdates::SaveLocked() {
  SavedUpdates s{registered_.current_version, registered_.public_key, auto_check_, auto_download_,
                 skip_version_};
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(s));
  return base::AtomicReplace(state_dir_ + "/" + std::string(kStateFile), text, 0600);
}

api::DesktopUpdateStatus DesktopUpdates::Status() const {
  std::lock_guard lock(mu_);
  return {auto_check_, auto_download_, available_version_};
}

void DesktopUpdates::DropStaleLocked(std::string_view current_version) {
  if (pending_ && !Newer(pending_->version, current_version)) pending_.reset();
  if (!available_version_.empty() && !Newer(available_version_, current_version)) {
    available_version_.clear();
  }
}

base::Result<api::DesktopUpdateStatus> DesktopUpdates::Register(
    const api::DesktopUpdateRequest& request) {
  ZUVI_RETURN_IF_ERROR(Validate(request));
  std::lock_guard lock(mu_);
  const api::DesktopUpdateRequest before = registered_;
  const bool changed =
      before.current_version != request.current_version || before.public_key != request.public_key;
  registered_ = request;
  if (base::Status st = SaveLocked(); !st) {
    registered_ = before;
    return base::Err(st.error());
  }
  DropStaleLocked(request.current_version);
  if (changed || !timer_) ScheduleLocked(options_.first_check_ms);
  return api::DesktopUpdateStatus{auto_check_, auto_download_, available_version_};
}

base::Result<api::DesktopUpdateStatus> DesktopUpdates::SetPreferences(
    const api::DesktopUpdatePreferences& prefs) {
  std::lock_guard lock(mu_);
  const bool check_before = auto_check_, download_before = auto_download_;
  const std::string skip_before = skip_version_;
  if (prefs.auto_check_update) auto_check_ = *prefs.auto_check_update;
  if (prefs.auto_download_update) auto_download_ = *prefs.auto_download_update;
  if (!prefs.skip_version.empty()) skip_version_ = prefs.skip_version;
  if (base::Status st = SaveLocked(); !st) {
    auto_check_ = check_before;
    auto_download_ = download_before;
    skip_version_ = skip_before;
    return base::Err(st.error());
  }
  if (!skip_version_.empty()) {
    if (pending_ && pending_->version == skip_version_) pending_.reset();
    if (available_version_ == skip_version_) available_version_.clear();
  }
  if (!auto_check_) {
    if (timer_) timer_->Stop();
    timer_.reset();
  } else if (!check_before || (auto_download_ && !download_before) || !timer_) {
    ScheduleLocked(options_.first_check_ms);
  }
  return api::DesktopUpdateStatus{auto_check_, auto_download_, available_version_};
}

void DesktopUpdates::ScheduleLocked(int64_t delay_ms) {
  if (closed_ || !auto_check_ || registered_.current_version.empty()) return;
  if (timer_) timer_->Stop();
  timer_ = clock_->AfterFunc(delay_ms, [gate = gate_] {
    std::lock_guard lock(gate->mu);
    if (gate->self != nullptr) gate->self->OnTimer();
  });
}

void DesktopUpdates::OnTimer() {
  std::lock_guard lock(mu_);
  timer_.reset();
  if (closed_ || !auto_check_ || registered_.current_version.empty()) return;
  // A check that runs now stands for this one; the next comes after the usual interval.
  if (running_) return ScheduleLocked(options_.check_interval_ms);
  (void)StartJobLocked(registered_, /*background=*/true);
}

std::shared_ptr<DesktopUpdates::Job> DesktopUpdates::StartJobLocked(
    const api::DesktopUpdateRequest& request, bool background) {
  auto job = std::make_shared<Job>();
  job->request = request;
  job->background = background;
  // The previous check's thread has recorded its outcome and only returns.
  if (worker_.joinable()) worker_.join();
  running_ = job;
  worker_ = std::thread([this, job] {
    base::Result<Found> r = RunCheck(ctx_, job->request, job->background);
    std::lock_guard lock(mu_);
    const bool ok = r.has_value();
    job->result = std::move(r);
    running_ = nullptr;
    if (job->background) ScheduleLocked(ok ? options_.check_interval_ms : options_.retry_ms);
    idle_cv_.notify_all();
    job->done.Set();
  });
  return job;
}

base::Result<DesktopUpdates::Found> DesktopUpdates::RunCheck(
    const base::Context& ctx, const api::DesktopUpdateRequest& request, bool background) {
  desktopupdate::Source source;
  source.Base = options_.release_origin;
  source.Target = options_.target;
  source.Key = request.public_key;
  source.CurrentVersion = request.current_version;
  std::string channel = channel_ ? channel_() : "";
  if (channel.empty()) channel = "stable";
  std::string language = language_ ? language_() : "";
  if (language.empty()) language = "en";
  source.Channel = [channel] { return channel; };
  source.Language = [language] { return language; };
  source.settings.transport = options_.transport;
  source.settings.temp_dir = download_dir_;
  source.settings.retry_base_ms = options_.retry_base_ms;

  ZUVI_ASSIGN_OR_RETURN(std::string manifest, source.Manifest(ctx, false));
  ZUVI_ASSIGN_OR_RETURN(desktopupdate::UpdateManifest m, desktopupdate::ParseUpdateManifest(manifest));
  Found found{"", manifest};
  {
    std::lock_guard lock(mu_);
    if (!Newer(m.version, request.current_version)) {
      // Nothing newer is released (any more) for this build.
      pending_.reset();
      available_version_.clear();
      found.token = base::RandomHex(kTokenBytes);
      return found;
    }
    if (background && m.version == skip_version_) {
      if (available_version_ == m.version) available_version_.clear();
      return found;
    }
    if (background && !auto_download_) {
      available_version_ = m.version;
      return found;
    }
    if (pending_ && pending_->url == m.url && pending_->sha256 == m.sha256 &&
        pending_->signature == m.signature && pending_->key == request.public_key &&
        pending_->archive->size() == m.size) {
      pending_->manifest = manifest;
      available_version_ = m.version;
      found.token = pending_->archive->token();
      return found;
    }
  }
  // Size, digest, signature and the release identity are checked before anything is kept.
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<desktopupdate::ArchiveFile> file, source.Open(ctx, m.url));
  auto held = std::make_shared<HeldArchive>();
  held->token_ = base::RandomHex(kTokenBytes);
  held->size_ = m.size;
  held->file_ = std::move(file);
  std::lock_guard lock(mu_);
  pending_ = Pending{held, manifest, m.version, request.public_key, m.url, m.sha256, m.signature};
  available_version_ = m.version;
  found.token = held->token();
  return found;
}

base::Result<api::DesktopUpdateSelection> DesktopUpdates::Check(
    const base::Context& ctx, const api::DesktopUpdateRequest& request) {
  ZUVI_RETURN_IF_ERROR(Validate(request));
  for (;;) {
    std::shared_ptr<Job> job;
    bool mine = false;
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::Err("the service is shutting down");
      if (!running_) {
        job = StartJobLocked(request, /*background=*/false);
        mine = true;
      } else {
        job = running_;
        mine = !job->background && job->request.current_version == request.current_version &&
               job->request.public_key == request.public_key;
      }
    }
    ZUVI_RETURN_IF_ERROR(job->done.Wait(ctx));
    if (!mine) continue;  // the check that ran was another's: run this one now
    const base::Result<Found>& r = *job->result;
    if (!r) return base::Err(r.error());
    return api::DesktopUpdateSelection{r->token, base::json::Raw{r->manifest}};
  }
}

base::Result<api::DesktopUpdateSelection> DesktopUpdates::Candidate(
    const api::DesktopUpdateRequest& request) {
  ZUVI_RETURN_IF_ERROR(Validate(request));
  std::lock_guard lock(mu_);
  if (!pending_ || !Newer(pending_->version, request.current_version) ||
      pending_->version == skip_version_ || pending_->key != request.public_key) {
    return NoSelection();
  }
  return api::DesktopUpdateSelection{pending_->archive->token(),
                                     base::json::Raw{pending_->manifest}};
}

std::shared_ptr<const HeldArchive> DesktopUpdates::Archive(std::string_view token) const {
  std::lock_guard lock(mu_);
  if (token.empty() || !pending_ || pending_->archive->token() != token) return nullptr;
  return pending_->archive;
}

base::Status DesktopUpdates::WaitIdle(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  return ctx.Wait(lock, idle_cv_, [this] { return running_ == nullptr; });
}

}  // namespace zuvi::daemon
