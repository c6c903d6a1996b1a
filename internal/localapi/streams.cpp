// Content streams, previews and leases.
#include "internal/localapi/streams.h"

#include <utility>

#include "base/encoding.h"
#include "base/text.h"
#include "internal/localapi/calls.h"

namespace zuvi::api {
namespace {

constexpr size_t kPreviewBytes = 1024;
constexpr size_t kLeaseReplyBytes = 4096;

bool IsTokenChar(char c) {
  if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

void SkipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

std::string_view Token(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A token or a quoted string; nullopt when neither stands there.
std::optional<std::string> ParamValue(std::string_view& s) {
  if (s.empty() || s.front() != '"') {
    std::string_view t = Token(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return out;
    } else {
      out.push_back(s[i]);
    }
  }
  return std::nullopt;
}

// The value of an extended parameter (charset'language'percent-encoded); nullopt when malformed or
// of another charset than UTF-8 or US-ASCII.
std::optional<std::string> DecodeExtended(std::string_view v) {
  const size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  const size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  const std::string charset = base::AsciiLower(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  std::string out;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      out.push_back(v[i]);
      continue;
    }
    const int hi = i + 1 < v.size() ? base::HexDigitValue(v[i + 1]) : -1;
    const int lo = i + 2 < v.size() ? base::HexDigitValue(v[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The leading valid UTF-8 of s with each run of invalid bytes replaced by one U+FFFD.
std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_invalid = false;
  while (!s.empty()) {
    base::DecodedRune r = base::DecodeRune(s);
    const bool invalid = r.rune == base::kRuneError && r.size == 1;
    if (invalid) {
      if (!in_invalid) base::AppendRune(out, base::kRuneError);
    } else {
      out.append(s.substr(0, r.size));
    }
    in_invalid = invalid;
    s.remove_prefix(r.size);
  }
  return out;
}

// Opens GET target; statuses other than 200 are left to the caller.
base::Result<std::unique_ptr<Response>> OpenGet(
    const Client& c, const base::Context& ctx, std::string target, bool map_dial,
    std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request req{"GET", std::move(target), std::nullopt, std::move(headers)};
  return c.Send(ctx, req, map_dial);
}

std::string ContentPath(std::string_view collection, std::string_view id, int part) {
  return "/v1/" + std::string(collection) + "/" + EscapePath(id) +
         "/content?part=" + std::to_string(part);
}

// Copies the body of a 200 reply into w, then closes it.
base::Status CopyBody(Response& resp, base::Writer& w) {
  base::Result<uint64_t> n = base::Copy(w, resp);
  resp.Close();
  if (!n) return base::Err(std::move(n).error());
  return {};
}

}  // namespace

base::Result<size_t> ContentStream::Read(std::span<uint8_t> buf) {
  if (!body_) return base::Err("local api: read from a closed stream");
  return body_->Read(buf);
}

void ContentStream::Close() {
  if (body_) body_->Close();
  body_.reset();
}

std::string DispositionFilename(std::string_view header) {
  std::string_view s = header;
  SkipSpace(s);
  if (Token(s).empty()) return {};
  std::string plain;
  std::optional<std::string> extended;
  std::vector<std::string> seen;
  while (true) {
    SkipSpace(s);
    if (s.empty()) break;
    if (s.front() != ';') return {};
    s.remove_prefix(1);
    SkipSpace(s);
    if (s.empty()) break;  // a trailing ";" is tolerated
    const std::string key = base::AsciiLower(Token(s));
    if (key.empty()) return {};
    SkipSpace(s);
    if (s.empty() || s.front() != '=') return {};
    s.remove_prefix(1);
    SkipSpace(s);
    std::optional<std::string> value = ParamValue(s);
    if (!value) return {};
    for (const std::string& k : seen) {
      if (k == key) return {};  // a repeated parameter makes the header unusable
    }
    seen.push_back(key);
    if (key == "filename") {
      plain = *value;
    } else if (key == "filename*") {
      extended = DecodeExtended(*value);
    }
  }
  return extended ? *extended : plain;
}

base::Result<api::HistoryContent> Client::HistoryContent(const base::Context& ctx,
                                                         std::string_view id, int part) const {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp,
                        OpenGet(*this, ctx, ContentPath("history", id, part), true));
  if (resp->status != 200) {
    const int status = resp->status;
    ErrorBody eb = internal::ReadErrorBody(*resp);
    return base::Err(NewError(std::move(eb.error), std::move(eb.reason), status));
  }
  api::HistoryContent out;
  out.MIME = resp->Header("Content-Type");
  out.Name = DispositionFilename(resp->Header("Content-Disposition"));
  out.Size = resp->ContentLength();
  static_cast<ContentStream&>(out) = ContentStream(std::move(resp));
  return out;
}

base::Status Client::CopyHistoryContent(const base::Context& ctx, std::string_view id, int part,
                                        base::Writer& w) const {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp,
                        OpenGet(*this, ctx, ContentPath("history", id, part), true));
  if (resp->status != 200) {
    std::string status_text = resp->status_text;
    ErrorBody eb = internal::ReadErrorBody(*resp);
    if (eb.error.empty()) eb.error = std::move(status_text);
    return base::Err(NewError(std::move(eb.error), std::move(eb.reason), 0));
  }
  return CopyBody(*resp, w);
}

base::Status Client::CopyReceivedContent(const base::Context& ctx, std::string_view id, int part,
                                         base::Writer& w) const {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp,
                        OpenGet(*this, ctx, ContentPath("received", id, part), false));
  if (resp->status != 200) {
    ErrorBody eb = internal::ReadErrorBody(*resp);
    return base::Err(NewError(std::move(eb.error), std::move(eb.reason), 0));
  }
  return CopyBody(*resp, w);
}

base::Result<api::HistoryAnnotationAsset> Client::HistoryAnnotationAsset(
    const base::Context& ctx, std::string_view id, std::string_view plugin_id,
    std::string_view type, std::string_view key) const {
  std::string target = "/v1/history/" + EscapePath(id) + "/annotations/" + EscapePath(plugin_id) +
                       "/" + EscapePath(type) + "/assets/" + EscapePath(key);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp,
                        OpenGet(*this, ctx, std::move(target), true));
  if (resp->status != 200) {
    const int status = resp->status;
    ErrorBody eb = internal::ReadErrorBody(*resp);
    return base::Err(NewError(std::move(eb.error), std::move(eb.reason), status));
  }
  api::HistoryAnnotationAsset out;
  out.MIME = resp->Header("Content-Type");
  out.Size = resp->ContentLength();
  static_cast<ContentStream&>(out) = ContentStream(std::move(resp));
  return out;
}

base::Result<std::unique_ptr<Response>> Client::AdapterContent(const base::Context& ctx,
                                                               std::string_view adapter,
                                                               std::string_view lease_id,
                                                               std::string_view part_id) const {
  for (char c : adapter) {
    // A header value cannot carry line breaks.
    if (c == '\r' || c == '\n' || c == '\0') return base::Err("local api: invalid adapter name");
  }
  Query q;
  q.Add("lease", lease_id);
  q.Add("part", part_id);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp,
                        OpenGet(*this, ctx, q.Append("/v1/adapter/content"), false,
                                {{"X-Zuvi-Adapter", std::string(adapter)}}));
  if (resp->status != 200) {
    ErrorBody eb = internal::ReadErrorBody(*resp);
    return base::Err(NewEngineError({std::move(eb.reason), "adapter content unavailable"}));
  }
  return resp;
}

base::Result<std::string> Client::HistoryPreview(const base::Context& ctx,
                                                 const HistoryItem& item) const {
  if (item.kind == "directory") return std::string("目录快照");
  if (item.kind == "directory_reference") return std::string("源目录引用；发送时读取当前内容");
  int chosen = -1;
  for (size_t i = 0; i < item.parts.size(); ++i) {
    if (item.parts[i].mime == "text/plain") {
      chosen = static_cast<int>(i);
      break;
    }
  }
  if (chosen < 0) {
    if (item.kind == "image") return std::string("图片");
    if (item.kind != "files") return std::string("富文本");
    for (size_t i = 0; i < item.parts.size(); ++i) {
      if (item.parts[i].kind == "file") {
        chosen = static_cast<int>(i);
        break;
      }
    }
    if (chosen < 0) return std::string();
  }
  base::Result<std::unique_ptr<Response>> resp =
      OpenGet(*this, ctx, ContentPath("history", item.id, chosen), false);
  if (!resp) return base::Err("cannot read history preview");
  Response& r = **resp;
  if (r.status != 200) {
    r.Close();
    return base::Err("history content unavailable");
  }
  if (item.parts[static_cast<size_t>(chosen)].kind == "file") {
    std::string name = DispositionFilename(r.Header("Content-Disposition"));
    r.Close();
    return name;
  }
  base::LimitedReader limited(r, kPreviewBytes);
  base::Result<std::string> text = base::ReadAll(limited, kPreviewBytes);
  r.Close();
  if (!text) return base::Err("cannot read history preview");
  return std::string(base::TrimSpace(ToValidUTF8(*text)));
}

base::Result<std::unique_ptr<Lease>> Client::AcquireLease(const base::Context& ctx,
                                                          std::string_view generation) const {
  internal::Body body = internal::Object().Str("id", generation).Take();
  // The lease's own context outlives the caller's; the caller's end cancels it only until the
  // acquisition has an outcome.
  auto [lease_ctx, cancel] = base::WithCancel(base::Context::Background());
  base::CallbackHandle link = ctx.OnDone([cancel = cancel] { cancel(); });
  // A connection of its own, never pooled, so that the service sees the lease end with it.
  std::shared_ptr<Transport> transport =
      NewSocketTransport(socket_path_, TransportOptions{.keep_alive = false});
  Request req{"POST", "/v1/service/leases", std::move(body), {}};
  base::Result<std::unique_ptr<Response>> sent = transport->RoundTrip(lease_ctx, req);
  if (!sent) {
    link.Stop();
    cancel();
    if (sent.error().Is(kErrDial)) return base::Err(kErrServiceNotRunning);
    if (ctx.Done()) return base::Err(ctx.Err().error());
    return base::Err(std::move(sent).error());
  }
  std::unique_ptr<Response> resp = std::move(*sent);
  if (resp->status != 200) {
    std::string status_text = resp->status_text;
    ErrorBody eb = internal::ReadErrorBody(*resp);
    link.Stop();
    cancel();
    if (eb.reason == "retiring") return base::Err(kErrServiceRetiring);
    if (eb.reason == "generation_changed") return base::Err(kErrServiceReplaced);
    if (eb.error.empty()) eb.error = std::move(status_text);
    return base::Err(NewError(std::move(eb.error), std::move(eb.reason), 0));
  }
  // Read only as far as the first JSON value: the rest of the reply stays on the connection.
  std::string text;
  base::Status read_status;
  std::array<uint8_t, 512> chunk;
  while (!base::json::FirstValueLength(text, false).has_value()) {
    if (text.size() >= kLeaseReplyBytes) {
      read_status = base::Err("local api: lease reply too long");
      break;
    }
    base::Result<size_t> n = resp->Read(
        std::span<uint8_t>(chunk.data(), std::min(chunk.size(), kLeaseReplyBytes - text.size())));
    if (!n) {
      if (!n.error().Is(base::kErrEOF)) read_status = base::Err(std::move(n).error());
      break;
    }
    text.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  std::string lease_id;
  if (read_status) read_status = internal::DecodeStringMember(text, "lease", lease_id);
  link.Stop();
  if (!read_status || lease_id.empty()) {
    resp->Close();
    cancel();
    if (ctx.Done()) return base::Err(ctx.Err().error());
    if (!read_status) return base::Err(std::move(read_status).error());
    return base::Err("service did not acknowledge usage");
  }
  return std::unique_ptr<Lease>(
      new Lease(*this, std::string(generation), std::move(lease_id), std::move(resp), cancel));
}

Lease::~Lease() { Close(); }

void Lease::Close() {
  cancel_();
  if (body_) body_->Close();
  body_.reset();
}

Reply<bool> Lease::Release(const base::Context& ctx) {
  Reply<bool> r;
  r.status = c_.DoWithStatus(
      ctx, "DELETE", "/v1/service/leases/" + EscapePath(id_),
      internal::Object().Str("id", generation_).Take(),
      [&r](std::string_view b) -> base::Status {
        ZUVI_ASSIGN_OR_RETURN(base::json::Value v, ParseFirstValue(b));
        if (const base::json::Value* last = v.Find("last"))
          return base::json::Decode(*last, r.value);
        return base::Status();
      },
      200);
  Close();
  return r;
}

}  // namespace zuvi::api
