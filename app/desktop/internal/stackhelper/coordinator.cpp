// The session: start, exit, cursor, skip, the intake of copied items and the snapshot.
#include <algorithm>
#include <thread>

#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "base/text.h"

namespace zuvi::stackhelper {

std::shared_ptr<Coordinator> Coordinator::New(Options options) {
  return std::shared_ptr<Coordinator>(new Coordinator(std::move(options)));
}

Coordinator::Coordinator(Options options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? options_.clock : &base::RealClock()),
      enqueue_(kIntakeQueue) {
  if (!options_.history && options_.client)
    options_.history = ClientHistoryReader(*options_.client);
  if (!options_.settings) options_.settings = [] { return StackSettings{}; };
  if (!options_.shortcuts) {
    SessionShortcuts fixed = options_.default_shortcuts.value_or(DefaultSessionShortcuts());
    options_.shortcuts = [fixed] { return fixed; };
  }
  if (!options_.main_thread) {
    options_.main_thread = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  }
  if (!options_.spawn) {
    options_.spawn = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  }
  if (!options_.pause) {
    options_.pause = [](const base::Context& ctx, int64_t ms) { return ctx.SleepFor(ms); };
  }
  if (options_.capacity <= 0) options_.capacity = kDefaultCapacity;
  if (options_.self_write_ttl_ms <= 0) options_.self_write_ttl_ms = kDefaultSelfWriteTTLMs;
  if (options_.paste_throttle_ms <= 0) options_.paste_throttle_ms = kDefaultPasteThrottleMs;
  platform_ = options_.platform;
  clipboard_ = options_.clipboard;
}

void Coordinator::SetRuntime(std::shared_ptr<quickpanel::Platform> platform,
                             std::shared_ptr<ClipboardApplier> clipboard) {
  std::lock_guard lock(mu_);
  platform_ = std::move(platform);
  clipboard_ = std::move(clipboard);
}

// The state is taken under the report lock: a paste that ends a session on its own thread and
// the key update it queued on the main thread both report, and the older of the two must not
// reach the listener last.
void Coordinator::Notify() {
  if (!options_.on_change) return;
  std::lock_guard report(report_mu_);
  Snapshot s;
  {
    std::lock_guard lock(mu_);
    s = SnapshotLocked();
  }
  options_.on_change(s);
}

void Coordinator::Spawn(std::function<void()> fn) { options_.spawn(std::move(fn)); }

Snapshot Coordinator::SnapshotLocked() {
  Snapshot s;
  s.Active = active_;
  s.Mode_ = mode_;
  s.DisplayModePref = options_.settings().DisplayMode;
  if (s.DisplayModePref.empty()) s.DisplayModePref = "cursor";
  s.Items = items_;
  s.Index = static_cast<int64_t>(index_);
  s.Capacity = options_.capacity;
  s.Full = items_.size() >= static_cast<size_t>(options_.capacity);
  s.ShortcutsActive = shortcuts_active_;
  s.PasteInterceptActive = paste_intercept_active_;
  s.LastEvent = last_event_;
  s.Error = last_error_;
  return s;
}

Snapshot Coordinator::Status() {
  std::lock_guard lock(mu_);
  return SnapshotLocked();
}

bool Coordinator::Active() {
  std::lock_guard lock(mu_);
  return active_;
}

base::Result<Entry> Coordinator::Load(const base::Context& ctx, std::string_view id) {
  if (!options_.history) {
    return Entry{std::string(id), "", std::string(id), 0, "id:" + std::string(id)};
  }
  auto [limited, cancel] = base::WithTimeout(ctx, kLoadTimeoutMs);
  ZUVI_ASSIGN_OR_RETURN(api::HistoryItem item, options_.history->GetHistory(limited, id));
  base::Result<std::string> preview = options_.history->HistoryPreview(limited, item);
  const std::string text = preview ? *preview : std::string();
  Entry e;
  e.HistoryID = item.id;
  e.Kind = item.kind;
  e.TotalBytes = item.total_bytes;
  e.Title = std::string(base::TrimSpace(text));
  if (e.Title.empty()) e.Title = item.kind;
  e.Fingerprint = text.empty() ? "id:" + item.id
                               : item.kind + ":" + std::to_string(item.total_bytes) + ":" + text;
  return e;
}

Snapshot Coordinator::Start(const base::Context& ctx, std::string_view mode,
                            const std::vector<std::string>& ids) {
  std::vector<Entry> loaded;
  for (const std::string& id : ids) {
    if (loaded.size() >= static_cast<size_t>(options_.capacity)) break;
    if (id.empty()) continue;
    if (base::Result<Entry> e = Load(ctx, id)) loaded.push_back(std::move(*e));
  }
  {
    std::lock_guard lock(mu_);
    if (stopped_) return SnapshotLocked();
    active_ = true;
    if (ids.empty()) {
      mode_ = std::string(kModeEmptyCollect);
    } else {
      mode_ = mode.empty() ? std::string(kModeMultiSelect) : std::string(mode);
    }
    items_ = std::move(loaded);
    seen_history_ids_.clear();
    for (const Entry& e : items_) seen_history_ids_.insert(e.HistoryID);
    index_ = 0;
    intercepted_presses_ = 0;  // a press kept for the previous session is not this one's
    last_error_.clear();
    last_event_ = std::string(kEventStarted);
  }
  QueueShortcuts();
  Snapshot s = Status();
  Notify();
  return s;
}

Snapshot Coordinator::ToggleEmpty(const base::Context& ctx) {
  if (Active()) return Exit();
  return Start(ctx, kModeEmptyCollect, {});
}

Snapshot Coordinator::Exit() {
  Snapshot s;
  bool was_active = false;
  {
    std::lock_guard lock(mu_);
    was_active = active_;
    active_ = false;
    mode_.clear();
    items_.clear();
    seen_history_ids_.clear();
    index_ = 0;
    intercepted_presses_ = 0;
    last_error_.clear();
    if (was_active) last_event_ = std::string(kEventExited);
    s = SnapshotLocked();
  }
  QueueShortcuts();
  if (was_active) Notify();
  return s;
}

Snapshot Coordinator::Step(int delta) {
  Snapshot s;
  {
    std::lock_guard lock(mu_);
    if (!active_ || items_.empty()) return SnapshotLocked();
    const int64_t n = static_cast<int64_t>(items_.size());
    index_ = static_cast<size_t>(((delta % n) + static_cast<int64_t>(index_) + n) % n);
    last_error_.clear();
    last_event_ = std::string(kEventNavigated);
    s = SnapshotLocked();
  }
  Notify();
  return s;
}

Coordinator::Removal Coordinator::RemoveAtLocked(size_t i, std::string_view event) {
  Removal r;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  if (items_.empty()) {
    index_ = 0;
    if (mode_ == kModeMultiSelect) {
      active_ = false;
      mode_.clear();
      last_event_ = std::string(kEventCompleted);
      r.completed = true;
    }
  } else if (index_ >= items_.size()) {
    index_ = 0;
  }
  if (!r.completed) last_event_ = std::string(event);
  return r;
}

Snapshot Coordinator::Skip() {
  Snapshot s;
  bool queue = false;
  {
    std::lock_guard lock(mu_);
    if (!active_ || items_.empty()) return SnapshotLocked();
    Removal r = RemoveAtLocked(index_, kEventSkipped);
    queue = r.completed || items_.size() <= 1;
    s = SnapshotLocked();
  }
  if (queue) QueueShortcuts();
  Notify();
  return s;
}

void Coordinator::Observe(const api::Event& event) {
  if (event.kind != "history" || event.info.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (!active_ || stopped_) return;
  }
  std::string id = event.info;
  (void)enqueue_.TrySend(id);  // a full queue drops the ID
}

void Coordinator::Run(const base::Context& ctx) {
  for (;;) {
    base::Result<std::string> id = enqueue_.Receive(ctx);
    if (!id) return;
    HandleCopied(ctx, *id);
  }
}

size_t Coordinator::HandleQueued(const base::Context& ctx) {
  size_t n = 0;
  while (std::optional<std::string> id = enqueue_.TryReceive()) {
    HandleCopied(ctx, *id);
    ++n;
  }
  return n;
}

void Coordinator::PruneLocked(int64_t now) {
  for (auto* marks : {&self_applied_ids_, &self_applied_fingerprints_}) {
    std::erase_if(*marks, [now](const auto& kv) { return kv.second <= now; });
  }
}

bool Coordinator::MarkedLocked(const std::string& id, const std::string& fingerprint, int64_t now) {
  if (auto it = self_applied_ids_.find(id); it != self_applied_ids_.end() && now < it->second) {
    return true;
  }
  if (fingerprint.empty()) return false;
  auto it = self_applied_fingerprints_.find(fingerprint);
  return it != self_applied_fingerprints_.end() && now < it->second;
}

void Coordinator::HandleCopied(const base::Context& ctx, const std::string& id) {
  {
    std::lock_guard lock(mu_);
    if (!active_ || stopped_) return;
    const int64_t now = Now();
    PruneLocked(now);
    if (MarkedLocked(id, "", now) || seen_history_ids_.count(id) > 0) return;
  }
  base::Result<Entry> loaded = Load(ctx, id);
  if (!loaded) return;
  Entry entry = std::move(*loaded);
  bool queue = false;
  {
    std::lock_guard lock(mu_);
    if (!active_ || stopped_) return;
    const int64_t now = Now();
    PruneLocked(now);
    if (seen_history_ids_.count(entry.HistoryID) > 0 ||
        MarkedLocked(entry.HistoryID, entry.Fingerprint, now)) {
      return;
    }
    if (!items_.empty() &&
        (items_.back().HistoryID == entry.HistoryID ||
         (!entry.Fingerprint.empty() && entry.Fingerprint == items_.back().Fingerprint))) {
      last_event_ = std::string(kEventDuplicateIgnored);
    } else if (items_.size() < static_cast<size_t>(options_.capacity)) {
      const bool was_empty = items_.empty();
      seen_history_ids_.insert(entry.HistoryID);
      items_.push_back(std::move(entry));
      if (was_empty) index_ = 0;
      last_event_ = std::string(kEventEnqueued);
      queue = items_.size() <= 2;
    } else {
      last_event_ = std::string(kEventFull);
    }
  }
  if (queue) QueueShortcuts();
  Notify();
}

void Coordinator::RefreshConfig() {
  QueueShortcuts();
  {
    std::lock_guard lock(mu_);
    if (!active_) return;
  }
  Notify();
}

void Coordinator::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    active_ = false;
    items_.clear();
    seen_history_ids_.clear();
    index_ = 0;
  }
  ApplyShortcuts();
}

}  // namespace zuvi::stackhelper
