#include "engine/relay/mailboxes.h"

#include <mutex>
#include <utility>

#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::engine::relay {

namespace {

constexpr int64_t kUnhealthyMs = 60'000;

}  // namespace

Mailboxes::Mailboxes(const CoordinatorEnv& env,
                     std::function<void(std::shared_ptr<Mailbox>)> run_loop)
    : env_(env), run_loop_(std::move(run_loop)) {}

base::Result<std::shared_ptr<relayclient::Client>> Mailboxes::MakeClient(
    const std::string& origin, const std::string& access_key) {
  relayclient::Config c;
  c.base_url = origin;
  c.access_key = access_key;
  c.logger = env_.gate->hooks().logger();
  c.clock = &env_.gate->clock();
  if (std::shared_ptr<RelayAuthProvider> auth = env_.cfg.auth) {
    c.access_key.clear();
    c.access_key_provider = [auth, origin] { return auth->AccessKey(origin); };
    c.on_auth_failure = [auth, origin](const base::Context& ctx, std::string_view presented) {
      return auth->OnUnauthorized(ctx, origin, presented);
    };
  }
  if (env_.cfg.configure_client) env_.cfg.configure_client(c);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<relayclient::Client> made,
                        relayclient::Client::New(std::move(c)));
  return std::shared_ptr<relayclient::Client>(std::move(made));
}

// ---- the running state ----

std::optional<Mailboxes::Snapshot> Mailboxes::SnapshotClient() {
  std::lock_guard lock(mu_);
  if (!active_ || !client_) return std::nullopt;
  return Snapshot{client_, mailbox_id_, max_bytes_};
}

std::optional<bool> Mailboxes::UpdateInPlace(const std::string& origin,
                                             const std::string& access_key, bool fleet,
                                             int64_t max_bytes) {
  std::lock_guard lock(mu_);
  if (!active_ || !client_ || origin_ != origin || access_key_ != access_key ||
      fleet_enabled_ != fleet) {
    return std::nullopt;
  }
  const bool cap_changed = max_bytes_ != max_bytes;
  max_bytes_ = max_bytes;
  // Every sender registers again with the new cap.
  if (cap_changed) registered_.clear();
  return cap_changed;
}

void Mailboxes::ActivateLocked(std::shared_ptr<relayclient::Client> client, std::string mailbox_id,
                               std::string access_key, int64_t max_bytes, bool fleet,
                               base::Context run_ctx, base::CancelFunc cancel) {
  active_ = true;
  fleet_enabled_ = fleet;
  origin_ = client->Origin();
  access_key_ = std::move(access_key);
  max_bytes_ = max_bytes;
  client_ = client;
  mailbox_id_ = mailbox_id;
  cancel_ = std::move(cancel);
  run_ctx_ = std::move(run_ctx);
  clients_ = {{origin_, client}};
  mailboxes_.clear();
  unhealthy_.clear();
  registered_.clear();
  StartMailboxLocked(std::move(client), std::move(mailbox_id));
}

base::CancelFunc Mailboxes::DeactivateLocked() {
  base::CancelFunc cancel = std::exchange(cancel_, {});
  active_ = false;
  client_.reset();
  origin_.clear();
  mailbox_id_.clear();
  clients_.clear();
  mailboxes_.clear();
  return cancel;
}

bool Mailboxes::IsPrimaryLocked(const std::shared_ptr<relayclient::Client>& client) const {
  return active_ && client_ == client;
}

bool Mailboxes::RunningLocked(const Mailbox& mb) const {
  auto owner = mailboxes_.find(mb.origin);
  return active_ && owner != mailboxes_.end() && owner->second->client == mb.client;
}

bool Mailboxes::FleetActive() {
  std::lock_guard lock(mu_);
  return active_ && fleet_enabled_;
}

// ---- clients and mailboxes ----

std::shared_ptr<relayclient::Client> Mailboxes::ClientForOrigin(const std::string& origin) {
  // Made under the lock so that an origin gets one client however many threads ask.
  std::lock_guard lock(mu_);
  if (!active_) return nullptr;
  if (auto it = clients_.find(origin); it != clients_.end()) return it->second;
  auto made = MakeClient(origin, "");
  if (!made) return nullptr;
  clients_[origin] = *made;
  return *made;
}

std::shared_ptr<Mailbox> Mailboxes::EnsureMailbox(
    const std::shared_ptr<relayclient::Client>& client) {
  auto id = relaycrypto::DeriveMailboxID(client->Origin(), env_.signer->Public());
  if (!id) return nullptr;
  std::lock_guard lock(mu_);
  if (!active_) return nullptr;
  auto c = clients_.find(client->Origin());
  if (c == clients_.end() || c->second != client) return nullptr;  // a stale client
  if (auto it = mailboxes_.find(client->Origin()); it != mailboxes_.end()) return it->second;
  return StartMailboxLocked(client, std::move(*id));
}

std::shared_ptr<Mailbox> Mailboxes::StartMailboxLocked(std::shared_ptr<relayclient::Client> client,
                                                       std::string mailbox_id) {
  auto mb = std::make_shared<Mailbox>();
  mb->origin = client->Origin();
  mb->client = std::move(client);
  mb->id = std::move(mailbox_id);
  auto [ctx, cancel] = base::WithCancel(run_ctx_);
  mb->ctx = ctx;
  mb->cancel = cancel;
  mailboxes_[mb->origin] = mb;
  tasks_.Go([this, mb] { run_loop_(mb); });
  return mb;
}

std::shared_ptr<Mailbox> Mailboxes::Find(const std::string& origin) {
  std::lock_guard lock(mu_);
  auto it = mailboxes_.find(origin);
  return it == mailboxes_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Mailbox>> Mailboxes::All() {
  std::vector<std::shared_ptr<Mailbox>> all;
  std::lock_guard lock(mu_);
  for (const auto& [origin, mb] : mailboxes_) all.push_back(mb);
  return all;
}

std::vector<std::string> Mailboxes::MailboxOrigins() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [origin, mb] : mailboxes_) out.push_back(origin);
  return out;
}

base::CancelFunc Mailboxes::Retire(const std::string& origin) {
  base::CancelFunc stop_mailbox;
  std::lock_guard lock(mu_);
  auto it = mailboxes_.find(origin);
  if (it != mailboxes_.end() && it->second->client != client_) {
    stop_mailbox = it->second->cancel;
    mailboxes_.erase(it);
  }
  if (origin != origin_) clients_.erase(origin);
  return stop_mailbox;
}

// ---- wake-ups ----

void Mailboxes::WakeMailbox(const std::string& word) {
  std::lock_guard lock(mu_);
  for (const auto& [origin, mb] : mailboxes_) mb->wake.Offer(word);
}

void Mailboxes::WakeMailboxAt(int64_t at_ms) {
  (void)GoWhileActive([this, at_ms](const base::Context& run) {
    if (run.SleepUntil(at_ms)) WakeMailbox("reconnect");
  });
}

bool Mailboxes::GoWhileActive(std::function<void(const base::Context& run)> fn) {
  base::Context run = base::Context::Background();
  {
    std::lock_guard lock(mu_);
    if (!active_) return false;
    run = run_ctx_;
  }
  tasks_.Go([run, fn = std::move(fn)] { fn(run); });
  return true;
}

bool Mailboxes::Refresh() {
  std::lock_guard lock(mu_);
  if (!active_) return false;
  for (const auto& [origin, mb] : mailboxes_) {
    mb->wake.Offer("manual");
    if (mb->waiting) mb->resubscribe.Notify();
  }
  return true;
}

void Mailboxes::Resubscribe() {
  std::lock_guard lock(mu_);
  for (const auto& [origin, mb] : mailboxes_) mb->resubscribe.Notify();
}

bool Mailboxes::BeginReconnectWait(const std::shared_ptr<Mailbox>& mb, bool ended_early,
                                   int64_t now) {
  std::lock_guard lock(mu_);
  mb->waiting = true;
  if (!ended_early) return false;
  auto it = unhealthy_.find(mb->origin);
  auto current = mailboxes_.find(mb->origin);
  if ((it == unhealthy_.end() || it->second <= now) && current != mailboxes_.end() &&
      current->second == mb) {
    unhealthy_[mb->origin] = now + kUnhealthyMs;
    return true;
  }
  return false;
}

void Mailboxes::EndReconnectWait(Mailbox& mb) {
  std::lock_guard lock(mu_);
  mb.waiting = false;
}

bool Mailboxes::Unhealthy(const std::string& origin) {
  std::lock_guard lock(mu_);
  auto it = unhealthy_.find(origin);
  return it != unhealthy_.end() && it->second > env_.gate->clock().Now();
}

// ---- sender registrations ----

Mailboxes::Noted Mailboxes::NoteRegistration(const std::shared_ptr<relayclient::Client>& client,
                                             int64_t cap, const std::string& token_hash) {
  const std::string& origin = client->Origin();
  std::lock_guard lock(mu_);
  auto it = clients_.find(origin);
  if (it == clients_.end() || it->second != client) return Noted::kStale;
  if (max_bytes_ != cap) return Noted::kCapChanged;
  registered_.insert(origin + ":" + token_hash);
  return Noted::kNoted;
}

bool Mailboxes::Registered(const std::string& origin, const std::string& token_hash) {
  std::lock_guard lock(mu_);
  return registered_.contains(origin + ":" + token_hash);
}

std::shared_ptr<Mailbox> Mailboxes::ForgetRegistration(const std::string& origin,
                                                       const std::string& token_hash) {
  std::lock_guard lock(mu_);
  registered_.erase(origin + ":" + token_hash);
  auto it = mailboxes_.find(origin);
  return it == mailboxes_.end() ? nullptr : it->second;
}

}  // namespace zuvi::engine::relay
