#include "internal/localconfig/manager.h"

#include <sodium.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>

#include "base/encoding.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/localconfig/parse.h"
#include "internal/localconfig/template.h"
#include "internal/localconfig/toml_writer.h"
#include "internal/localconfig/views.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "platform/file_lock.h"
#include "platform/file_watch.h"

namespace zuvi::config {
namespace {

constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

std::string Revision(std::string_view bytes) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return base::EncodeHex(digest);
}

std::string DirOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  return dir.empty() ? "." : dir.string();
}

// The relay URL as compared across edits.
std::string CanonicalRelayURL(std::string_view url) {
  std::string_view t = base::TrimSpace(url);
  if (t.empty()) return {};
  if (auto origin = relaycrypto::NormalizeRelayOrigin(t)) return *origin;
  std::string lower = base::AsciiLower(t);
  while (lower.ends_with('/')) lower.pop_back();
  return lower;
}

std::vector<std::string> RestartKeys(const Config& cur, const Config& started) {
  std::vector<std::string> keys;
  if (cur.telemetry.endpoint != started.telemetry.endpoint) keys.emplace_back("telemetry.endpoint");
  if (cur.storage.inbox != started.storage.inbox) keys.emplace_back("storage.inbox");
  for (std::string_view id :
       {kBuiltinP2P, kBuiltinSecurity, kBuiltinClassify, kBuiltinPreview, kBuiltinExport}) {
    if (cur.PluginEnabled(id) != started.PluginEnabled(id)) {
      keys.emplace_back("plugins");
      break;
    }
  }
  if (cur.ProcessorSettingsKey() != started.ProcessorSettingsKey()) {
    keys.emplace_back("plugins.settings");
  }
  if (cur.plugins.lua != started.plugins.lua || cur.plugins.order != started.plugins.order) {
    keys.emplace_back("plugins.lua");
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

void LogWarnings(const Logf& logf, const std::vector<std::string>& warnings) {
  if (!logf) return;
  for (const std::string& w : warnings) logf("config: deprecated setting: " + w);
}

std::unexpected<base::Error> Stale() { return base::Err(std::string(kErrChanged)); }

}  // namespace

base::Result<std::unique_ptr<Manager>> Manager::Open(std::string path, Logf logf) {
  ZUVI_RETURN_IF_ERROR(WriteTemplate(path));
  ZUVI_ASSIGN_OR_RETURN(std::string bytes, base::ReadFile(path, kMaxFileBytes));
  ZUVI_ASSIGN_OR_RETURN(ParseResult parsed, ParseWithMeta(bytes));
  std::unique_ptr<Manager> m(new Manager(std::move(path), std::move(logf)));
  m->cur_ = parsed.config;
  m->started_ = std::move(parsed.config);
  m->raw_ = std::move(bytes);
  m->deprecation_warnings_ = parsed.warnings;
  LogWarnings(m->logf_, parsed.warnings);
  return m;
}

Config Manager::Current() const {
  std::shared_lock lock(state_mu_);
  return cur_;
}

State Manager::State() const {
  std::shared_lock lock(state_mu_);
  ::zuvi::config::State s;
  s.revision = Revision(raw_);
  s.apply_error = apply_error_;
  s.path = path_;
  s.config = cur_;
  s.config.sync.relay.access_key_set = !cur_.sync.relay.access_key.empty();
  s.config.sync.relay.access_key.clear();
  if (!err_) s.error = err_.error().message();
  s.restart_required = RestartKeys(cur_, started_);
  s.deprecation_warnings = deprecation_warnings_;
  return s;
}

void Manager::SetOnChange(OnChangeFunc on_change) {
  std::unique_lock lock(state_mu_);
  on_change_ = std::move(on_change);
}

void Manager::Publish(const std::string* bytes, std::vector<std::string> warnings, Config next,
                      base::Status err) {
  Config previous, now;
  bool warnings_changed = false;
  OnChangeFunc on_change;
  {
    std::unique_lock lock(state_mu_);
    previous = cur_;
    err_ = err;
    if (bytes != nullptr) raw_ = *bytes;
    if (err) {
      cur_ = std::move(next);
      warnings_changed = warnings != deprecation_warnings_;
      deprecation_warnings_ = warnings;
    }
    now = cur_;
    on_change = on_change_;
  }
  if (warnings_changed) LogWarnings(logf_, warnings);
  if (on_change) on_change(previous, now, err);
}

base::Status Manager::Reload() {
  std::lock_guard io(io_mu_);
  return ReloadLocked(base::ReadFile(path_, kMaxFileBytes));
}

void Manager::ReloadIfChanged() {
  std::lock_guard io(io_mu_);
  base::Result<std::string> bytes = base::ReadFile(path_, kMaxFileBytes);
  {
    std::shared_lock lock(state_mu_);
    if (bytes && *bytes == raw_) return;
  }
  (void)ReloadLocked(std::move(bytes));  // published, not logged here
}

base::Status Manager::ReloadLocked(base::Result<std::string> bytes) {
  if (!bytes) {
    Publish(nullptr, {}, {}, base::Err(bytes.error()));
    return base::Err(bytes.error());
  }
  auto parsed = ParseWithMeta(*bytes);
  if (!parsed) {
    Publish(&*bytes, {}, {}, base::Err(parsed.error()));
    return base::Err(parsed.error());
  }
  Publish(&*bytes, std::move(parsed->warnings), std::move(parsed->config), {});
  return {};
}

base::Result<State> Manager::Replace(std::string_view expected_revision, std::string_view text) {
  ZUVI_ASSIGN_OR_RETURN(ParseResult parsed, ParseWithMeta(text));

  std::lock_guard io(io_mu_);
  const std::string dir = DirOf(path_);
  platform::FileLock write_lock(dir + "/" + std::string(kWriteLockName));
  if (!write_lock.Lock(base::Context::Background())) {
    return base::Err(std::string(kErrLock));
  }

  if (State().revision != expected_revision) return Stale();
  auto on_disk = base::ReadFile(path_, kMaxFileBytes);
  if (!on_disk) return base::Err(std::string(kErrRead));
  std::string key_in_force, url_in_force;
  {
    std::shared_lock lock(state_mu_);
    if (*on_disk != raw_) return Stale();
    key_in_force = cur_.sync.relay.access_key;
    url_in_force = cur_.sync.relay.url;
  }

  Config next = std::move(parsed.config);
  bool carried = false;
  if (!parsed.has_access_key && !key_in_force.empty() &&
      CanonicalRelayURL(url_in_force) == CanonicalRelayURL(next.sync.relay.url)) {
    next.sync.relay.access_key = key_in_force;
    carried = true;
  }
  std::string bytes;
  if (carried || !parsed.warnings.empty()) {
    auto encoded = EncodeToml(next);
    if (!encoded) return base::Err(std::string(kErrEncode));
    bytes = std::move(*encoded);
  } else {
    bytes = std::string(text);
  }

  auto staged = base::CreateStagingFile(dir, kStagedPrefix);
  if (!staged) return base::Err(std::string(kErrStage));
  const std::string staged_name = staged->name();
  base::Status saved =
      staged->WriteAll(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (saved) saved = staged->Sync();
  base::Status closed = staged->Close();
  if (saved && !closed) saved = closed;
  if (saved) saved = base::Rename(staged_name, path_);
  if (!saved) {
    (void)base::Remove(staged_name);
    return base::Err(std::string(kErrSave));
  }

  Publish(&bytes, std::move(parsed.warnings), std::move(next), {});
  return State();
}

base::Result<size_t> Manager::RemoveStaleStagedFiles() {
  std::lock_guard io(io_mu_);
  const std::string dir = DirOf(path_);
  platform::FileLock write_lock(dir + "/" + std::string(kWriteLockName));
  if (!write_lock.Lock(base::Context::Background())) {
    return base::Err(std::string(kErrLock));
  }
  ZUVI_ASSIGN_OR_RETURN(std::vector<base::DirEntry> entries, base::ReadDir(dir));
  size_t removed = 0;
  for (const base::DirEntry& e : entries) {
    if (!e.name.starts_with(kStagedPrefix) || e.type != base::FileType::kRegular) continue;
    ZUVI_RETURN_IF_ERROR(base::Remove(dir + "/" + e.name));
    ++removed;
  }
  return removed;
}

base::Status Manager::Watch(const base::Context& ctx, std::function<void()> on_event) {
  const std::string dir = DirOf(path_);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::DirWatcher> opened,
                        platform::DirWatcher::Open(dir));
  // Shared with the timer and the context callback, which may outlive this call by a moment.
  std::shared_ptr<platform::DirWatcher> watcher = std::move(opened);
  // A save between the load and this watch's start has no event to come: it is read now.
  ReloadIfChanged();
  const std::filesystem::path target = std::filesystem::path(path_).lexically_normal();
  auto due = std::make_shared<std::atomic<bool>>(false);
  base::CallbackHandle on_done = ctx.OnDone([watcher] { watcher->Wake(); });
  std::shared_ptr<base::Timer> timer;
  while (!ctx.Done()) {
    auto names = watcher->Next();
    if (ctx.Done()) break;
    if (!names) {
      if (logf_) logf_("config: watch error");
    } else {
      bool hit = false;
      for (const std::string& name : *names) {
        if (!name.empty() && (std::filesystem::path(dir) / name).lexically_normal() == target) {
          hit = true;
        }
      }
      if (hit) {
        if (timer) timer->Stop();
        timer = ctx.clock().AfterFunc(kWatchDebounceMs, [due, watcher] {
          *due = true;
          watcher->Wake();
        });
        if (on_event) on_event();
      }
    }
    if (due->exchange(false)) {
      timer.reset();
      (void)Reload();  // published, not logged here
    }
  }
  if (timer) timer->Stop();
  on_done.Stop();
  return {};
}

}  // namespace zuvi::config
