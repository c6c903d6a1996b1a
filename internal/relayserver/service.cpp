#include "internal/relayserver/service.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/forwarded_client.h"
#include "internal/relayserver/kept_ports.h"
#include "internal/relayserver/key_file.h"
#include "internal/relayserver/listen_address.h"
#include "platform/tcp.h"
#include "platform/unix_socket.h"

namespace zuvi::relay {
namespace {

// The listeners' limits that Options may set; 0 keeps the listener's default.
void ApplyLimits(const Options& o, ServerHandlers& h) {
  if (o.stream_ping_interval_ms > 0) h.stream_ping_interval_ms = o.stream_ping_interval_ms;
  if (o.stream_idle_limit_ms > 0) h.stream_idle_limit_ms = o.stream_idle_limit_ms;
  if (o.min_answer_bytes_per_s > 0) h.min_answer_bytes_per_s = o.min_answer_bytes_per_s;
  if (o.answer_rate_window_ms > 0) h.answer_rate_window_ms = o.answer_rate_window_ms;
  if (o.response_write_limit_ms > 0) h.response_write_limit_ms = o.response_write_limit_ms;
  if (o.body_rate_window_ms > 0) h.body_rate_window_ms = o.body_rate_window_ms;
  if (o.min_body_bytes_per_s > 0) h.min_body_bytes_per_s = o.min_body_bytes_per_s;
  if (o.max_inflight_body_bytes > 0) h.max_inflight_body_bytes = o.max_inflight_body_bytes;
  if (o.max_owner_body_bytes > 0) h.max_owner_body_bytes = o.max_owner_body_bytes;
  h.trusted_proxies = o.trusted_proxies;
}

}  // namespace

struct Service::Impl {
  std::unique_ptr<platform::UnixListener> admin;
  std::thread admin_thread;
  std::vector<std::thread> admin_conns;
  std::mutex mu;
  std::vector<platform::UnixConn*> open;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::thread sweeper;
  std::unique_ptr<KeyFile> keys;  // with --keys
};

base::Result<std::unique_ptr<Service>> Service::Start(Options o) {
  if (o.data_dir.empty()) return base::Err("relay: --data is required");
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(o.data_dir.string(), 0700));
  std::unique_ptr<Store> store;
  if (o.postgres.empty()) {
    ZUVI_ASSIGN_OR_RETURN(store, OpenSqliteStore(o.data_dir / "relay.db"));
  } else {
    ZUVI_ASSIGN_OR_RETURN(store, OpenPostgresStore(o.postgres));
  }
  return Start(std::move(o), std::move(store));
}

base::Result<std::unique_ptr<Service>> Service::Start(Options o, std::unique_ptr<Store> store) {
  if (o.data_dir.empty()) return base::Err("relay: --data is required");
  ZUVI_RETURN_IF_ERROR(base::MkdirAll(o.data_dir.string(), 0700));
  std::unique_ptr<Service> s(new Service());
  s->impl_ = std::make_unique<Impl>();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  s->impl_->ctx = ctx;
  s->impl_->cancel = std::move(cancel);

  ZUVI_ASSIGN_OR_RETURN(auto control_hp, ListenHostPort(o.listen));
  ZUVI_ASSIGN_OR_RETURN(auto storage_hp, ListenHostPort(o.storage_listen));

  // The storage listener first: its origin goes into every grant.
  // The handlers reach the relay through a slot filled once it exists. A client that knew the
  // ports kept from the last run can reach them before: it is answered 503 with Retry-After.
  auto relay_slot = std::make_shared<std::atomic<Relay*>>(nullptr);
  auto starting = [] {
    httpd::Response r = httpd::ErrorResponse(503, "relay is starting");
    r.headers.push_back({"Retry-After", "1"});
    return r;
  };
  ServerHandlers storage_handlers;
  storage_handlers.http = [relay_slot, starting](const base::Context& c, const httpd::Request& r) {
    Relay* relay = relay_slot->load();
    return relay != nullptr ? relay->HandleStorage(c, r) : starting();
  };
  storage_handlers.admit = [relay_slot, starting](const base::Context& c, const httpd::Request& r) {
    Relay* relay = relay_slot->load();
    return relay != nullptr ? relay->AdmitStorage(c, r) : std::optional(starting());
  };
  storage_handlers.reply = [relay_slot](const base::Context& c, const httpd::Request& r) {
    Relay* relay = relay_slot->load();
    return relay != nullptr ? relay->ReplyStorage(c, r) : std::nullopt;
  };
  storage_handlers.stream_body = [relay_slot](const base::Context& c, const httpd::Request& r,
                                              uint64_t length) {
    Relay* relay = relay_slot->load();
    return relay != nullptr ? relay->StreamStorage(c, r, length) : std::nullopt;
  };
  storage_handlers.body_terms = [relay_slot](const httpd::Request& r) {
    Relay* relay = relay_slot->load();
    return relay != nullptr ? relay->StorageBodyTerms(r) : BodyTerms{};
  };
  storage_handlers.max_body_bytes = kMaxChunkBytes;
  ApplyLimits(o, storage_handlers);
  if (o.tls_cert.empty() != o.tls_key.empty()) {
    return base::Err("relay: --tls-cert and --tls-key go together");
  }
  const TlsFiles tls_files{o.tls_cert, o.tls_key};
  const TlsFiles* tls = o.tls_cert.empty() ? nullptr : &tls_files;
  const std::string scheme = tls != nullptr ? "https://" : "http://";
  const KeptPorts kept = ReadKeptPorts(o.data_dir);
  ZUVI_ASSIGN_OR_RETURN(s->storage_, ListenOnKeptPort(storage_hp.first, storage_hp.second,
                                                      kept.storage, storage_handlers, tls));
  ServerHandlers control_handlers;
  // Every control request passes admit first, which checks its access key: the handlers after it
  // do not look the key up again.
  control_handlers.http = [relay_slot, starting](const base::Context& c, const httpd::Request& r) {
    Relay* relay = relay_slot->load();
    return relay != nullptr ? relay->HandleControl(c, r, true) : starting();
  };
  control_handlers.reply = [relay_slot](const base::Context& c, const httpd::Request& r) {
    Relay* relay = relay_slot->load();
    return relay != nullptr ? relay->ReplyControl(c, r, true) : std::nullopt;
  };
  control_handlers.admit = [relay_slot, starting](const base::Context& c, const httpd::Request& r) {
    Relay* relay = relay_slot->load();
    return relay != nullptr ? relay->AdmitControl(c, r) : std::optional(starting());
  };
  control_handlers.body_terms = [relay_slot](const httpd::Request& r) {
    Relay* relay = relay_slot->load();
    return relay != nullptr ? relay->ControlBodyTerms(r) : BodyTerms{};
  };
  control_handlers.upgrade = [relay_slot, starting](const base::Context& c,
                                                    const httpd::Request& r) {
    StreamDecision d;
    Relay* relay = relay_slot->load();
    if (relay == nullptr) {
      d.refusal = starting();
      d.status = d.refusal.status;
      return d;
    }
    auto grant = relay->AuthorizeStream(c, r);
    if (auto* refused = std::get_if<httpd::Response>(&grant)) {
      d.status = refused->status;
      d.refusal = *refused;
      return d;
    }
    StreamGrant g = std::get<StreamGrant>(grant);
    d.headers.push_back({"X-Zuvi-Relay-Subscription-ID", g.subscription_id});
    d.headers.push_back(
        {"X-Zuvi-Relay-Inline-Max-Bytes", std::to_string(relay->settings().inline_max_bytes)});
    d.headers.push_back(
        {"X-Zuvi-Relay-Direct-Max-Bytes", std::to_string(relay->settings().direct_max_bytes)});
    d.run = [relay, c, g](WebSocket& ws) { relay->RunStream(c, g, ws); };
    return d;
  };
  ApplyLimits(o, control_handlers);
  ZUVI_ASSIGN_OR_RETURN(s->control_, ListenOnKeptPort(control_hp.first, control_hp.second,
                                                      kept.control, control_handlers, tls));
  if (auto st = KeepPorts(o.data_dir, {s->control_->port(), s->storage_->port()}); !st) {
    std::fprintf(stderr, "zuvi-relay: cannot keep the ports: %s\n", st.error().message().c_str());
  }
  s->control_address_ = platform::JoinHostPort(control_hp.first, s->control_->port());
  s->storage_address_ = platform::JoinHostPort(storage_hp.first, s->storage_->port());
  if (o.origin.empty()) {
    o.origin = scheme + platform::JoinHostPort(control_hp.first, s->control_->port());
  }
  ZUVI_ASSIGN_OR_RETURN(s->origin_, relaycrypto::NormalizeRelayOrigin(o.origin));

  Settings settings;
  settings.origin = s->origin_;
  ZUVI_ASSIGN_OR_RETURN(settings.storage_origin, StorageUrlOrigin(o.storage_origin, s->origin_,
                                                                  scheme, s->storage_->port()));
  settings.data_dir = o.data_dir;
  settings.clock = o.clock;
  if (o.key_quota_bytes > 0) settings.key_quota_bytes = o.key_quota_bytes;
  if (o.max_mailboxes_per_key > 0) settings.max_mailboxes_per_key = o.max_mailboxes_per_key;
  if (o.max_streams_per_key > 0) settings.max_streams_per_key = o.max_streams_per_key;
  if (o.max_listing_bytes > 0) settings.max_listing_bytes = o.max_listing_bytes;
  if (o.stream_page_events > 0) settings.stream_page_events = o.stream_page_events;
  if (o.store_call_deadline_ms > 0)
    settings.store_share.call_deadline_ms = o.store_call_deadline_ms;
  ZUVI_ASSIGN_OR_RETURN(s->relay_, Relay::Open(settings, std::move(store)));
  relay_slot->store(s->relay_.get());

  if (!o.keys_file.empty()) {
    s->impl_->keys =
        std::make_unique<KeyFile>(o.keys_file, o.data_dir / "keys-file.state", s->relay_->store());
    ZUVI_RETURN_IF_ERROR(s->impl_->keys->Sync(ctx));
    ZUVI_RETURN_IF_ERROR(s->impl_->keys->Watch(ctx, [](const base::Error& err) {
      std::fprintf(stderr, "zuvi-relay: %s (the keys stay as they were)\n", err.message().c_str());
    }));
  }
  ZUVI_RETURN_IF_ERROR(s->relay_->Sweep(ctx));

  s->admin_path_ = o.admin_path.empty() ? o.data_dir / "admin.sock" : o.admin_path;
  ZUVI_ASSIGN_OR_RETURN(s->impl_->admin, platform::UnixListener::Listen(s->admin_path_.string()));
  Impl* impl = s->impl_.get();
  Relay* relay = s->relay_.get();
  impl->admin_thread = std::thread([impl, relay] {
    for (;;) {
      auto conn = impl->admin->Accept();
      if (!conn) return;
      std::lock_guard lock(impl->mu);
      platform::UnixConn* raw = conn.value().release();
      impl->open.push_back(raw);
      impl->admin_conns.emplace_back([impl, relay, raw] {
        std::string buf;
        uint8_t chunk[4096];
        for (;;) {
          auto n = raw->Read(chunk);
          if (!n) break;
          buf.append(reinterpret_cast<const char*>(chunk), *n);
          if (buf.size() > (1 << 20)) break;
          size_t nl;
          while ((nl = buf.find('\n')) != std::string::npos) {
            const std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (!raw->WriteString(relay->HandleAdmin(impl->ctx, line) + "\n")) return;
          }
        }
      });
    }
  });
  const int64_t interval = o.sweep_interval_ms;
  impl->sweeper = std::thread([impl, relay, interval] {
    while (impl->ctx.SleepFor(interval)) {
      if (auto st = relay->Sweep(impl->ctx); !st && !impl->ctx.Done()) {
        std::fprintf(stderr, "zuvi-relay: sweep: %s\n", st.error().message().c_str());
      }
    }
  });
  return s;
}

void Service::Stop() {
  if (!impl_) return;
  impl_->cancel();
  if (impl_->keys) impl_->keys->Stop();
  if (impl_->admin) impl_->admin->Close();
  if (impl_->admin_thread.joinable()) impl_->admin_thread.join();
  {
    std::lock_guard lock(impl_->mu);
    for (platform::UnixConn* c : impl_->open) c->Close();
  }
  for (auto& t : impl_->admin_conns) t.join();
  for (platform::UnixConn* c : impl_->open) delete c;
  if (impl_->sweeper.joinable()) impl_->sweeper.join();
  if (control_) control_->Stop();
  if (storage_) storage_->Stop();
  impl_.reset();
}

Service::~Service() { Stop(); }

KeyFile* Service::key_file() { return impl_ ? impl_->keys.get() : nullptr; }

std::string_view Usage() {
  return "usage: zuvi-relay --data DIR [--listen HOST:PORT] [--storage-listen HOST:PORT]\n"
         "                  [--origin URL] [--storage-origin URL] [--postgres CONNINFO]\n"
         "                  [--keys FILE] [--admin SOCKET]\n"
         "                  [--tls-cert PEM --tls-key PEM] [--trusted-proxy ADDR[/BITS]]...\n"
         "\n"
         "  --data DIR                 state (relay.db, chunks/) and the admin socket; created "
         "0700\n"
         "  --listen HOST:PORT         the control API (default 127.0.0.1:0; port 0 takes the "
         "port\n"
         "                             DIR kept from the last start, else a free one)\n"
         "  --storage-listen HOST:PORT chunk storage (the same defaults); HOST may be a name,\n"
         "                             listened on at its first address\n"
         "  --origin URL               the origin owner signatures cover (default: the control\n"
         "                             address)\n"
         "  --storage-origin URL       the origin of the storage URLs handed out, as clients\n"
         "                             reach storage (a proxy's, a public name); default: the\n"
         "                             --origin host at the storage port\n"
         "  --postgres CONNINFO        keep the state in this PostgreSQL database instead of DIR\n"
         "  --keys FILE                access keys to admit, one per line, followed while running\n"
         "  --admin SOCKET             the admin socket (default DIR/admin.sock)\n"
         "  --tls-cert PEM, --tls-key PEM  https and wss on both listeners\n"
         "  --trusted-proxy ADDR[/BITS]  a reverse proxy (or network of them) whose\n"
         "                             X-Forwarded-For hop or PROXY header names the client;\n"
         "                             repeatable\n"
         "  --help                     this text\n";
}

base::Result<Options> ParseArgs(int argc, const char* const* argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    }
    const auto value = [&]() -> base::Result<std::string> {
      if (i + 1 >= argc) return base::Err("zuvi-relay: " + std::string(a) + " needs a value");
      return std::string(argv[++i]);
    };
    if (a == "--listen") {
      ZUVI_ASSIGN_OR_RETURN(o.listen, value());
    } else if (a == "--storage-listen") {
      ZUVI_ASSIGN_OR_RETURN(o.storage_listen, value());
    } else if (a == "--origin") {
      ZUVI_ASSIGN_OR_RETURN(o.origin, value());
    } else if (a == "--storage-origin") {
      ZUVI_ASSIGN_OR_RETURN(o.storage_origin, value());
    } else if (a == "--data") {
      ZUVI_ASSIGN_OR_RETURN(std::string v, value());
      o.data_dir = v;
    } else if (a == "--postgres") {
      ZUVI_ASSIGN_OR_RETURN(o.postgres, value());
    } else if (a == "--keys") {
      ZUVI_ASSIGN_OR_RETURN(std::string v, value());
      o.keys_file = v;
    } else if (a == "--admin") {
      ZUVI_ASSIGN_OR_RETURN(std::string v, value());
      o.admin_path = v;
    } else if (a == "--tls-cert") {
      ZUVI_ASSIGN_OR_RETURN(o.tls_cert, value());
    } else if (a == "--tls-key") {
      ZUVI_ASSIGN_OR_RETURN(o.tls_key, value());
    } else if (a == "--trusted-proxy") {
      ZUVI_ASSIGN_OR_RETURN(std::string v, value());
      if (auto bad = TrustedProxies::Parse({v}); !bad) {
        return base::Err("zuvi-relay: --trusted-proxy: " + bad.error().message());
      }
      o.trusted_proxies.push_back(std::move(v));
    } else {
      return base::Err("zuvi-relay: unknown argument " + std::string(a) + " (see --help)");
    }
  }
  if (o.data_dir.empty()) return base::Err("zuvi-relay: --data DIR is required");
  return o;
}

}  // namespace zuvi::relay
