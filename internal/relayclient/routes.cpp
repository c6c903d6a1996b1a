#include <algorithm>
#include <charconv>

#include "base/json.h"
#include "base/text.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/frames.h"

namespace zuvi::relayclient {
namespace {

constexpr std::string_view kSend = "sync.relay_send";
constexpr std::string_view kReceive = "sync.relay_receive";
constexpr std::string_view kInlineType = "application/vnd.zuvi.relay-inline-v1";
constexpr std::string_view kDirectType = "application/vnd.zuvi.relay-direct-v1";

std::string MailboxPath(std::string_view mailbox) {
  return "/v1/relay/mailboxes/" + std::string(mailbox);
}

std::string TransferPath(std::string_view mailbox, std::string_view transfer) {
  return MailboxPath(mailbox) + "/transfers/" + std::string(transfer);
}

std::string ChunkPath(std::string_view mailbox, std::string_view transfer, int64_t index) {
  return TransferPath(mailbox, transfer) + "/chunks/" + std::to_string(index);
}

bool OneOf(int status, std::initializer_list<int> ok) {
  for (int s : ok) {
    if (s == status) return true;
  }
  return false;
}

std::string ErrorMember(const std::string& body) {
  auto v = base::json::Parse(base::TrimSpace(body));
  if (!v || v->kind() != base::json::Value::Kind::kObject) return "";
  const auto* e = v->Find("error");
  if (e == nullptr || e->kind() != base::json::Value::Kind::kString) return "";
  return e->string_value();
}

bool IsLegacyInlineFormatReject(const HttpResponse& r) {
  if (r.status == 415) return true;
  return r.status == 400 && !base::TrimSpace(r.body).empty() &&
         ErrorMember(r.body) == "invalid_json";
}

bool IsDirectUploadBusy(const HttpResponse& r) {
  return r.status == 429 && !base::TrimSpace(r.body).empty() &&
         ErrorMember(r.body) == "upload_busy";
}

bool HasNonBlankHeader(const HttpResponse& r, std::string_view name) {
  auto v = HeaderValue(r.headers, name);
  return v && !base::TrimSpace(*v).empty();
}

std::string AsString(std::span<const uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

HttpRequest Client::NewRequest(std::string_view method, const std::string& path) const {
  HttpRequest req;
  req.method = method;
  req.url = origin_ + path;
  req.max_response_bytes = kMaxDiscardBytes;
  req.pace = config_.pace;
  return req;
}

base::Error Client::AnswerError(const HttpResponse& resp) const {
  return MapAnswer(resp, clock_->Now());
}

int64_t Client::LifetimeLeftMs(const relaycrypto::Envelope& env) const {
  return std::max<int64_t>(1, env.expires_ms - clock_->Now());
}

bool Client::GrantUsable(const ChunkUploadGrant* g) const {
  if (g == nullptr || base::TrimSpace(g->url).empty()) return false;
  return g->expires_at_ms <= 0 || g->expires_at_ms > clock_->Now() + 10000;
}

base::Status Client::OwnerCall(const base::Context& ctx, const relaycrypto::Signer* signer,
                               std::string_view method, const std::string& path,
                               std::optional<std::string> body, std::initializer_list<int> ok) {
  HttpRequest req = NewRequest(method, path);
  if (body) SetHeader(req.headers, "Content-Type", "application/json");
  req.body = std::move(body);
  ZUVI_RETURN_IF_ERROR(SignOwnerRequest(req, signer, req.body.value_or("")));
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, DoControl(ctx, std::move(req)));
  if (!OneOf(resp.status, ok)) return base::Err(AnswerError(resp));
  return {};
}

base::Status Client::RegisterSender(const base::Context& ctx, const relaycrypto::Signer* signer,
                                    std::string_view mailbox, std::string_view sender_key,
                                    int64_t max_bytes) {
  std::optional<std::string> body;
  if (max_bytes > 0) body = "{\"max_bytes\":" + std::to_string(max_bytes) + "}";
  const std::string path = MailboxPath(mailbox) + "/senders/" + std::string(sender_key);
  return sender_calls_.Run(ctx, path, [&] {
    return OwnerCall(ctx, signer, "PUT", path, std::move(body), {200, 204});
  });
}

base::Status Client::RevokeSender(const base::Context& ctx, const relaycrypto::Signer* signer,
                                  std::string_view mailbox, std::string_view sender_key) {
  const std::string path = MailboxPath(mailbox) + "/senders/" + std::string(sender_key);
  return sender_calls_.Run(ctx, path, [&] {
    return OwnerCall(ctx, signer, "DELETE", path, std::nullopt, {200, 204, 404});
  });
}

base::Status Client::AckTransfer(const base::Context& ctx, const relaycrypto::Signer* signer,
                                 std::string_view mailbox, std::string_view transfer_id) {
  return OwnerCall(ctx, signer, "POST", TransferPath(mailbox, transfer_id) + "/ack", std::nullopt,
                   {200, 204, 404});
}

base::Status Client::DeleteTransferAsOwner(const base::Context& ctx,
                                           const relaycrypto::Signer* signer,
                                           std::string_view mailbox, std::string_view transfer_id) {
  return OwnerCall(ctx, signer, "DELETE", TransferPath(mailbox, transfer_id), std::nullopt,
                   {200, 204, 404});
}

base::Result<std::vector<TransferSummary>> Client::ListTransfers(const base::Context& ctx,
                                                                 const relaycrypto::Signer* signer,
                                                                 std::string_view mailbox) {
  HttpRequest req = NewRequest("GET", MailboxPath(mailbox) + "/transfers");
  req.max_response_bytes = kMaxListBytes;
  ZUVI_RETURN_IF_ERROR(SignOwnerRequest(req, signer, ""));
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, DoControl(ctx, std::move(req)));
  if (resp.status != 200) return base::Err(AnswerError(resp));
  if (resp.truncated) return base::Err(MakeError(0, "unavailable"));
  auto list = DecodeTransferList(resp.body);
  if (!list) return base::Err(MakeError(0, "unavailable"));
  return std::move(list->transfers);
}

base::Result<std::string> Client::DownloadChunk(const base::Context& ctx,
                                                const relaycrypto::Signer* signer,
                                                std::string_view mailbox,
                                                std::string_view transfer_id, int64_t index,
                                                int64_t max_bytes, std::string buffer) {
  if (max_bytes <= 0) max_bytes = kDefaultMaxChunkDownload;
  HttpRequest req = NewRequest("GET", ChunkPath(mailbox, transfer_id, index));
  if (!disable_inline_)
    SetHeader(req.headers, "Accept", "application/octet-stream, application/json");
  req.max_response_bytes = static_cast<size_t>(max_bytes) + 1;
  req.body_buffer = &buffer;
  ZUVI_RETURN_IF_ERROR(SignOwnerRequest(req, signer, ""));
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, DoControl(ctx, std::move(req)));
  if (resp.status != 200) return base::Err(AnswerError(resp));
  std::string type = HeaderValue(resp.headers, "Content-Type").value_or("");
  type = base::AsciiLower(base::TrimSpace(std::string_view(type).substr(0, type.find(';'))));
  if (type == "application/octet-stream") {
    if (resp.truncated || resp.body.size() > static_cast<size_t>(max_bytes)) {
      return base::Err(MakeError(0, "limit_exceeded"));
    }
    return std::move(resp.body);
  }
  if (resp.truncated || resp.body.size() > kMaxGrantBytes) {
    return base::Err(MakeError(0, "unavailable"));
  }
  auto grant = DecodePresignedDownload(resp.body);
  if (!grant) return base::Err(MakeError(0, "unavailable"));
  const std::string method = base::AsciiUpper(base::TrimSpace(grant->method));
  if (!method.empty() && method != "GET") return base::Err(MakeError(0, "invalid_storage_url"));
  if (max_bytes < grant->size) return base::Err(MakeError(0, "limit_exceeded"));
  return DownloadPresignedChunk(ctx, *grant, max_bytes);
}

base::Result<std::string> Client::DownloadGrantedChunk(const base::Context& ctx,
                                                       const PresignedDownload& g,
                                                       int64_t max_bytes) {
  const bool usable = base::EqualFoldAscii(base::TrimSpace(g.method), "GET") &&
                      !base::TrimSpace(g.url).empty() && g.expires_at_ms > 0 &&
                      g.expires_at_ms > clock_->Now() && g.size > 0;
  if (!usable) return base::Err(MakeError(0, "invalid_storage_url"));
  if (max_bytes <= 0 || max_bytes < g.size) return base::Err(MakeError(0, "limit_exceeded"));
  ZUVI_ASSIGN_OR_RETURN(std::string bytes, DownloadPresignedChunk(ctx, g, g.size));
  if (bytes.size() != static_cast<size_t>(g.size)) {
    return base::Err(MakeError(0, "unavailable", "invalid_response"));
  }
  return bytes;
}

base::Result<std::string> Client::DownloadPresignedChunk(const base::Context& ctx,
                                                         const PresignedDownload& g,
                                                         int64_t limit) {
  ZUVI_RETURN_IF_ERROR(ValidateStorageURL(g.url));
  HttpRequest req;
  req.method = "GET";
  req.url = std::string(base::TrimSpace(g.url));
  ApplySafeStorageHeaders(req.headers, g.headers);
  req.max_response_bytes = static_cast<size_t>(limit) + 1;
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, DoStorage(ctx, std::move(req)));
  if (resp.status != 200) return base::Err(AnswerError(resp));
  if (resp.truncated || resp.body.size() > static_cast<size_t>(limit)) {
    return base::Err(MakeError(0, "limit_exceeded"));
  }
  return std::move(resp.body);
}

std::optional<CreateTiming> Client::NewCreateTiming(const CreatePreparation* prep) const {
  if (logger_ == nullptr || !logger_->Enabled(base::LogLevel::kDebug)) return std::nullopt;
  return CreateTiming(clock_->MonotonicNanos(), prep);
}

base::Result<HttpResponse> Client::CreateExchange(const base::Context& ctx, HttpRequest req,
                                                  CreateTiming* timing) {
  if (timing == nullptr) return DoControl(ctx, std::move(req));
  const int64_t began = clock_->MonotonicNanos();
  timing->attrs.AddDuration("request_build_us", began - timing->start_ns);
  auto resp = DoControl(ctx, std::move(req), timing);
  timing->attrs.AddDuration("request_http_us", clock_->MonotonicNanos() - began);
  if (resp) {
    if (std::string ray = ResponseRay(*resp); !ray.empty()) timing->attrs.Add("relay_ray", ray);
  }
  return resp;
}

namespace {

// The longest a create asked again may take once the envelope's own time has passed: the
// envelope alone goes, and the exchange's watch ends it sooner when nothing moves.
constexpr int64_t kAskAgainMs = 60'000;

// A create's answer body, within the create's read cap; the decode is timed.
base::Result<CreateTransferResponse> DecodeCreate(const HttpResponse& resp, base::Clock& clock,
                                                  CreateTiming* timing) {
  const int64_t began = clock.MonotonicNanos();
  auto out = resp.truncated ? base::Result<CreateTransferResponse>(base::Err("too large"))
                            : DecodeCreateTransferResponse(resp.body);
  if (timing != nullptr) {
    timing->attrs.AddDuration("response_decode_us", clock.MonotonicNanos() - began);
  }
  return out;
}

}  // namespace

void Client::LogCreate(const base::Context& ctx, const base::Error* err,
                       const std::optional<CreateTiming>& timing) const {
  if (!timing) {
    LogStep(ctx, kSend, "transfer_create", "", err);
    return;
  }
  TimingAttrs attrs;
  attrs.AddDuration("duration_us", clock_->MonotonicNanos() - timing->start_ns);
  attrs.Append(timing->attrs);
  LogStep(ctx, kSend, "transfer_create", "", err, attrs.Attrs());
}

base::Result<CreateTransferResponse> Client::CreatePresigned(
    const base::Context& ctx, std::string_view mailbox, std::string_view token,
    const relaycrypto::Envelope& env, std::string_view collection, const CreatePreparation* prep,
    bool again) {
  std::optional<CreateTiming> timing = NewCreateTiming(prep);
  CreateTiming* t = timing ? &*timing : nullptr;
  auto result = [&]() -> base::Result<CreateTransferResponse> {
    HttpRequest req = NewRequest("POST", MailboxPath(mailbox) + "/" + std::string(collection));
    // Asked again, the transfer may live past the envelope's expiry while its bytes move, so the
    // envelope's time is no bound on the ask.
    req.timeout_ms = again ? std::max(LifetimeLeftMs(env), kAskAgainMs) : LifetimeLeftMs(env);
    req.body = relaycrypto::EncodeEnvelope(env);
    SetHeader(req.headers, "Content-Type", "application/json");
    SetHeader(req.headers, "Authorization", "Bearer " + std::string(token));
    req.max_response_bytes = kMaxCreateResponseBytes;
    ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, CreateExchange(ctx, std::move(req), t));
    if (resp.status != 200 && resp.status != 201) return base::Err(AnswerError(resp));
    auto out = DecodeCreate(resp, *clock_, t);
    // Asked again, the relay answers with the transfer it holds, in the mode it was made in.
    const bool mode_ok =
        out && (out->upload_mode == "presigned" ||
                (again && (out->upload_mode == "inline" || out->upload_mode == "direct")));
    if (!mode_ok || (collection == "reserved-transfers" && out->transfer_id != env.transfer_id)) {
      return base::Err(MakeError(0, "unavailable", "invalid_response"));
    }
    return out;
  }();
  LogCreate(ctx, result ? nullptr : &result.error(), timing);
  return result;
}

base::Result<CreateTransferResponse> Client::CreateTransfer(const base::Context& ctx,
                                                            std::string_view mailbox,
                                                            std::string_view token,
                                                            const relaycrypto::Envelope& env,
                                                            const CreatePreparation* prep) {
  return CreatePresigned(ctx, mailbox, token, env, "transfers", prep);
}

base::Result<CreateTransferResponse> Client::CreateTransferAgain(
    const base::Context& ctx, std::string_view mailbox, std::string_view token,
    const relaycrypto::Envelope& env, bool reserved, const CreatePreparation* prep) {
  return CreatePresigned(ctx, mailbox, token, env, reserved ? "reserved-transfers" : "transfers",
                         prep, true);
}

base::Result<CreateTransferResponse> Client::CreateReservedTransfer(
    const base::Context& ctx, std::string_view mailbox, std::string_view token,
    const relaycrypto::Envelope& env, const CreatePreparation* prep) {
  return CreatePresigned(ctx, mailbox, token, env, "reserved-transfers", prep);
}

base::Result<CreateTransferResponse> Client::CreateSingle(
    const base::Context& ctx, std::string_view mailbox, std::string_view token,
    const relaycrypto::Envelope& env, std::span<const uint8_t> chunk, bool direct,
    const CreatePreparation* prep) {
  std::optional<CreateTiming> timing = NewCreateTiming(prep);
  CreateTiming* t = timing ? &*timing : nullptr;
  auto result = [&]() -> base::Result<CreateTransferResponse> {
    ZUVI_ASSIGN_OR_RETURN(relaycrypto::Bytes frame, relaycrypto::EncodeSingleFrame(chunk, env));
    HttpRequest req = NewRequest("POST", MailboxPath(mailbox) + "/transfers");
    req.timeout_ms = LifetimeLeftMs(env);
    req.body = AsString(frame);
    SetHeader(req.headers, "Content-Type", direct ? kDirectType : kInlineType);
    SetHeader(req.headers, "Authorization", "Bearer " + std::string(token));
    req.max_response_bytes = kMaxCreateResponseBytes;
    ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, CreateExchange(ctx, std::move(req), t));
    if (resp.status == 200 || resp.status == 201) {
      auto out = DecodeCreate(resp, *clock_, t);
      const std::string_view mode = direct ? "direct" : "inline";
      if (!out || (out->upload_mode != mode && out->upload_mode != "presigned")) {
        return base::Err(MakeError(0, "unavailable", "invalid_response"));
      }
      return out;
    }
    if (resp.body.size() > kMaxDiscardBytes) resp.body.resize(kMaxDiscardBytes);
    const std::string_view limit_header =
        direct ? "X-Zuvi-Relay-Direct-Max-Bytes" : "X-Zuvi-Relay-Inline-Max-Bytes";
    if (!HasNonBlankHeader(resp, limit_header) && IsLegacyInlineFormatReject(resp)) {
      if (direct) {
        SetDirectDisabled();
      } else {
        SetInlineDisabled();
      }
      return CreatePresigned(ctx, mailbox, token, env, "transfers", prep);
    }
    if (direct && IsDirectUploadBusy(resp)) {
      return CreatePresigned(ctx, mailbox, token, env, "transfers", prep);
    }
    return base::Err(AnswerError(resp));
  }();
  LogCreate(ctx, result ? nullptr : &result.error(), timing);
  return result;
}

base::Result<CreateTransferResponse> Client::CreateTransferInline(const base::Context& ctx,
                                                                  std::string_view mailbox,
                                                                  std::string_view token,
                                                                  const relaycrypto::Envelope& env,
                                                                  std::span<const uint8_t> chunk,
                                                                  const CreatePreparation* prep) {
  auto [max, known] = InlineMaxBytes();
  if ((known && max < 1) || disable_inline_ || chunk.size() > kMaxInlineBytes) {
    return CreatePresigned(ctx, mailbox, token, env, "transfers", prep);
  }
  return CreateSingle(ctx, mailbox, token, env, chunk, false, prep);
}

base::Result<CreateTransferResponse> Client::CreateTransferDirect(const base::Context& ctx,
                                                                  std::string_view mailbox,
                                                                  std::string_view token,
                                                                  const relaycrypto::Envelope& env,
                                                                  std::span<const uint8_t> chunk,
                                                                  const CreatePreparation* prep) {
  auto [max, known] = DirectMaxBytes();
  if (!known || max < 1 || static_cast<size_t>(max) < chunk.size()) {
    return CreatePresigned(ctx, mailbox, token, env, "transfers", prep);
  }
  return CreateSingle(ctx, mailbox, token, env, chunk, true, prep);
}

base::Result<ChunkUploadGrant> Client::RequestChunkUploadURL(const base::Context& ctx,
                                                             std::string_view mailbox,
                                                             std::string_view token,
                                                             std::string_view transfer_id,
                                                             int64_t index) {
  auto result = [&]() -> base::Result<ChunkUploadGrant> {
    HttpRequest req = NewRequest("POST", ChunkPath(mailbox, transfer_id, index) + "/upload-url");
    SetHeader(req.headers, "Authorization", "Bearer " + std::string(token));
    req.max_response_bytes = kMaxGrantBytes;
    ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, DoControl(ctx, std::move(req)));
    if (resp.status != 200) return base::Err(AnswerError(resp));
    auto grant = resp.truncated ? base::Result<ChunkUploadGrant>(base::Err("too large"))
                                : DecodeUploadGrant(resp.body);
    if (!grant) return base::Err(MakeError(0, "unavailable", "invalid_response"));
    grant->index = index;
    if (base::TrimSpace(grant->url).empty()) return base::Err(MakeError(0, "invalid_storage_url"));
    return grant;
  }();
  if (!result || index == 0) {
    LogStep(ctx, kSend, "upload_grant", "", result ? nullptr : &result.error());
  }
  return result;
}

base::Status Client::UploadToPresignedURL(const base::Context& ctx, const ChunkUploadGrant& g,
                                          std::span<const uint8_t> chunk) {
  std::string method = base::AsciiUpper(base::TrimSpace(g.method));
  if (method.empty()) method = "PUT";
  if (method != "PUT") {
    auto err = MakeError(0, "invalid_storage_url");
    LogStep(ctx, kSend, "storage_url", "", &err);
    return base::Err(std::move(err));
  }
  if (auto st = ValidateStorageURL(g.url); !st) {
    LogStep(ctx, kSend, "storage_url", "", &st.error());
    return st;
  }
  HttpRequest req;
  req.method = "PUT";
  req.url = std::string(base::TrimSpace(g.url));
  req.body_view = chunk;
  ApplySafeStorageHeaders(req.headers, g.headers);
  auto resp = DoStorage(ctx, std::move(req));
  base::Status st;
  if (!resp) {
    st = base::Err(std::move(resp).error());
  } else if (!OneOf(resp->status, {200, 201, 204})) {
    st = base::Err(AnswerError(*resp));
  }
  if (!st || g.index == 0) LogStep(ctx, kSend, "object_put", "", st ? nullptr : &st.error());
  return st;
}

base::Status Client::PutChunk(const base::Context& ctx, std::string_view mailbox,
                              std::string_view token, std::string_view transfer_id, int64_t index,
                              std::span<const uint8_t> chunk, const ChunkUploadGrant* supplied) {
  ChunkUploadGrant grant;
  const bool use_supplied = GrantUsable(supplied);
  if (use_supplied) {
    grant = *supplied;
  } else {
    ZUVI_ASSIGN_OR_RETURN(grant, RequestChunkUploadURL(ctx, mailbox, token, transfer_id, index));
  }
  auto st = UploadToPresignedURL(ctx, grant, chunk);
  if (st || !use_supplied) return st;
  const Error* re = AsRelayError(st.error());
  if (re == nullptr || (re->status != 401 && re->status != 403)) return st;
  ZUVI_ASSIGN_OR_RETURN(grant, RequestChunkUploadURL(ctx, mailbox, token, transfer_id, index));
  return UploadToPresignedURL(ctx, grant, chunk);
}

base::Status Client::CommitChunk(const base::Context& ctx, std::string_view mailbox,
                                 std::string_view token, std::string_view transfer_id,
                                 int64_t index) {
  HttpRequest req = NewRequest("POST", ChunkPath(mailbox, transfer_id, index) + "/commit");
  SetHeader(req.headers, "Authorization", "Bearer " + std::string(token));
  auto resp = DoControl(ctx, std::move(req));
  base::Status st;
  if (!resp) {
    st = base::Err(std::move(resp).error());
  } else if (!OneOf(resp->status, {200, 204})) {
    st = base::Err(AnswerError(*resp));
  }
  if (!st || index == 0) LogStep(ctx, kSend, "chunk_commit", "", st ? nullptr : &st.error());
  return st;
}

base::Status Client::UploadChunk(const base::Context& ctx, std::string_view mailbox,
                                 std::string_view token, std::string_view transfer_id,
                                 int64_t index, std::span<const uint8_t> chunk,
                                 const ChunkUploadGrant* grant) {
  ZUVI_RETURN_IF_ERROR(PutChunk(ctx, mailbox, token, transfer_id, index, chunk, grant));
  return CommitChunk(ctx, mailbox, token, transfer_id, index);
}

base::Status Client::DeleteAsSender(const base::Context& ctx, std::string_view mailbox,
                                    std::string_view token, std::string_view transfer_id,
                                    bool cancel) {
  HttpRequest req = NewRequest("DELETE", TransferPath(mailbox, transfer_id));
  SetHeader(req.headers, "Authorization", "Bearer " + std::string(token));
  if (cancel) SetHeader(req.headers, "X-Zuvi-Relay-Reservation-Cancel", "1");
  auto resp = DoControl(ctx, std::move(req));
  base::Status st;
  if (!resp) {
    st = base::Err(std::move(resp).error());
  } else if (!cancel) {
    if (!OneOf(resp->status, {200, 204, 404})) st = base::Err(AnswerError(*resp));
  } else if (!OneOf(resp->status, {202, 204})) {
    st = base::Err(AnswerError(*resp));
  } else if (HeaderValue(resp->headers, "X-Zuvi-Relay-Reservation-Cancel").value_or("") != "1") {
    st = base::Err(MakeError(resp->status, "invalid_response"));
  }
  LogStep(ctx, kSend, "transfer_cleanup", "", st ? nullptr : &st.error());
  return st;
}

base::Status Client::DeleteTransferAsSender(const base::Context& ctx, std::string_view mailbox,
                                            std::string_view token, std::string_view transfer_id) {
  return DeleteAsSender(ctx, mailbox, token, transfer_id, false);
}

base::Status Client::CancelReservedTransfer(const base::Context& ctx, std::string_view mailbox,
                                            std::string_view token, std::string_view transfer_id) {
  return DeleteAsSender(ctx, mailbox, token, transfer_id, true);
}

}  // namespace zuvi::relayclient
