#include "app/desktop/internal/notifications/notifications.h"

#include "app/desktop/internal/i18n/i18n.h"
#include "base/random.h"
#include "internal/localapi/records_devices.h"
#include "internal/localconfig/views.h"
#include "internal/pairnotice/pairnotice.h"

namespace zuvi::notifications {

namespace {

constexpr int64_t kDefaultCooldownMs = 5'000;
constexpr int64_t kStatusMs = 5'000;
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string RandomBase32(size_t n) {
  std::vector<uint8_t> bytes = base::RandomBytes(n);
  std::string out;
  for (uint8_t b : bytes) out += kBase32[b % 32];
  return out;
}

}  // namespace

Service::Service(Options o) : o_(std::move(o)) {
  if (o_.cooldown_ms <= 0) o_.cooldown_ms = kDefaultCooldownMs;
  clock_ = o_.clock != nullptr ? o_.clock : &base::RealClock();
}

config::Desktop Service::Config() const {
  if (o_.config) return o_.config();
  return config::Desktop{};
}

bool Service::Allowed(std::string_view category) const {
  const config::DesktopNotifications n = Config().notifications;
  if (!n.enabled.value_or(true)) return false;
  if (category == "device_pairing") return n.device_pairing.value_or(true);
  return true;
}

std::pair<bool, base::Status> Service::Notify(const base::Context& ctx, const Message& m) {
  if (!Allowed(m.category) || !o_.deliverer || !o_.deliverer->Supported()) return {false, {}};
  if (!m.id.empty()) {
    std::lock_guard lock(mu_);
    const int64_t now = clock_->Now();
    auto it = last_sent_.find(m.id);
    if (it != last_sent_.end() && now - it->second < o_.cooldown_ms) return {false, {}};
    if (last_sent_.size() >= kMaxTableEntries) last_sent_.clear();
    if (routes_.size() >= kMaxTableEntries) routes_.clear();
    last_sent_[m.id] = now;
    if (!m.route.empty()) routes_[m.id] = m.route;
  }
  base::Status st = o_.deliverer->Deliver(ctx, m);
  if (st) return {true, {}};
  if (o_.on_error) o_.on_error(st.error());
  return {false, st};
}

base::Status Service::SendTest(const base::Context& ctx) {
  if (!o_.deliverer || !o_.deliverer->Supported())
    return base::Err(base::kErrUnsupported, "unsupported operation");
  const std::string language = Config().language;
  Message m;
  m.id = "test:" + RandomBase32(26);
  m.title = std::string(i18n::Translate(language, "通知测试"));
  m.body = std::string(i18n::Translate(language, "系统通知已正常工作。点击可返回通知设置。"));
  m.route = "settings:notifications";
  m.group = "system-test";
  {
    std::lock_guard lock(mu_);
    if (routes_.size() >= kMaxTableEntries) routes_.clear();
    routes_[m.id] = m.route;
  }
  return o_.deliverer->Deliver(ctx, m);
}

void Service::HandleClick(const std::string& id) {
  if (!o_.on_navigate) return;
  std::string route = ResolveRoute(id);
  if (!route.empty()) o_.on_navigate(route);
}

std::string Service::ResolveRoute(const std::string& id) const {
  {
    std::lock_guard lock(mu_);
    auto it = routes_.find(id);
    if (it != routes_.end()) return it->second;
  }
  if (id.starts_with("pending:")) {
    std::string_view rest = std::string_view(id).substr(8);
    if (rest.starts_with("id:")) return "devices:" + std::string(rest.substr(3));
    return "devices";
  }
  if (id.starts_with("test:")) return "settings:notifications";
  return "";
}

Message BuildPendingMessage(std::string_view language, std::string_view pending_id,
                            std::string_view name, std::string_view via) {
  Message m;
  auto [title, body] = pairnotice::Text(language, name, via);
  m.title = std::move(title);
  m.body = std::move(body);
  if (!pending_id.empty()) {
    m.id = "pending:id:" + std::string(pending_id);
    m.route = "devices:" + std::string(pending_id);
  } else {
    m.id = "pending:peer:" + std::string(name);
    m.route = "devices";
  }
  m.category = "device_pairing";
  m.group = "device-pairing";
  return m;
}

Message BuildPluginNoticeMessage(std::string_view language, std::string_view plugin_id,
                                 std::string_view text) {
  Message m;
  m.id = "plugin:" + std::string(plugin_id);
  m.title = plugin_id == config::kBuiltinSecurity
                ? std::string(i18n::Translate(language, "敏感内容拦截"))
                : std::string(plugin_id);
  m.body = std::string(i18n::Translate(language, text));
  m.category = "plugin_notice";
  m.group = "plugin-notice";
  return m;
}

std::vector<api::PendingPeer> Service::Refresh(const base::Context& ctx, const api::Client& client,
                                               const std::function<void(const PendingSummary&)>& cb,
                                               std::optional<PendingSummary>& last) {
  auto [c, cancel] = base::WithTimeout(ctx, kStatusMs);
  api::Reply<api::Status> status = client.Status(c);
  if (!status) return {};
  PendingSummary s;
  s.count = static_cast<int64_t>(status->pending.size());
  if (!status->pending.empty()) {
    s.first_id = status->pending[0].id;
    s.first_name = status->pending[0].name;
  }
  if (cb && (!last || *last != s)) {
    last = s;
    cb(s);
  }
  return std::move(status->pending);
}

void Service::Watch(const base::Context& ctx, const api::Client* client,
                    const std::function<void(const PendingSummary&)>& on_pending) {
  if (client == nullptr) return;
  std::optional<PendingSummary> last;
  while (!ctx.Done()) {
    (void)Refresh(ctx, *client, on_pending, last);
    (void)client->Events(ctx, [&](const api::Event& ev) {
      if (o_.on_event) o_.on_event(ev);
      if (ev.kind == "peers" || ev.kind == "peer-up" || ev.kind == "peer-down") {
        (void)Refresh(ctx, *client, on_pending, last);
        return;
      }
      if (ev.kind == api::kPluginNoticeEvent) {
        if (!ev.info.empty())
          (void)Notify(ctx, BuildPluginNoticeMessage(Config().language, ev.peer, ev.info));
        return;
      }
      if (ev.kind != "pending") return;
      std::vector<api::PendingPeer> pending = Refresh(ctx, *client, on_pending, last);
      std::string id;
      for (const api::PendingPeer& p : pending) {
        if (p.name == ev.peer) {
          id = p.id;
          break;
        }
      }
      if (id.empty() && pending.size() == 1) id = pending[0].id;
      (void)Notify(ctx, BuildPendingMessage(Config().language, id, ev.peer, ev.info));
    });
    if (!ctx.SleepFor(o_.reconnect_ms)) return;
  }
}

}  // namespace zuvi::notifications

#include "platform/desktop_notify.h"

namespace zuvi::notifications {

namespace {

class NotifierDeliverer : public Deliverer {
 public:
  explicit NotifierDeliverer(std::shared_ptr<platform::Notifier> n) : n_(std::move(n)) {}
  bool Supported() override { return n_ && n_->Supported(); }
  base::Status Deliver(const base::Context& ctx, const Message& m) override {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    if (!Supported()) return base::Err(base::kErrUnsupported, "unsupported operation");
    platform::Notification n;
    n.id = m.id;
    n.title = m.title;
    n.body = m.subtitle.empty() ? m.body : m.subtitle + "\n" + m.body;
    n.group = m.group;
    n.silent = m.silent;
    return n_->Show(n);
  }

 private:
  std::shared_ptr<platform::Notifier> n_;
};

}  // namespace

std::shared_ptr<Deliverer> PlatformDeliverer(std::shared_ptr<platform::Notifier> notifier) {
  return std::make_shared<NotifierDeliverer>(std::move(notifier));
}

}  // namespace zuvi::notifications
