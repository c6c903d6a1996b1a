#include "internal/landirect/endpoint.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

#include "base/encoding.h"
#include "internal/landirect/h2.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/protocol.h"
#include "internal/landirect/testing.h"
#include "internal/landirect/tls.h"
#include "internal/wire/control.h"

namespace zuvi::landirect {

namespace {

constexpr size_t kMaxListeners = 6;
constexpr size_t kMaxPeerAddrs = 16;
constexpr size_t kMaxRoutes = 6;
constexpr int kConnections = 4;
constexpr int kAuthSlots = 10;
constexpr int64_t kSetupMs = 1500;
constexpr std::string_view kMeshRange = "fd7a:115c:a1e0::/48";
constexpr std::string_view kExcludedPrefixes[] = {
    "tailscale", "utun",  "tun",       "tap",  "wg",  "wireguard", "veth", "docker", "virbr",
    "vmenet",    "vmnet", "vethernet", "awdl", "llw", "nan",       "anpi", "gif",    "stf"};

std::mutex& SourceMu() {
  static std::mutex mu;
  return mu;
}
std::function<std::vector<InterfaceRecord>()>& InterfaceSourceFn() {
  static std::function<std::vector<InterfaceRecord>()> fn;
  return fn;
}
std::atomic<bool>& LoopbackAllowed() {
  static std::atomic<bool> allowed{false};
  return allowed;
}

std::string AddressOf(std::string_view prefix) {
  return std::string(prefix.substr(0, prefix.find('/')));
}

int64_t DeadlineOf(const base::Context& ctx) { return ctx.Deadline().value_or(0); }

}  // namespace

namespace testing {
void AllowLoopbackForTesting(bool allow) { LoopbackAllowed() = allow; }
}  // namespace testing

void SetInterfaceSource(std::function<std::vector<InterfaceRecord>()> source) {
  std::lock_guard lock(SourceMu());
  InterfaceSourceFn() = std::move(source);
}

bool IsLANInterfaceName(std::string_view name) {
  if (name.empty()) return false;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view p : kExcludedPrefixes) {
    if (lower.starts_with(p)) return false;
  }
  return true;
}

bool DirectLANPeer(std::string_view prefix, std::string_view address, uint16_t port) {
  if (port == 0 || !platform::PrefixContains(prefix, address)) return false;
  if (LoopbackAllowed() && platform::IsLoopbackAddress(address)) return true;
  std::string lower(address);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.starts_with("::ffff:")) return false;  // IPv4-mapped
  return wire::ValidLANAddress(address, port) && !platform::PrefixContains(kMeshRange, address);
}

std::vector<std::string> LocalLANPrefixes() {
  std::vector<InterfaceRecord> records;
  std::function<std::vector<InterfaceRecord>()> source;
  {
    std::lock_guard lock(SourceMu());
    source = InterfaceSourceFn();
  }
  if (source) {
    for (InterfaceRecord& r : source()) {
      if (IsLANInterfaceName(r.name)) records.push_back(std::move(r));
    }
  } else {
    auto list = platform::ListInterfaces();
    if (!list) return {};
    for (platform::NetInterface& ni : *list) {
      if (!ni.up || ni.loopback || ni.point_to_point || !ni.has_hardware_address ||
          !IsLANInterfaceName(ni.name)) {
        continue;
      }
      records.push_back({ni.name, std::move(ni.prefixes)});
    }
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const InterfaceRecord& r : records) {
    for (const std::string& p : r.prefixes) {
      const std::string addr = AddressOf(p);
      if (!DirectLANPeer(p, addr, 1) || !seen.insert(addr).second) continue;
      out.push_back(p);
    }
  }
  return out;
}

std::string MakeReverseBinding(std::string_view transfer_id, std::string_view token) {
  if (!ValidTransferID(transfer_id)) return "";
  auto secret = DecodeLANSecret(token);
  auto id = base::DecodeHex(transfer_id);
  if (!secret || !id || id->size() != 16) return "";
  std::string out = "DEZUVEV1";
  out.append(id->begin(), id->end());
  out.append(secret->begin(), secret->end());
  return out;
}

// ---- Client ----

Client::~Client() { Close(); }

base::Result<Response> Client::Do(Request req) {
  const size_t n = conns_.size();
  if (n == 0) return base::Err(kErrTransportInterrupted);
  const uint32_t start = next_.fetch_add(1) + 1;
  for (size_t i = 0; i < n; ++i) {
    H2Client& c = *conns_[(start + i) % n];
    if (!c.HasRoom()) continue;
    base::Context ctx = req.ctx;
    auto resp = c.Do(std::move(req));
    if (resp) return resp;
    if (ctx.Done()) return base::Err(ctx.Err().error());
    return base::Err(kErrTransportInterrupted);
  }
  return base::Err(kErrTransportInterrupted);
}

void Client::Close() {
  std::call_once(close_once_, [this] {
    stop_.Stop();
    for (auto& c : conns_) c->Close();
  });
}

// ---- Endpoint ----

Endpoint::~Endpoint() { Close(); }

base::Result<std::unique_ptr<Endpoint>> Endpoint::New() {
  const std::vector<std::string> prefixes = LocalLANPrefixes();
  if (prefixes.empty()) return base::Err(kErrEndpointUnavailable);
  auto cert = Certificate::Make(base::RealClock().Now());
  if (!cert) return base::Err(kErrEndpointUnavailable);
  std::unique_ptr<Endpoint> e(new Endpoint());
  e->cert_ = *cert;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  e->ctx_ = ctx;
  e->cancel_ = cancel;
  for (const std::string& p : prefixes) {
    if (e->listeners_.size() >= kMaxListeners) break;
    auto l = platform::TcpListener::Listen(AddressOf(p), 0);
    if (!l) continue;
    e->listeners_.push_back({std::move(*l), p});
  }
  if (e->listeners_.empty()) {
    cancel();
    return base::Err(kErrEndpointUnavailable);
  }
  return e;
}

std::vector<std::string> Endpoint::Addrs() const {
  std::vector<std::string> out;
  for (const Listener& l : listeners_)
    out.push_back(platform::JoinHostPort(l.tcp.address(), l.tcp.port()));
  return out;
}

const std::string& Endpoint::Fingerprint() const { return cert_->fingerprint(); }

void Endpoint::Close() {
  std::call_once(close_once_, [this] {
    cancel_();
    for (Listener& l : listeners_) l.tcp.Close();
  });
}

std::pair<base::Context, base::CancelFunc> Endpoint::TransferContext(const base::Context& ctx) {
  auto [tctx, cancel] = base::WithCancel(ctx);
  // Ends with the endpoint too; the registration goes when the transfer context ends.
  auto h = std::make_shared<base::CallbackHandle>(ctx_.OnDone([c = cancel] { c(); }));
  base::CallbackHandle detach = tctx.OnDone([h] { h->Stop(); });
  detach.Detach();
  return {tctx, cancel};
}

std::vector<Endpoint::Route> Endpoint::Routes(const std::vector<std::string>& addrs) const {
  std::vector<Route> out;
  std::set<std::pair<std::string, uint16_t>> seen;
  for (size_t i = 0; i < addrs.size() && i < kMaxPeerAddrs && out.size() < kMaxRoutes; ++i) {
    auto hp = platform::SplitHostPort(addrs[i]);
    if (!hp || !seen.insert(*hp).second) continue;
    for (const Listener& l : listeners_) {
      if (DirectLANPeer(l.prefix, hp->first, hp->second)) {
        out.push_back({l.tcp.address(), hp->first, hp->second});
        break;
      }
    }
  }
  return out;
}

namespace {

base::Result<std::unique_ptr<TlsConn>> DialRoute(const base::Context& ctx, const std::string& local,
                                                 const std::string& remote, uint16_t port,
                                                 const std::shared_ptr<TlsConfig>& cfg) {
  const int64_t deadline = DeadlineOf(ctx);
  auto tcp = platform::DialTcp(ctx, local, remote, port, deadline);
  if (!tcp) return base::Err(kErrConnectionUnavailable);
  return TlsConn::Handshake(ctx, std::move(*tcp), cfg, deadline);
}

}  // namespace

base::Result<Endpoint::Conns> Endpoint::DialFour(const base::Context& ctx,
                                                 const std::vector<std::string>& addrs,
                                                 std::string_view pin) {
  auto cfg = TlsConfig::New(cert_, pin, false);
  if (!cfg) return base::Err(kErrConnectionUnavailable);
  const std::vector<Route> routes = Routes(addrs);
  if (routes.empty()) return base::Err(kErrConnectionUnavailable);
  // Race the routes; the first connection wins and ends the others.
  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<TlsConn> winner;
  size_t winner_route = 0;
  size_t reports = 0;
  {
    auto [rctx, rcancel] = base::WithCancel(ctx);
    std::vector<std::jthread> dials;
    for (size_t i = 0; i < routes.size(); ++i) {
      dials.emplace_back([&, i, rctx = rctx, rcancel = rcancel] {
        auto c = DialRoute(rctx, routes[i].local, routes[i].remote, routes[i].port, cfg);
        std::lock_guard lock(mu);
        ++reports;
        if (c && !winner) {
          winner = std::move(*c);
          winner_route = i;
          rcancel();
        }
        cv.notify_all();
      });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return winner || reports == routes.size(); });
    lock.unlock();
    rcancel();
  }
  if (!winner) return base::Err(kErrConnectionUnavailable);
  Conns conns;
  conns.push_back(std::move(winner));
  bool failed = false;
  {
    std::vector<std::jthread> more;
    const Route& r = routes[winner_route];
    for (int i = 1; i < kConnections; ++i) {
      more.emplace_back([&] {
        auto c = DialRoute(ctx, r.local, r.remote, r.port, cfg);
        std::lock_guard lock(mu);
        if (c) {
          conns.push_back(std::move(*c));
        } else {
          failed = true;
        }
      });
    }
  }
  if (failed) return base::Err(kErrConnectionUnavailable);  // the obtained ones close here
  return conns;
}

namespace {

base::Result<std::unique_ptr<TlsConn>> AcceptLANConnection(const base::Context& ctx,
                                                           platform::TcpConn tcp,
                                                           const std::shared_ptr<TlsConfig>& cfg,
                                                           std::string_view opening) {
  const int64_t deadline = ctx.clock().Now() + kSetupMs;
  ZUVI_ASSIGN_OR_RETURN(auto tls, TlsConn::Handshake(ctx, std::move(tcp), cfg, deadline));
  std::string got(opening.size(), '\0');
  ZUVI_RETURN_IF_ERROR(
      tls->ReadFull(ctx, {reinterpret_cast<uint8_t*>(got.data()), got.size()}, deadline));
  if (CRYPTO_memcmp(got.data(), opening.data(), opening.size()) != 0) {
    return base::Err(kErrConnectionUnavailable);
  }
  return tls;
}

}  // namespace

base::Result<Endpoint::Conns> Endpoint::AcceptFour(const base::Context& ctx, std::string_view pin,
                                                   std::string_view opening) {
  auto cfg = TlsConfig::New(cert_, pin, true);
  if (!cfg) return base::Err(kErrConnectionUnavailable);
  std::lock_guard accept_lock(accept_mu_);
  auto [actx, acancel] = base::WithCancel(ctx);
  std::mutex mu;
  std::condition_variable cv;
  Conns got;
  int loops = static_cast<int>(listeners_.size());
  int authenticating = 0;
  std::vector<std::thread> auth_threads;
  const std::string open(opening);
  std::vector<std::thread> loop_threads;
  for (Listener& l : listeners_) {
    loop_threads.emplace_back([&, actx = actx] {
      while (!actx.Done()) {
        auto c = l.tcp.Accept(actx);
        if (!c) break;
        // Only peers inside this listener's LAN prefix get as far as TLS.
        if (!DirectLANPeer(l.prefix, c->remote_address(), c->remote_port())) continue;
        std::lock_guard lock(mu);
        if (authenticating >= kAuthSlots) continue;  // closed at once
        ++authenticating;
        auth_threads.emplace_back([&, actx = actx, tcp = std::move(*c)]() mutable {
          auto tls = AcceptLANConnection(actx, std::move(tcp), cfg, open);
          std::lock_guard lock(mu);
          if (tls && !actx.Done() && got.size() < kConnections) got.push_back(std::move(*tls));
          --authenticating;
          cv.notify_all();
        });
      }
      std::lock_guard lock(mu);
      --loops;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    (void)actx.Wait(lock, cv, [&] {
      return got.size() == kConnections || (loops == 0 && authenticating == 0);
    });
  }
  acancel();
  for (std::thread& t : loop_threads) t.join();
  {
    // No loop is left to add authentication threads.
    std::vector<std::thread> pending;
    {
      std::lock_guard lock(mu);
      pending.swap(auth_threads);
    }
    for (std::thread& t : pending) t.join();
  }
  if (got.size() != kConnections) return base::Err(kErrConnectionUnavailable);
  return got;
}

base::Result<std::unique_ptr<Client>> Endpoint::NewClient(const base::Context& setup, Conns conns) {
  std::unique_ptr<Client> client(new Client());
  const int64_t deadline = DeadlineOf(setup);
  for (auto& c : conns) {
    auto h2 = H2Client::Start(setup, std::move(c), deadline);
    if (!h2) return base::Err(kErrConnectionUnavailable);  // the rest close with the client
    client->conns_.push_back(std::move(*h2));
  }
  std::atomic<bool> ready{true};
  {
    std::vector<std::jthread> pings;
    for (auto& c : client->conns_) {
      pings.emplace_back([&, raw = c.get()] {
        if (!raw->Ping(setup)) ready = false;
      });
    }
  }
  if (!ready) return base::Err(kErrConnectionUnavailable);
  // Closing the endpoint takes the client's connections with it.
  std::vector<H2Client*> raw;
  for (auto& c : client->conns_) raw.push_back(c.get());
  client->stop_ = ctx_.OnDone([raw] {
    for (H2Client* c : raw) c->Abort();
  });
  return client;
}

void Endpoint::ServeConnections(const base::Context& tctx, Conns& conns,
                                std::shared_ptr<Handler> handler, bool preface_read) {
  std::vector<std::jthread> serving;
  for (auto& c : conns) {
    serving.emplace_back([&, raw = c.get()] { ServeH2(tctx, *raw, *handler, preface_read); });
  }
}

base::Status Endpoint::Serve(const base::Context& ctx, std::string_view peer_pin,
                             std::string_view transfer_id, std::string_view token,
                             std::shared_ptr<Handler> handler) {
  if (MakeReverseBinding(transfer_id, token).empty() || !handler) {
    return base::Err(kErrConnectionUnavailable);
  }
  auto [tctx, tcancel] = TransferContext(ctx);
  auto conns = AcceptFour(tctx, peer_pin, kClientPreface);
  if (!conns) {
    tcancel();
    return base::Err(conns.error());
  }
  ServeConnections(tctx, *conns, handler, true);
  tcancel();
  return {};
}

base::Status Endpoint::ReverseServe(const base::Context& ctx,
                                    const std::vector<std::string>& peer_addrs,
                                    std::string_view peer_pin, std::string_view transfer_id,
                                    std::string_view token, std::shared_ptr<Handler> handler) {
  const std::string binding = MakeReverseBinding(transfer_id, token);
  if (binding.empty() || !handler) return base::Err(kErrConnectionUnavailable);
  auto [tctx, tcancel] = TransferContext(ctx);
  Conns conns;
  {
    auto [sctx, scancel] = base::WithTimeout(tctx, kSetupMs);
    auto dialled = DialFour(sctx, peer_addrs, peer_pin);
    if (!dialled) {
      tcancel();
      return base::Err(dialled.error());
    }
    conns = std::move(*dialled);
    for (auto& c : conns) {
      if (!c->WriteAll(sctx, {reinterpret_cast<const uint8_t*>(binding.data()), binding.size()},
                       DeadlineOf(sctx))) {
        tcancel();
        return base::Err(kErrConnectionUnavailable);
      }
    }
    scancel();
  }
  ServeConnections(tctx, conns, handler, false);
  tcancel();
  return {};
}

base::Result<std::unique_ptr<Client>> Endpoint::Dial(const base::Context& ctx,
                                                     const std::vector<std::string>& peer_addrs,
                                                     std::string_view peer_pin) {
  auto [tctx, tcancel] = TransferContext(ctx);
  auto [sctx, scancel] = base::WithTimeout(tctx, kSetupMs);
  auto conns = DialFour(sctx, peer_addrs, peer_pin);
  base::Result<std::unique_ptr<Client>> out =
      conns ? NewClient(sctx, std::move(*conns)) : base::Err(conns.error());
  scancel();
  tcancel();
  return out;
}

base::Result<std::unique_ptr<Client>> Endpoint::AcceptReverse(const base::Context& ctx,
                                                              std::string_view peer_pin,
                                                              std::string_view transfer_id,
                                                              std::string_view token) {
  const std::string binding = MakeReverseBinding(transfer_id, token);
  if (binding.empty()) return base::Err(kErrConnectionUnavailable);
  auto [tctx, tcancel] = TransferContext(ctx);
  auto [sctx, scancel] = base::WithTimeout(tctx, kSetupMs);
  auto conns = AcceptFour(sctx, peer_pin, binding);
  base::Result<std::unique_ptr<Client>> out =
      conns ? NewClient(sctx, std::move(*conns)) : base::Err(conns.error());
  scancel();
  tcancel();
  return out;
}

}  // namespace zuvi::landirect
