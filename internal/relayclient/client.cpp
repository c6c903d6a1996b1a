#include "internal/relayclient/client.h"

#include <cctype>
#include <charconv>

#include "base/text.h"
#include "internal/relayclient/url.h"
#include "internal/relaycrypto/owner_auth.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::relayclient {
namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location of a redirect as an absolute URL: absolute URLs as they are, absolute paths on the
// current scheme and authority. Anything else is not followed.
std::optional<std::string> ResolveLocation(std::string_view current, std::string_view location) {
  location = base::TrimSpace(location);
  if (location.empty()) return std::nullopt;
  if (location.starts_with("/") && !location.starts_with("//")) {
    auto cur = ParseURL(current);
    if (!cur) return std::nullopt;
    return cur->scheme + "://" + cur->authority + std::string(location);
  }
  auto next = ParseURL(location);
  if (!next || next->opaque) return std::nullopt;
  return std::string(location);
}

}  // namespace

base::Result<std::unique_ptr<Client>> Client::New(Config config) {
  std::string base = std::string(base::TrimSpace(config.base_url));
  if (base.empty()) base = kOfficialOrigin;
  ZUVI_ASSIGN_OR_RETURN(std::string origin, relaycrypto::NormalizeRelayOrigin(base));
  if (origin.starts_with("http://") && !IsLoopbackOrigin(origin)) {
    return base::Err(relaycrypto::kErrInvalidOrigin);
  }
  std::unique_ptr<Client> c(new Client(std::move(config)));
  c->origin_ = std::move(origin);
  if (auto u = ParseURL(c->origin_)) c->origin_host_ = u->host;
  c->access_key_ = std::string(base::TrimSpace(c->config_.access_key));
  c->loopback_storage_ = c->config_.allow_loopback_storage || IsLoopbackOrigin(c->origin_);
  c->disable_inline_ = c->config_.disable_inline;
  if (c->disable_inline_) c->inline_.state = CapState::kDisabled;
  if (c->config_.heartbeat_interval_ms > 0) {
    c->heartbeat_interval_ms_ = c->config_.heartbeat_interval_ms;
  }
  if (c->config_.heartbeat_timeout_ms > 0) {
    c->heartbeat_timeout_ms_ = c->config_.heartbeat_timeout_ms;
  }
  c->clock_ = c->config_.clock != nullptr ? c->config_.clock : &base::RealClock();
  c->logger_ = c->config_.logger;
  CurlTransportOptions curl;
  curl.ca_file = c->config_.ca_file;
  c->http_ = c->config_.http ? c->config_.http : NewCurlTransport(curl);
  if (!c->config_.sse) c->config_.sse = NewCurlTransport(curl);
  c->storage_ =
      c->config_.storage_transport ? c->config_.storage_transport : NewCurlTransport(curl);
  return c;
}

base::Status Client::ValidatePeerOrigin(std::string_view origin) const {
  auto n = relaycrypto::NormalizeRelayOrigin(origin);
  if (!n || *n != origin_) return base::Err(MakeError(0, "origin_mismatch"));
  return {};
}

bool Client::SameBoundOrigin(std::string_view url) const {
  if (url.empty()) return false;
  auto u = ParseURL(url);
  auto o = ParseURL(origin_);
  if (!u || !o || u->opaque) return false;
  if (CanonicalSchemeHostPort(*u) != CanonicalSchemeHostPort(*o)) return false;
  std::string base = o->path;
  while (base.ends_with('/')) base.pop_back();
  if (base.empty()) return true;
  return u->path == base || u->path.starts_with(base + "/");
}

base::Status ValidateOfficialPeerOrigin(std::string_view text,
                                        std::span<const std::string> allowed) {
  if (CanonicalOfficialOrigin(text)) {
    for (const std::string& a : allowed) {
      if (a == text) return {};
    }
  }
  return base::Err(MakeError(0, "origin_mismatch"));
}

std::pair<int64_t, bool> Client::InlineMaxBytes() const {
  std::lock_guard lock(cap_mu_);
  if (inline_.state == CapState::kUndetermined) return {0, false};
  return {inline_.state == CapState::kEnabled ? inline_.max : 0, true};
}

std::pair<int64_t, bool> Client::DirectMaxBytes() const {
  std::lock_guard lock(cap_mu_);
  if (direct_.state == CapState::kUndetermined) return {0, false};
  return {direct_.state == CapState::kEnabled ? direct_.max : 0, true};
}

void Client::SetInlineDisabled() {
  std::lock_guard lock(cap_mu_);
  inline_ = {CapState::kDisabled, 0};
}

void Client::SetDirectDisabled() {
  std::lock_guard lock(cap_mu_);
  direct_ = {CapState::kDisabled, 0};
}

void Client::ObserveHeader(const HttpResponse& resp, std::string_view header, int64_t cap,
                           Capability& into) {
  auto value = HeaderValue(resp.headers, header);
  if (!value) {
    if (resp.status >= 200 && resp.status <= 299) into = {CapState::kDisabled, 0};
    return;
  }
  const std::string_view v = base::TrimSpace(*value);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return;
  if (n > 0) {
    into = {CapState::kEnabled, std::min(n, cap)};
  } else {
    into = {CapState::kDisabled, 0};
  }
}

void Client::ObserveDirectCapabilityLocked(const HttpResponse& resp) {
  ObserveHeader(resp, "X-Zuvi-Relay-Direct-Max-Bytes", kMaxDirectBytes, direct_);
}

void Client::ObserveInlineCapability(const HttpResponse& resp) {
  std::lock_guard lock(cap_mu_);
  ObserveDirectCapabilityLocked(resp);
  if (!disable_inline_) {
    ObserveHeader(resp, "X-Zuvi-Relay-Inline-Max-Bytes", kMaxInlineBytes, inline_);
  }
}

std::pair<std::string, bool> Client::ResolveAccessKey() const {
  if (config_.access_key_provider) {
    auto [key, ok] = config_.access_key_provider();
    return {std::string(base::TrimSpace(key)), ok};
  }
  return {access_key_, true};
}

base::Error Client::MapControlSendError(const base::Context& ctx, const base::Error& err) const {
  if (err.Is(kErrAdmissionDenied)) return MakeError(0, "unavailable", "auth_unavailable");
  if (AsRelayError(err) != nullptr) return err;
  if (auto st = ctx.Err(); !st) return st.error();
  if (err.Is(base::kCanceled) || err.Is(base::kDeadlineExceeded)) return err;
  return MakeError(0, "unavailable", NetworkDiagnosticCode(err));
}

base::Result<HttpResponse> Client::ControlAttempt(const base::Context& ctx, Transport& transport,
                                                  HttpRequest req,
                                                  const std::optional<std::string>& refused_key,
                                                  std::string* presented, AttemptTrace* trace) {
  for (int hop = 0;; ++hop) {
    if (!SameBoundOrigin(req.url)) {
      StripRelayHeaders(req.headers);
      return base::Err(MakeError(0, "origin_mismatch"));
    }
    auto [key, available] = ResolveAccessKey();
    if (!available) {
      RemoveHeader(req.headers, "X-Zuvi-Relay-Key");
      return base::Err(kErrAdmissionDenied);
    }
    if (refused_key && (key.empty() || key == *refused_key)) {
      RemoveHeader(req.headers, "X-Zuvi-Relay-Key");
      return base::Err(kErrAuthRetryNotEligible);
    }
    if (presented != nullptr) *presented = key;
    if (key.empty()) {
      RemoveHeader(req.headers, "X-Zuvi-Relay-Key");
    } else {
      SetHeader(req.headers, "X-Zuvi-Relay-Key", key);
    }
    ExchangeTrace steps;
    req.trace = trace != nullptr ? &steps : nullptr;
    const int64_t requested = trace != nullptr ? clock_->MonotonicNanos() : 0;
    auto sent = transport.RoundTrip(ctx, req);
    req.trace = nullptr;
    if (trace != nullptr) trace->AddHop(requested, steps);
    ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, std::move(sent));
    auto location = HeaderValue(resp.headers, "Location");
    if (!IsRedirect(resp.status) || !location) return resp;
    // Redirect number hop + 1: at most two, each inside the bound origin.
    auto next = ResolveLocation(req.url, *location);
    if (hop + 1 > 2 || !next || !SameBoundOrigin(*next)) {
      StripRelayHeaders(req.headers);
      return base::Err(MakeError(0, "origin_mismatch"));
    }
    req.url = *next;
    if (resp.status == 303 ||
        ((resp.status == 301 || resp.status == 302) && req.method == "POST")) {
      req.method = "GET";
      req.body.reset();
      req.body_view.reset();
      RemoveHeader(req.headers, "Content-Type");
    }
  }
}

base::Result<HttpResponse> Client::DoControlAttempt(const base::Context& ctx, HttpRequest req,
                                                    const std::optional<std::string>& refused_key,
                                                    std::string* presented, CreateTiming* timing,
                                                    std::string_view label) {
  if (timing == nullptr) return ControlAttempt(ctx, *http_, std::move(req), refused_key, presented);
  AttemptTrace trace(clock_->MonotonicNanos());
  auto got = ControlAttempt(ctx, *http_, std::move(req), refused_key, presented, &trace);
  const int64_t end = clock_->MonotonicNanos();
  std::string_view result = "succeeded";
  if (!got || got->status > 399) result = "failed";
  if (auto st = ctx.Err(); !st && st.error().Is(base::kCanceled)) result = "cancelled";
  const TimingAttrs attrs = trace.Attributes(label, result, end, got ? got->status : 0,
                                             got ? ResponseRay(*got) : std::string());
  if (logger_ != nullptr) logger_->Log(base::LogLevel::kDebug, "sync.relay_send", attrs.Attrs());
  return got;
}

base::Result<HttpResponse> Client::DoControl(const base::Context& ctx, HttpRequest req,
                                             CreateTiming* timing) {
  std::string presented;
  auto first = DoControlAttempt(ctx, req, std::nullopt, &presented, timing, "1");
  if (!first) return base::Err(MapControlSendError(ctx, first.error()));
  if (first->status != 401 || !config_.on_auth_failure) {
    ObserveInlineCapability(*first);
    return first;
  }
  const int64_t asked = clock_->MonotonicNanos();
  const bool retry = config_.on_auth_failure(ctx, presented);
  if (timing != nullptr) {
    timing->attrs.AddDuration("auth_refresh_us", clock_->MonotonicNanos() - asked);
  }
  if (!retry) {
    if (ResolveAccessKey().second) return first;
    return base::Err(MakeError(0, "unavailable", "auth_unavailable"));
  }
  first->body.clear();
  auto second = DoControlAttempt(ctx, std::move(req), presented, nullptr, timing, "2");
  if (!second) {
    if (second.error().Is(kErrAuthRetryNotEligible)) {
      ObserveInlineCapability(*first);
      return first;
    }
    return base::Err(MapControlSendError(ctx, second.error()));
  }
  ObserveInlineCapability(*second);
  return second;
}

std::string Client::ResponseRay(const HttpResponse& resp) const {
  if (origin_ != kOfficialOrigin) return "";
  auto value = HeaderValue(resp.headers, "CF-Ray");
  if (!value) return "";
  const std::string_view id = std::string_view(*value).substr(0, value->find('-'));
  if (id.size() != 16) return "";
  for (char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
  }
  return base::AsciiLower(id);
}

base::Status Client::SignOwnerRequest(HttpRequest& req, const relaycrypto::Signer* signer,
                                      std::string_view body) const {
  auto u = ParseURL(req.url);
  if (!u) return base::Err(MakeError(0, "invalid_argument"));
  ZUVI_ASSIGN_OR_RETURN(
      relaycrypto::OwnerAuth auth,
      relaycrypto::SignOwnerAuth(
          signer, origin_, req.method, RequestURI(*u),
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()),
          clock_->Now()));
  SetHeader(req.headers, "X-Zuvi-PubKey", auth.public_key);
  SetHeader(req.headers, "X-Zuvi-Timestamp", auth.timestamp);
  SetHeader(req.headers, "X-Zuvi-Nonce", auth.nonce);
  SetHeader(req.headers, "X-Zuvi-Sig", auth.signature);
  return {};
}

void LogRelayStep(const base::Context& ctx, base::Logger* logger, std::string_view message,
                  std::string_view step, std::string_view result, const base::Error* err,
                  std::span<const base::LogAttr> extra) {
  if (logger == nullptr) return;
  std::string computed = "succeeded";
  std::string code;
  int status = 0;
  std::string blocked;
  if (err != nullptr) {
    if (err->Is(base::kCanceled)) {
      computed = "cancelled";
      code = "cancelled";
    } else if (const Error* re = AsRelayError(*err)) {
      computed = "failed";
      code = re->diagnostic.empty() ? re->code : re->diagnostic;
      status = re->status;
      if (re->blocked) blocked = platform::FormatIp(*re->blocked);
    } else {
      computed = "failed";
      code = NetworkDiagnosticCode(*err);
    }
    if (code.empty()) code = "unavailable";
  }
  (void)ctx;
  if (!result.empty()) computed = result;
  const base::LogLevel level =
      computed == "failed" ? base::LogLevel::kWarn : base::LogLevel::kDebug;
  if (!logger->Enabled(level)) return;
  std::vector<base::LogAttr> attrs(extra.begin(), extra.end());
  attrs.emplace_back("relay_step", step);
  attrs.emplace_back("result", computed);
  if (!code.empty()) attrs.emplace_back("relay_code", code);
  const std::string status_text = std::to_string(status);
  if (status >= 100 && status <= 599) attrs.emplace_back("http_status", status_text);
  if (!blocked.empty()) attrs.emplace_back("blocked_ip", blocked);
  logger->Log(level, message, attrs);
}

void Client::LogStep(const base::Context& ctx, std::string_view message, std::string_view step,
                     std::string_view result, const base::Error* err,
                     std::vector<base::LogAttr> extra) const {
  LogRelayStep(ctx, logger_, message, step, result, err, extra);
}

}  // namespace zuvi::relayclient
