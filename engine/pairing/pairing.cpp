#include "engine/pairing/pairing.h"

#include <sodium.h>

#include <thread>
#include <utility>

#include "base/random.h"
#include "base/text.h"
#include "engine/core/error.h"
#include "engine/pairing/peer_authority.h"
#include "internal/identity/handshake.h"
#include "internal/store/store.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine {
namespace rpc = plugin::rpc;

namespace {

// Failures of the dial and the join that MapNetErr turns into engine errors.
const base::ErrorKind kErrThisDevice{"that is this device itself"};
const base::ErrorKind kErrNotPeerAddress{"not a valid peer address"};
const base::ErrorKind kErrOtherProtocol{"peer speaks another protocol version"};
const base::ErrorKind kErrDifferentDevice{"address belongs to a different device"};

constexpr std::string_view kCannotPair = "that sync backend cannot pair devices";
constexpr std::string_view kNoBackendForTicket = "no installed sync backend can use this ticket";
constexpr std::string_view kBadTicket = "that is not a valid pairing ticket";

identity::Digest Sha256(std::string_view data) {
  identity::Digest d;
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return d;
}

std::string RequestKey(std::string_view kind, std::string_view a, std::string_view b) {
  std::string key(kind);
  key.push_back('\0');
  key.append(a);
  key.push_back('\0');
  key.append(b);
  return key;
}

// A context derived from the caller's that also ends when the engine's run ends.
class CallCtx {
 public:
  CallCtx(const base::Context& parent, const std::optional<base::Context>& run) {
    auto [ctx, cancel] = base::WithCancel(parent);
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
    if (run) {
      auto c = cancel_;
      handle_ = run->OnDone([c] { c(); });
    }
  }
  ~CallCtx() {
    handle_.Stop();
    cancel_();
  }
  const base::Context& ctx() const { return ctx_; }

 private:
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  base::CallbackHandle handle_;
};

}  // namespace

// The live ticket: at most one for the whole engine.
struct Pairing::Live {
  std::string backend;
  std::vector<uint8_t> tok;
  int64_t expires = 0;
  std::string code;  // empty for an exported ticket
  std::string text;
};

Pairing::Pairing(PairingConfig config, store::Store& db, PairingHost& host)
    : cfg_(std::move(config)), db_(db), host_(host), http_(cfg_.http) {}

Pairing::~Pairing() { Stop(); }

void Pairing::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    ClearCodeLocked();
  }
  (void)tasks_.Wait(base::Context::Background());
}

bool Pairing::BeginTask() {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  tasks_.Add(1);
  return true;
}

void Pairing::EndTask() { tasks_.Done(); }

bool Pairing::ClearCodeLocked() {
  if (code_timer_) code_timer_->Stop();
  code_timer_.reset();
  const bool was = code_active_;
  code_active_ = false;
  ++code_gen_;
  return was;
}

// ---- the service client ----

base::Result<std::shared_ptr<const rendezvous::Client>> Pairing::Service() {
  std::string url = host_.RendezvousURL();
  while (url.ends_with('/')) url.pop_back();
  std::lock_guard lock(mu_);
  if (url.empty()) {
    if (!cfg_.rv_default) return base::Err(rendezvous::kErrUnavailable);
    return cfg_.rv_default;
  }
  if (rv_cache_ && rv_cache_->url() == url) return rv_cache_;
  if (!http_) http_ = rendezvous::NewCurlHttpClient(kRendezvousRequestMs);
  auto client = rendezvous::Client::New(url, http_);
  if (!client) return base::Err(rendezvous::kErrUnavailable);
  rv_cache_ = std::make_shared<const rendezvous::Client>(std::move(*client));
  return rv_cache_;
}

// ---- backends ----

std::optional<PairingBackend> Pairing::FindBackend(std::string_view backend_id) {
  for (PairingBackend& b : host_.Backends()) {
    if (b.id == backend_id && b.pairing != nullptr && b.auth != nullptr) return std::move(b);
  }
  return std::nullopt;
}

// ---- issuer side ----

base::Result<rendezvous::Ticket> Pairing::NewTicket(const base::Context& ctx,
                                                    std::string_view backend_id,
                                                    std::string_view purpose) {
  auto backend = FindBackend(backend_id);
  if (!backend) return Fail(codes::kUnsupported, kCannotPair);
  ZUVI_RETURN_IF_ERROR(host_.CheckRunning());
  CallCtx call(ctx, host_.RunContext());
  auto address = backend->pairing->PairingAddress(call.ctx(), purpose);
  if (!address) {
    return base::Err(
        NewRetryableErr(codes::kUnavailable, "the backend has no address to offer yet"));
  }
  if (address->empty() || address->size() > kMaxPairingAddressBytes) {
    return Fail(codes::kInternal, "the backend gave an unusable address");
  }
  rendezvous::Ticket t;
  t.transport = std::string(rpc::kTransportPeerSessions);
  t.backend = backend->implementation_id;
  const identity::PublicKey pk = cfg_.identity->Public();
  t.device.assign(pk.begin(), pk.end());
  t.access.assign(address->begin(), address->end());
  t.token = base::RandomBytes(16);
  return t;
}

base::Result<PairingCode> Pairing::CreatePairingCode(const base::Context& ctx,
                                                     std::string_view backend_id) {
  if (backend_id.empty()) backend_id = kDefaultPairingBackend;
  ZUVI_ASSIGN_OR_RETURN(rendezvous::Ticket ticket, NewTicket(ctx, backend_id, "pairing_code"));
  auto service = Service();
  if (!service) return base::Err(NetErr("rendezvous", service.error()));
  base::Result<rendezvous::Code> code = base::Err("not run");
  {
    CallCtx call(ctx, host_.RunContext());
    code = (*service)->Create(call.ctx(), ticket);
  }
  if (!code) return base::Err(NetErr("rendezvous", code.error()));
  std::string previous;
  {
    std::lock_guard lock(mu_);
    if (live_) previous = live_->code;
    live_ = std::make_unique<Live>(
        Live{std::string(backend_id), ticket.token, code->expires_ms, code->code, Text(ticket)});
    ClearCodeLocked();
    if (!stopped_) {
      code_active_ = true;
      code_expires_ = code->expires_ms;
      const uint64_t gen = code_gen_;
      const int64_t delay = std::max<int64_t>(0, code->expires_ms - cfg_.clock->Now());
      code_timer_ = cfg_.clock->AfterFunc(delay, [this, gen] {
        if (!BeginTask()) return;
        bool changed = false;
        {
          std::lock_guard lock(mu_);
          if (gen == code_gen_ && code_active_) {
            code_active_ = false;
            changed = true;
          }
        }
        if (changed) host_.PairingCodeChanged();
        EndTask();
      });
    }
  }
  host_.PairingCodeChanged();
  if (previous != code->code) ConsumeCode(std::move(previous));
  return PairingCode{code->code, code->expires_ms};
}

std::optional<PairingCode> Pairing::GetPairingCode() {
  const int64_t now = cfg_.clock->Now();
  std::lock_guard lock(mu_);
  if (!live_ || live_->code.empty() || now >= live_->expires) return std::nullopt;
  return PairingCode{live_->code, live_->expires};
}

PairingCodeState Pairing::CodeState(int64_t now_ms) {
  std::lock_guard lock(mu_);
  if (!code_active_ || now_ms >= code_expires_) return {};
  return {true, code_expires_};
}

void Pairing::CancelPairingCode() {
  std::string code;
  bool was_active = false;
  {
    std::lock_guard lock(mu_);
    if (live_) code = live_->code;
    live_.reset();
    if (code_active_) was_active = ClearCodeLocked();
  }
  if (was_active) host_.PairingCodeChanged();
  ConsumeCode(std::move(code));
}

base::Result<SensitiveTicket> Pairing::ExportPairingTicket(const base::Context& ctx,
                                                           std::string_view backend_id) {
  if (backend_id.empty()) backend_id = kDefaultPairingBackend;
  ZUVI_RETURN_IF_ERROR(host_.CheckRunning());
  {
    std::lock_guard lock(mu_);
    if (live_ && live_->backend == backend_id && cfg_.clock->Now() < live_->expires) {
      return SensitiveTicket{live_->text, live_->expires};
    }
  }
  ZUVI_ASSIGN_OR_RETURN(rendezvous::Ticket ticket, NewTicket(ctx, backend_id, "export"));
  std::lock_guard lock(mu_);
  const int64_t expires = cfg_.clock->Now() + kExportedTicketLifeMs;
  live_ = std::make_unique<Live>(
      Live{std::string(backend_id), ticket.token, expires, "", Text(ticket)});
  return SensitiveTicket{live_->text, expires};
}

bool Pairing::PairUsedBy(std::string_view backend_id, std::span<const uint8_t> pair_proof,
                         const identity::Digest& transcript) {
  std::string code;
  bool was_active = false;
  {
    std::lock_guard lock(mu_);
    if (!live_ || live_->backend != backend_id || cfg_.clock->Now() >= live_->expires) return false;
    if (!identity::VerifyPairProof(live_->tok, pair_proof, transcript)) return false;
    code = live_->code;
    live_.reset();
    if (code_active_) was_active = ClearCodeLocked();
  }
  if (was_active) host_.PairingCodeChanged();
  ConsumeCode(std::move(code));
  return true;
}

void Pairing::ConsumeCode(std::string code) {
  if (code.empty()) return;
  if (!BeginTask()) return;
  if (!host_.BeginWork()) {
    EndTask();
    return;
  }
  std::optional<base::Context> run = host_.RunContext();
  std::thread([this, code = std::move(code), run = std::move(run)] {
    {
      auto [ctx, cancel] =
          base::WithTimeout(run ? *run : base::Context::Background(*cfg_.clock), kCodeWithdrawMs);
      if (auto service = Service()) (*service)->Consume(ctx, code);
      cancel();
    }
    host_.EndWork();
    EndTask();
  }).detach();
}

// ---- joiner side ----

base::Result<std::string> Pairing::JoinByCode(const base::Context& /*ctx*/,
                                              const JoinRequest& req) {
  if (req.request_id.empty()) return Fail(codes::kInvalidArgument, "RequestID is required");
  auto code = rendezvous::NormalizeCode(req.code);
  if (!code) return Fail(codes::kIncomplete, "enter all 6 digits of the code");
  const std::string backend = req.backend_id;
  return StartPairing(
      req.request_id, RequestKey("join", backend, *code), "resolving",
      [this, backend, code = *code](const base::Context& ctx,
                                    std::string_view op) -> base::Result<DialResult> {
        ZUVI_ASSIGN_OR_RETURN(auto service, Service());
        ZUVI_ASSIGN_OR_RETURN(rendezvous::Ticket ticket, service->Resolve(ctx, code));
        host_.SetPairingPhase(op, "connecting");
        return JoinTicket(ctx, backend, ticket);
      });
}

base::Result<std::string> Pairing::JoinByTicket(const base::Context& /*ctx*/,
                                                const JoinTicketRequest& req) {
  if (req.request_id.empty()) return Fail(codes::kInvalidArgument, "RequestID is required");
  auto ticket = rendezvous::ParseText(req.ticket);
  if (!ticket) return Fail(codes::kInvalidArgument, kBadTicket);
  const std::string backend = req.backend_id;
  return StartPairing(req.request_id, RequestKey("ticket", backend, rendezvous::Encode(*ticket)),
                      "connecting",
                      [this, backend, ticket = *ticket](const base::Context& ctx, std::string_view)
                          -> base::Result<DialResult> { return JoinTicket(ctx, backend, ticket); });
}

base::Result<DialResult> Pairing::JoinTicket(const base::Context& ctx, std::string_view backend_id,
                                             const rendezvous::Ticket& ticket) {
  if (ticket.transport != rpc::kTransportPeerSessions) {
    return Fail(codes::kUnsupported, kNoBackendForTicket);
  }
  const identity::PublicKey pk = cfg_.identity->Public();
  if (std::equal(ticket.device.begin(), ticket.device.end(), pk.begin(), pk.end())) {
    return base::Err(kErrThisDevice);
  }
  auto backend = FindBackend(backend_id.empty() ? std::string_view(ticket.backend) : backend_id);
  const std::string_view address(reinterpret_cast<const char*>(ticket.access.data()),
                                 ticket.access.size());
  if (!backend || backend->implementation_id != ticket.backend || !base::ValidUTF8(address)) {
    return Fail(codes::kUnsupported, kNoBackendForTicket);
  }
  return DialPeer(ctx, *backend, address, identity::DeviceID(ticket.device), ticket.token);
}

base::Result<DialResult> Pairing::DialPeer(const base::Context& ctx, const PairingBackend& backend,
                                           std::string_view address, std::string_view expected,
                                           std::span<const uint8_t> token) {
  auto attempt = backend.auth->NewAttempt(address, expected, token);
  if (!attempt) {
    return base::Err(NewRetryableErr(codes::kUnavailable, "too many pairing attempts at once"));
  }
  auto connected =
      backend.pairing->Connect(ctx, {*attempt, std::string(address), std::string(expected)});
  backend.auth->EndAttempt(*attempt);
  if (!connected) {
    const std::string_view code = rpc::CodeOf(connected.error());
    if (code == rpc::kCodeBadProof || code == rpc::kCodeIdentityMismatch) {
      return base::Err(kErrDifferentDevice);
    }
    if (code == rpc::kCodeInvalidArgument) return base::Err(kErrNotPeerAddress);
    if (code == rpc::kCodeProtocolMismatch) return base::Err(kErrOtherProtocol);
    return base::Err(connected.error());
  }
  if (connected->peer_id != expected) return base::Err(kErrDifferentDevice);
  auto device = db_.GetDevice(connected->peer_id);
  if (!device) return base::Err(kErrDifferentDevice);
  DialResult out;
  out.peer_id = connected->peer_id;
  if (device->Trust == "trusted") {
    auto binding = db_.InstanceBinding(out.peer_id, backend.id);
    out.trusted = binding && binding->State == "authorized";
  }
  out.awaiting_remote_approval = connected->awaiting_remote_approval;
  return out;
}

base::Result<std::string> Pairing::StartPairing(std::string_view request_id,
                                                std::string_view request_key,
                                                std::string_view first_phase, PairingWork work) {
  ZUVI_ASSIGN_OR_RETURN(StartedPairing started,
                        host_.StartPairingOp(request_id, Sha256(request_key), first_phase));
  if (started.existing) return started.operation_id;
  if (!BeginTask()) {
    host_.FinishPairing(started.operation_id, base::Err(ErrClosed()));
    host_.EndWork();
    return started.operation_id;
  }
  const base::Context parent =
      started.run_ctx ? *started.run_ctx : base::Context::Background(*cfg_.clock);
  std::thread([this, op = started.operation_id, parent, work = std::move(work)] {
    {
      auto [ctx, cancel] = base::WithTimeout(parent, kPairingWorkMs);
      base::Result<DialResult> dial = work(ctx, op);
      cancel();
      if (!dial) {
        host_.FinishPairing(op, base::Err(NetErr("dial", dial.error())));
      } else {
        host_.SyncPeerStates();
        PairingOutcome outcome;
        outcome.peer_id = dial->peer_id;
        if (auto d = db_.GetDevice(dial->peer_id)) {
          const identity::PublicKey pk = cfg_.identity->Public();
          outcome.fingerprint = identity::Fingerprint(pk, d->PublicKey);
        }
        outcome.awaiting_local_approval = !dial->trusted;
        bool connected = false;
        for (const PairingBackend& b : host_.Backends()) {
          if (b.auth != nullptr && b.auth->Connected(dial->peer_id)) connected = true;
        }
        outcome.awaiting_remote_approval = dial->awaiting_remote_approval || !connected;
        host_.FinishPairing(op, outcome);
      }
    }
    host_.EndWork();
    EndTask();
  }).detach();
  return started.operation_id;
}

// ---- failure mapping ----

namespace {

// The engine error of a failure that has one of its own; nullopt for an unrecognised one.
std::optional<base::Error> KnownNetErr(const base::Error& err) {
  if (FindError(err) != nullptr) return AsError(err);
  if (err.Is(base::kCanceled) || err.Is(base::kDeadlineExceeded)) return CtxErr(err);
  if (err.Is(kErrThisDevice)) return NewErr(codes::kInvalidArgument, "that is this device itself");
  if (err.Is(kErrNotPeerAddress)) return NewErr(codes::kInvalidArgument, kBadTicket);
  if (err.Is(kErrOtherProtocol)) {
    return NewErr(codes::kProtocolMismatch,
                  "the other device uses an incompatible protocol version");
  }
  if (err.Is(kErrDifferentDevice)) {
    return NewErr(codes::kIdentityMismatch, "the other device is not the one the ticket names");
  }
  if (auto mapped = CodeFailure(err)) return *mapped;
  return std::nullopt;
}

base::Error Unreachable() {
  return NewRetryableErr(codes::kUnavailable, "could not reach the device");
}

}  // namespace

base::Error Pairing::MapNetErr(const base::Error& err) {
  std::optional<base::Error> known = KnownNetErr(err);
  return known ? *std::move(known) : Unreachable();
}

base::Error Pairing::NetErr(std::string_view stage, const base::Error& err) const {
  if (std::optional<base::Error> known = KnownNetErr(err)) return *std::move(known);
  if (cfg_.hooks != nullptr) {
    cfg_.hooks->Logf(base::LogLevel::kWarn, "pairing.unreachable",
                     {{"stage", stage}, {"error", err.message()}});
  }
  return Unreachable();
}

}  // namespace zuvi::engine
