#include "app/desktop/internal/quickpanel/panel_clipboard.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/encoding.h"
#include "base/random.h"

namespace zuvi::quickpanel {

namespace {

int64_t PartSize(const clip::Part& p) {
  return p.path.empty() ? static_cast<int64_t>(p.data.size()) : p.size;
}

bool SameRepresentation(const clip::Part& a, const clip::Part& b) {
  if (!a.path.empty() || !b.path.empty()) {
    return PartSize(a) == PartSize(b) &&
           clip::ImageDigest(a.data, a.sha256) == clip::ImageDigest(b.data, b.sha256);
  }
  return a.data == b.data;
}

std::vector<std::string> Paths(const clip::Snapshot& s) {
  std::vector<std::string> out;
  out.reserve(s.files.size());
  for (const clip::File& f : s.files) out.push_back(f.path);
  return out;
}

// The cleaned, non-empty paths.
std::vector<std::string> CleanPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    std::string c = std::filesystem::path(p).lexically_normal().string();
    if (!c.empty()) out.push_back(std::move(c));
  }
  return out;
}

// Whether the clipboard's files include at least one of the held ones.
bool SameHeldPaths(const std::vector<std::string>& clipboard,
                   const std::vector<std::string>& held) {
  const std::vector<std::string> now = CleanPaths(clipboard);
  for (const std::string& h : CleanPaths(held)) {
    if (std::find(now.begin(), now.end(), h) != now.end()) return true;
  }
  return false;
}

}  // namespace

std::string ClipboardMark(const clip::Snapshot& s) {
  if (s.parts.empty() && s.files.empty()) return "";
  std::vector<std::string> paths = Paths(s);
  std::sort(paths.begin(), paths.end());
  std::string stream = clip::Hash(s);
  for (const std::string& p : paths) stream += std::to_string(p.size()) + ":" + p;
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
  return base::EncodeHex(digest);
}

bool SameWrittenSnapshot(const clip::Snapshot& written, const clip::Snapshot& read) {
  if (written.files.empty()) {
    for (const clip::Part& w : written.parts) {
      bool found = false;
      for (const clip::Part& r : read.parts) {
        if (r.format == w.format && SameRepresentation(w, r)) {
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  return Paths(written) == Paths(read);
}

std::shared_ptr<PanelClipboard> PanelClipboard::Create(std::string profile,
                                                       std::shared_ptr<Board> board,
                                                       PanelClipboardOptions options) {
  return std::shared_ptr<PanelClipboard>(
      new PanelClipboard(std::move(profile), std::move(board), std::move(options)));
}

PanelClipboard::PanelClipboard(std::string profile, std::shared_ptr<Board> board,
                               PanelClipboardOptions options)
    : profile_(std::move(profile)),
      board_(std::move(board)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &base::RealClock()) {
  if (!options_.spawn) {
    options_.spawn = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  }
}

std::pair<std::string, base::Status> PanelClipboard::Apply(const base::Context& ctx,
                                                           const api::Client* client,
                                                           std::string_view history_id,
                                                           bool plain) {
  return ApplyAs(ctx, client, history_id, plain, false);
}

std::pair<std::string, base::Status> PanelClipboard::ApplyLocalOnly(const base::Context& ctx,
                                                                    const api::Client* client,
                                                                    std::string_view history_id,
                                                                    bool plain) {
  if (plain) return {"", base::Err(kErrNoPlainText)};
  return ApplyAs(ctx, client, history_id, false, true);
}

std::pair<std::string, base::Status> PanelClipboard::ApplyAs(const base::Context& ctx,
                                                             const api::Client* client,
                                                             std::string_view history_id,
                                                             bool plain, bool local_only) {
  if (!client || !board_ || history_id.empty()) return {"", base::Err(kErrClipboardChanged)};
  {
    std::lock_guard lock(mu_);
    client_ = *client;
  }
  FlushPendingReleases(*client);

  api::PanelApplyBeginRequest begin;
  begin.profile = profile_;
  begin.request_id = "panel-" + base::RandomHex(16);
  begin.history_id = std::string(history_id);
  begin.plain = plain;
  begin.local_only = local_only;
  if (base::Result<clip::Snapshot> before = board_->Read()) begin.observed_before = *before;

  api::Reply<api::PanelApplyGrant> grant = client->PanelApplyBegin(ctx, begin);
  if (!grant) {
    if (api::ReasonOf(grant.status) == "plain") return {"", base::Err(kErrNoPlainText)};
    return {"", base::Err(kErrClipboardChanged)};
  }
  if (grant->replayed) {
    base::Result<clip::Snapshot> now = board_->Read();
    if (now) {
      std::string mark = ClipboardMark(*now);
      if (!mark.empty()) return {mark, {}};
    }
    return {"", base::Err(kErrClipboardChanged)};
  }

  base::Status written;
  if (auto* releasing = dynamic_cast<ReleaseBoard*>(board_.get())) {
    std::function<void()> release;
    if (grant->has_files) {
      std::weak_ptr<PanelClipboard> weak = weak_from_this();
      release = [weak, service = grant->service_id, token = grant->token] {
        if (std::shared_ptr<PanelClipboard> self = weak.lock()) {
          self->options_.spawn([weak, service, token] {
            if (std::shared_ptr<PanelClipboard> s = weak.lock()) s->CheckRelease(service, token, 0);
          });
        }
      };
    }
    written = releasing->WriteWithRelease(grant->snapshot, std::move(release));
  } else {
    written = board_->Write(grant->snapshot);
  }
  if (!written) {
    SendFailure(*client, begin, grant.value, "write_failed");
    return {"", base::Err(kErrClipboardChanged)};
  }

  base::Result<clip::Snapshot> read = board_->Read();
  std::string mark = read ? ClipboardMark(*read) : "";
  if (!read || !SameWrittenSnapshot(grant->snapshot, *read) || mark.empty()) {
    SendFailure(*client, begin, grant.value, "conflict");
    return {"", base::Err(kErrClipboardChanged)};
  }

  if (options_.before_complete) {
    if (base::Status hook = options_.before_complete(); !hook) {
      if (grant->has_files) UpdateFileLease(grant.value);
      return {"", base::Err(base::Join({base::Error(kErrCompletionUnconfirmed), hook.error()}))};
    }
  }

  api::PanelApplyCompleteRequest complete;
  complete.profile = profile_;
  complete.service_id = grant->service_id;
  complete.request_id = begin.request_id;
  complete.token = grant->token;
  complete.outcome = "applied";
  complete.read_back = *read;
  api::Reply<api::PanelApplyCompleteReply> done = client->PanelApplyComplete(ctx, complete);
  if (!done || !done->applied) {
    if (grant->has_files) UpdateFileLease(grant.value);
    return {"", base::Err(kErrCompletionUnconfirmed)};
  }
  UpdateFileLease(grant.value);
  return {mark, {}};
}

void PanelClipboard::SendFailure(const api::Client& client,
                                 const api::PanelApplyBeginRequest& begin,
                                 const api::PanelApplyGrant& grant, const char* code) {
  api::PanelApplyCompleteRequest failed;
  failed.profile = profile_;
  failed.service_id = grant.service_id;
  failed.request_id = begin.request_id;
  failed.token = grant.token;
  failed.outcome = "failed";
  failed.error_code = code;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kRequestMs);
  (void)client.PanelApplyComplete(ctx, failed);
}

void PanelClipboard::UpdateFileLease(const api::PanelApplyGrant& grant) {
  std::function<void()> stop;
  {
    std::lock_guard lock(mu_);
    stop = std::move(stop_watch_);
    stop_watch_ = nullptr;
    if (!grant.has_files) {
      held_service_.clear();
      held_token_.clear();
      held_paths_.clear();
    } else {
      held_service_ = grant.service_id;
      held_token_ = grant.token;
      held_paths_ = Paths(grant.snapshot);
    }
  }
  if (stop) stop();
  if (!grant.has_files) return;

  const std::string service = grant.service_id, token = grant.token;
  std::weak_ptr<PanelClipboard> weak = weak_from_this();
  if (auto* watching = dynamic_cast<ChangeWatchBoard*>(board_.get())) {
    std::function<void()> stop_new = watching->WatchChanges([weak, service, token] {
      if (std::shared_ptr<PanelClipboard> self = weak.lock()) {
        self->options_.spawn([weak, service, token] {
          if (std::shared_ptr<PanelClipboard> s = weak.lock()) s->CheckRelease(service, token, 0);
        });
      }
    });
    bool keep = false;
    {
      std::lock_guard lock(mu_);
      keep = !closed_ && held_service_ == service && held_token_ == token;
      if (keep) stop_watch_ = stop_new;
    }
    if (!keep && stop_new) stop_new();
  }
  options_.spawn([weak, service, token] {
    if (std::shared_ptr<PanelClipboard> s = weak.lock()) s->CheckRelease(service, token, 0);
  });
}

void PanelClipboard::CheckReleaseLater(const std::string& service_id, const std::string& token,
                                       int attempt, int64_t delay_ms) {
  std::weak_ptr<PanelClipboard> weak = weak_from_this();
  clock_->AfterFunc(delay_ms, [weak, service_id, token, attempt] {
    if (std::shared_ptr<PanelClipboard> self = weak.lock()) {
      self->options_.spawn([weak, service_id, token, attempt] {
        if (std::shared_ptr<PanelClipboard> s = weak.lock()) {
          s->CheckRelease(service_id, token, attempt);
        }
      });
    }
  });
}

void PanelClipboard::CheckRelease(const std::string& service_id, const std::string& token,
                                  int attempt) {
  base::Result<clip::Snapshot> now = board_->Read();
  std::function<void()> stop;
  std::optional<api::Client> client;
  {
    std::lock_guard lock(mu_);
    if (closed_ || held_service_ != service_id || held_token_ != token || held_token_.empty()) {
      return;
    }
    if (!now) {
      if (attempt < kMaxReadAttempts) CheckReleaseLater(service_id, token, attempt + 1, kRetryMs);
      return;
    }
    if (SameHeldPaths(Paths(*now), held_paths_)) return;
    held_service_.clear();
    held_token_.clear();
    held_paths_.clear();
    stop = std::move(stop_watch_);
    stop_watch_ = nullptr;
    client = client_;
  }
  if (stop) stop();
  if (client) SendRelease(*client, {service_id, token, Paths(*now)}, true);
}

bool PanelClipboard::SendRelease(const api::Client& client, const PendingRelease& release,
                                 bool queue) {
  if (release.token.empty()) return true;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kRequestMs);
  base::Status sent = client.PanelApplyRelease(ctx, profile_, release.service_id, release.token,
                                               release.current_paths);
  if (sent) return true;
  if (queue) {
    std::lock_guard lock(mu_);
    if (pending_.size() < kMaxPendingReleases) pending_.push_back(release);
  }
  return false;
}

void PanelClipboard::FlushPendingReleases(const api::Client& client) {
  std::vector<PendingRelease> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(pending_);
  }
  std::vector<PendingRelease> failed;
  for (const PendingRelease& r : taken) {
    if (!SendRelease(client, r, false)) failed.push_back(r);
  }
  if (failed.empty()) return;
  std::lock_guard lock(mu_);
  failed.insert(failed.end(), pending_.begin(), pending_.end());
  if (failed.size() > kMaxPendingReleases) failed.resize(kMaxPendingReleases);
  pending_ = std::move(failed);
}

bool PanelClipboard::Matches(std::string_view mark) {
  if (mark.empty() || !board_) return false;
  base::Result<clip::Snapshot> now = board_->Read();
  return now && ClipboardMark(*now) == mark;
}

void PanelClipboard::Close() {
  std::function<void()> stop;
  std::optional<api::Client> client;
  PendingRelease held;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    stop = std::move(stop_watch_);
    stop_watch_ = nullptr;
    held = {held_service_, held_token_, {}};
    held_service_.clear();
    held_token_.clear();
    held_paths_.clear();
    client = client_;
  }
  if (stop) stop();
  if (!client) return;
  FlushPendingReleases(*client);
  if (!held.token.empty()) SendRelease(*client, held, false);
}

size_t PanelClipboard::PendingReleases() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

}  // namespace zuvi::quickpanel
