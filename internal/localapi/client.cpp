#include <charconv>

#include "internal/localapi/calls.h"
#include "internal/localapi/localapi.h"
#include "internal/localapi/wire.h"

namespace zuvi::api {
namespace {

// Reply bodies are read whole before decoding; an error body is only read this far.
constexpr size_t kMaxReplyBytes = size_t{1} << 30;
constexpr size_t kMaxErrorBodyBytes = 1 << 20;
// An event line with its line end.
constexpr size_t kMaxEventLine = 65536;

inline const base::ErrorKind kErrLineTooLong{"local api: event stream line too long"};

}  // namespace

std::string Code::Display() const {
  std::string out = code;
  if (size_t i = out.find('-'); i != std::string::npos) out[i] = ' ';
  return out;
}

std::chrono::system_clock::time_point Code::Expires() const {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(expires_at_ms));
}

Client::Client(std::string socket_path)
    : socket_path_(std::move(socket_path)), transport_(NewSocketTransport(socket_path_)) {}

void Client::WrapTransport(
    const std::function<std::shared_ptr<Transport>(std::shared_ptr<Transport>)>& wrap) {
  transport_ = wrap(transport_);
}

base::Result<std::unique_ptr<Response>> Client::Send(const base::Context& ctx, const Request& req,
                                                     bool map_dial) const {
  base::Result<std::unique_ptr<Response>> resp = transport_->RoundTrip(ctx, req);
  if (!resp && map_dial && resp.error().Is(kErrDial)) return base::Err(kErrServiceNotRunning);
  return resp;
}

base::Status Client::DoWithStatus(const base::Context& ctx, std::string_view method,
                                  std::string target, std::optional<std::string> body,
                                  const std::function<base::Status(std::string_view)>& decode,
                                  int expected) const {
  Request req{std::string(method), std::move(target), std::move(body), {}};
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp, Send(ctx, req, true));
  if (resp->status == expected) {
    base::Status st;
    if (decode) {
      base::Result<std::string> text = base::ReadAll(*resp, kMaxReplyBytes);
      st = text ? decode(*text) : base::Status(base::Err(std::move(text).error()));
    }
    resp->Close();
    return st;
  }
  base::LimitedReader limited(*resp, kMaxErrorBodyBytes);
  base::Result<std::string> text = base::ReadAll(limited, kMaxErrorBodyBytes);
  resp->Close();
  return base::Err(ReplyError(text ? *text : std::string(), resp->status, resp->status_text));
}

namespace {

void HandleEventLine(std::string_view line, const std::function<void(const Event&)>& on_event) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::string_view kPrefix = "data: ";
  if (line.size() <= kPrefix.size() || !line.starts_with(kPrefix)) return;
  base::Result<Event> ev = base::json::Unmarshal<Event>(line.substr(kPrefix.size()));
  if (ev) on_event(*ev);
}

}  // namespace

base::Status Client::Events(const base::Context& ctx,
                            const std::function<void(const Event&)>& on_event) const {
  Request req{"GET", "/v1/events", std::nullopt, {}};
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Response> resp, Send(ctx, req, true));
  std::string buf;
  buf.reserve(kMaxEventLine);
  size_t start = 0;    // the current line's first byte
  size_t scanned = 0;  // bytes after start already searched for a line feed
  base::Status result;
  std::vector<uint8_t> chunk(kMaxEventLine);
  while (true) {
    const size_t nl = buf.find('\n', start + scanned);
    if (nl != std::string::npos) {
      if (nl + 1 - start > kMaxEventLine) {
        result = base::Err(kErrLineTooLong);
        break;
      }
      HandleEventLine(std::string_view(buf).substr(start, nl - start), on_event);
      start = nl + 1;
      scanned = 0;
      continue;
    }
    scanned = buf.size() - start;
    if (scanned >= kMaxEventLine) {
      result = base::Err(kErrLineTooLong);
      break;
    }
    if (start > 0) {
      buf.erase(0, start);
      start = 0;
    }
    base::Result<size_t> n =
        resp->Read(std::span<uint8_t>(chunk.data(), kMaxEventLine - buf.size()));
    if (!n) {
      if (n.error().Is(base::kErrEOF)) {
        if (buf.size() > start) HandleEventLine(std::string_view(buf).substr(start), on_event);
      } else {
        result = base::Err(std::move(n).error());
      }
      break;
    }
    buf.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  resp->Close();
  if (ctx.Done()) return {};
  return result;
}

namespace internal {

base::Status DecodeStringMember(std::string_view body, std::string_view key, std::string& out) {
  ZUVI_ASSIGN_OR_RETURN(base::json::Value v, ParseFirstValue(body));
  if (v.kind() != base::json::Value::Kind::kObject) {
    return base::Err(base::json::kErrType, "json: reply is not an object");
  }
  if (const base::json::Value* m = v.Find(key)) return base::json::Decode(*m, out);
  return {};
}

}  // namespace internal
}  // namespace zuvi::api

namespace zuvi::base::json {

Status Codec<zuvi::api::PairResult>::Write(std::string& out, const zuvi::api::PairResult& v) {
  std::string peer;
  ZUVI_RETURN_IF_ERROR(MarshalTo(peer, v.peer));
  out.append(peer, 0, peer.size() - 1);
  if (peer.size() > 2) out.push_back(',');
  out.append("\"awaiting_approval\":").append(v.awaiting_approval ? "true" : "false");
  out.append(",\"fingerprint\":");
  AppendString(out, v.fingerprint);
  out.push_back('}');
  return {};
}

Status Codec<zuvi::api::PairResult>::Read(const Value& v, zuvi::api::PairResult& out,
                                          const ReadOptions& options) {
  if (v.kind() != Value::Kind::kObject) return Err(kErrType, "json: pair result is not an object");
  // The peer's keys, without the result's own fingerprint.
  std::vector<Value::Member> peer_members;
  for (const Value::Member& m : v.members()) {
    if (m.key == "fingerprint" || m.key == "awaiting_approval") continue;
    peer_members.push_back(m);
  }
  ZUVI_RETURN_IF_ERROR(Decode(Value::Object(std::move(peer_members)), out.peer, options));
  if (const Value* a = v.Find("awaiting_approval")) {
    ZUVI_RETURN_IF_ERROR(Decode(*a, out.awaiting_approval, options));
  }
  if (const Value* f = v.Find("fingerprint"))
    ZUVI_RETURN_IF_ERROR(Decode(*f, out.fingerprint, options));
  return {};
}

}  // namespace zuvi::base::json
