#include <utility>

#include "internal/relayclient/events.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "internal/relayclient/client.h"
#include "internal/relayclient/trust_store.h"
#include "internal/relayclient/url.h"
#include "internal/relaycrypto/envelope_json.h"

namespace zuvi::relayclient {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::string_view kStreamLog = "sync.relay_receive";

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string StringMember(const base::json::Value& obj, std::string_view key) {
  const base::json::Value* v = obj.Find(key);
  return v != nullptr && v->kind() == base::json::Value::Kind::kString ? v->string_value() : "";
}

// One connected WebSocket, plain or over TLS. Every operation on the stream runs on the thread
// that reads it, inside io.run_one(): the heartbeat and the watcher post theirs there, so a TLS
// session is never used by two threads at once.
struct Conn {
  asio::io_context io;
  std::unique_ptr<ssl::context> tls;  // wss only
  std::optional<websocket::stream<tcp::socket>> plain;
  std::optional<websocket::stream<ssl::stream<tcp::socket>>> secure;
  std::atomic<bool> closed{false};
  std::atomic<bool> write_failed{false};
  int64_t ping_write_limit_ms = 10'000;  // a ping write not done by then fails

  explicit Conn(std::unique_ptr<ssl::context> tls_context)
      : tls(std::move(tls_context)), write_timer_(io) {
    if (tls) {
      secure.emplace(io, *tls);
    } else {
      plain.emplace(io);
    }
  }

  // f(stream) with the stream this connection has.
  template <class F>
  decltype(auto) With(F&& f) {
    if (secure) return f(*secure);
    return f(*plain);
  }
  tcp::socket& Socket() { return secure ? secure->next_layer().next_layer() : plain->next_layer(); }

  // Any thread. The heartbeat's "ping" text message; false once the connection is closing.
  bool Ping() {
    if (closed) return false;
    asio::post(io, [this] { Enqueue(Frame(0x1, "ping"), false, true); });
    return true;
  }
  // A close frame with status 1000 and no reason, then the end of the connection: Beast's own
  // close would wait for the peer's answer.
  void CloseGracefully() {
    asio::post(io, [this] { Enqueue(Frame(0x8, std::string_view("\x03\xE8", 2)), true); });
  }
  void Abort() {
    asio::post(io, [this] { ShutdownNow(); });
  }
  // The reading thread, outside io.run_one().
  void ShutdownNow() {
    closed = true;
    beast::error_code ec;
    Socket().shutdown(tcp::socket::shutdown_both, ec);
  }

 private:
  // One short masked client frame. The mask is fixed; it only has to exist.
  static std::string Frame(uint8_t opcode, std::string_view payload) {
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    frame.push_back(static_cast<char>(0x80 | payload.size()));  // callers keep it under 126
    frame.append(reinterpret_cast<const char*>(mask), sizeof mask);
    for (size_t i = 0; i < payload.size(); ++i) {
      frame.push_back(static_cast<char>(static_cast<uint8_t>(payload[i]) ^ mask[i % 4]));
    }
    return frame;
  }

  // The frames are written below the WebSocket layer (on the socket, or on the TLS stream), one
  // at a time, beside the pending read; the last of a close ends the connection.
  void Enqueue(std::string frame, bool last, bool limited = false) {
    if (closed) return;
    if (last) closed = true;
    queue_.push_back({std::move(frame), last, limited});
    Pump();
  }
  void Pump() {
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    auto item = std::make_shared<Queued>(std::move(queue_.front()));
    queue_.pop_front();
    if (item->limited) {
      // A peer that stopped reading must not hold the heartbeat: the write fails at the limit.
      write_timer_.expires_after(std::chrono::milliseconds(ping_write_limit_ms));
      write_timer_.async_wait([this](beast::error_code ec) {
        if (ec || !writing_) return;
        write_failed = true;
        ShutdownNow();
      });
    }
    auto done = [this, item](beast::error_code ec, size_t) {
      writing_ = false;
      write_timer_.cancel();
      if (ec) write_failed = !item->last;
      if (ec || item->last) {
        ShutdownNow();
        return;
      }
      Pump();
    };
    if (secure) {
      asio::async_write(secure->next_layer(), asio::buffer(item->frame), done);
    } else {
      asio::async_write(plain->next_layer(), asio::buffer(item->frame), done);
    }
  }

  struct Queued {
    std::string frame;
    bool last = false;
    bool limited = false;
  };
  std::deque<Queued> queue_;  // the reading thread only
  bool writing_ = false;
  asio::steady_timer write_timer_;
};

// The client's TLS settings for wss: the configured authorities, else the system's.
base::Result<std::unique_ptr<ssl::context>> NewTlsContext(const std::string& ca_file) {
  auto c = std::make_unique<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  c->set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                     ssl::context::no_tlsv1_1,
                 ec);
  if (ec) return base::Err(base::Error(kErrTransportTLS, "relay transport: " + ec.message()));
  if (auto st = TrustBundle(c->native_handle(), ca_file); !st) {
    return base::Err(base::Error(kErrTransportTLS, st.error().message()));
  }
  c->set_verify_mode(ssl::verify_peer);
  return c;
}

// Closes a dialling connection's socket when the context ends. The callback runs on the thread
// that ends the context and may still be running when the dial is over: it reaches the connection
// only under the mutex, and Disarm (also at destruction) takes that mutex after unregistering, so
// once it returns no callback touches the connection and the connection may go.
class CloseOnDone {
 public:
  CloseOnDone(const base::Context& ctx, Conn& conn, const std::function<void()>& on_start)
      : shared_(std::make_shared<Shared>()) {
    shared_->conn = &conn;
    handle_ = ctx.OnDone([shared = shared_, on_start] {
      if (on_start) on_start();
      std::lock_guard lock(shared->mu);
      Conn* c = shared->conn;
      if (c == nullptr) return;
      asio::post(c->io, [c] {
        beast::error_code ignored;
        c->Socket().close(ignored);
      });
    });
  }
  CloseOnDone(const CloseOnDone&) = delete;
  CloseOnDone& operator=(const CloseOnDone&) = delete;
  ~CloseOnDone() { Disarm(); }

  void Disarm() {
    handle_.Stop();
    std::lock_guard lock(shared_->mu);
    shared_->conn = nullptr;
  }

 private:
  struct Shared {
    std::mutex mu;
    Conn* conn = nullptr;  // GUARDED_BY(mu); null once disarmed
  };
  std::shared_ptr<Shared> shared_;
  base::CallbackHandle handle_;
};

struct Dialled {
  std::unique_ptr<Conn> conn;
  int status = 0;
  Headers headers;
};

}  // namespace

base::Result<std::string> ToWebSocketURL(std::string_view url) {
  auto u = ParseURL(url);
  if (!u || u->opaque) return base::Err(MakeError(0, "invalid_argument"));
  const size_t colon = url.find(':');
  if (u->scheme == "http") return "ws" + std::string(url.substr(colon));
  if (u->scheme == "https") return "wss" + std::string(url.substr(colon));
  return base::Err(MakeError(0, "invalid_argument"));
}

std::string ParseSubscriptionID(const std::vector<std::string>& values) {
  if (values.size() != 1) return "";
  const std::string_view v = base::TrimSpace(values[0]);
  if (v.empty() || v.size() > 128) return "";
  for (char c : v) {
    if (c < 0x21 || c > 0x7E) return "";
  }
  return std::string(v);
}

std::optional<SSEEvent> DecodeEventMessage(std::string_view text, int64_t now_ms) {
  auto outer = base::json::Parse(text);
  if (!outer || outer->kind() != base::json::Value::Kind::kObject) return std::nullopt;
  const base::json::Value* data = outer->Find("data");
  if (data == nullptr || data->kind() != base::json::Value::Kind::kObject) return std::nullopt;
  SSEEvent e;
  e.id = StringMember(*data, "id");
  e.event = StringMember(*data, "event");
  if (e.id.empty()) e.id = StringMember(*outer, "id");
  if (e.event.empty()) e.event = StringMember(*outer, "event");
  e.transfer_id = StringMember(*data, "transfer_id");
  e.available_bitmap = StringMember(*data, "available_bitmap");
  if (const auto* v = data->Find("expires_at_ms")) e.expires_at_ms = v->ToInt64().value_or(0);
  if (const auto* v = data->Find("chunk_index"); v != nullptr && !v->is_null()) {
    auto n = v->ToInt64();
    if (!n) return std::nullopt;
    e.chunk_index = *n;
  }
  // Bound from the value parsed already: an announcement carries the envelope with all its chunk
  // hashes, and writing that out to parse it again cost more than the rest of the event.
  if (const auto* v = data->Find("envelope"); v != nullptr && !v->is_null()) {
    relaycrypto::Envelope env;
    if (!base::json::Decode(*v, env)) return std::nullopt;
    e.envelope = std::move(env);
  }
  if (const auto* g = data->Find("download_grant");
      g != nullptr && e.event == "chunk_ready" && e.chunk_index == 0) {
    const std::string raw = g->ToJson();
    if (!raw.empty() && raw.size() <= kMaxEventGrantBytes) {
      auto grant = DecodePresignedDownload(raw);
      if (grant && base::EqualFoldAscii(base::TrimSpace(grant->method), "GET") &&
          !base::TrimSpace(grant->url).empty() && grant->expires_at_ms > 0 &&
          grant->expires_at_ms > now_ms && grant->size > 0) {
        e.download_grant = std::move(*grant);
      }
    }
  }
  const std::string inline_text = StringMember(*data, "inline_chunk_b64");
  if ((e.event == "transfer_announced" || e.event == "transfer_single_ready") && e.envelope &&
      e.envelope->total_chunks == 1 && !inline_text.empty() &&
      inline_text.size() <= kMaxInlineChunkText) {
    auto bytes = relaycrypto::DecodeRelayBase64(inline_text);
    if (bytes && !bytes->empty() && bytes->size() <= 65536 &&
        static_cast<int64_t>(bytes->size()) == e.envelope->total_ciphertext_bytes) {
      e.inline_chunk = std::move(*bytes);
    }
  }
  return e;
}

base::Status Client::SubscribeEvents(const base::Context& ctx, const relaycrypto::Signer* signer,
                                     std::string_view mailbox, std::string_view last_event_id,
                                     std::function<base::Status(SSEEvent)> handler) {
  return SubscribeEventsWithReady(ctx, signer, mailbox, last_event_id, {}, std::move(handler));
}

base::Status Client::DeleteSubscription(const base::Context& ctx, const relaycrypto::Signer* signer,
                                        std::string_view mailbox,
                                        std::string_view subscription_id) {
  const std::string id = ParseSubscriptionID({std::string(subscription_id)});
  if (id.empty()) return base::Err(MakeError(0, "invalid_argument"));
  HttpRequest req = NewRequest("DELETE", "/v1/relay/mailboxes/" + std::string(mailbox) + "/events");
  std::string body = "{\"subscription_id\":";
  base::json::AppendString(body, id);
  body += "}";
  req.body = body;
  SetHeader(req.headers, "Content-Type", "application/json");
  ZUVI_RETURN_IF_ERROR(SignOwnerRequest(req, signer, body));
  auto resp = ControlAttempt(ctx, *http_, std::move(req), std::nullopt, nullptr);
  if (!resp) return base::Err(MapControlSendError(ctx, resp.error()));
  ObserveInlineCapability(*resp);
  const int s = resp->status;
  if (s == 200 || s == 204 || s == 404 || s == 405) return {};
  return base::Err(MapHTTPStatus(s));
}

base::Status Client::SubscribeEventsWithReady(const base::Context& ctx,
                                              const relaycrypto::Signer* signer,
                                              std::string_view mailbox,
                                              std::string_view last_event_id,
                                              std::function<void()> ready,
                                              std::function<base::Status(SSEEvent)> handler) {
  LogStep(ctx, kStreamLog, "sse_connect", "started", nullptr);
  std::string url = origin_ + "/v1/relay/mailboxes/" + std::string(mailbox) + "/events";
  if (!disable_inline_) url += "?inline=1";
  auto parsed = ParseURL(url);
  auto ws_url = ToWebSocketURL(url);
  const auto finish_unconnected = [&](base::Error err) -> base::Status {
    LogStep(ctx, kStreamLog, "sse_connect", "", &err);
    return base::Err(std::move(err));
  };
  if (!parsed || !ws_url) return finish_unconnected(MakeError(0, "invalid_argument"));
  const bool wss = parsed->scheme == "https";

  // One dial: the bound origin, the access key (refusing refused_key), the owner signature over
  // GET and the request target, the handshake.
  const auto dial = [&](const std::optional<std::string>& refused_key,
                        std::string* presented) -> base::Result<Dialled> {
    if (!SameBoundOrigin(url)) return base::Err(MakeError(0, "origin_mismatch"));
    auto [key, available] = ResolveAccessKey();
    if (!available) return base::Err(kErrAdmissionDenied);
    if (refused_key && (key.empty() || key == *refused_key)) {
      return base::Err(kErrAuthRetryNotEligible);
    }
    if (presented != nullptr) *presented = key;
    HttpRequest signed_req;
    signed_req.method = "GET";
    signed_req.url = url;
    ZUVI_RETURN_IF_ERROR(SignOwnerRequest(signed_req, signer, ""));
    if (!key.empty()) SetHeader(signed_req.headers, "X-Zuvi-Relay-Key", key);
    if (!last_event_id.empty()) SetHeader(signed_req.headers, "Last-Event-ID", last_event_id);

    std::unique_ptr<ssl::context> tls;
    if (wss) {
      ZUVI_ASSIGN_OR_RETURN(tls, NewTlsContext(config_.ca_file));
    }
    auto conn = std::make_unique<Conn>(std::move(tls));
    beast::error_code ec;
    tcp::resolver resolver(conn->io);
    const std::string port = parsed->port.empty() ? std::string(wss ? "443" : "80") : parsed->port;
    auto endpoints = resolver.resolve(parsed->host, port, ec);
    if (ec) return base::Err(base::Error(kErrTransportDNS, "relay transport: " + ec.message()));
    asio::connect(conn->Socket(), endpoints, ec);
    if (ec) {
      return base::Err(base::Error(kErrTransportConnect, "relay transport: " + ec.message()));
    }
    // Every step of the handshake runs on conn->io; the context's end closes the socket. The
    // posted close may run later on the dialling thread, after this frame has moved the
    // connection on: it holds the connection itself, never this frame's locals. Declared after
    // conn, so every return disarms it before the connection can be released.
    CloseOnDone stop(ctx, *conn, config_.on_dial_cancel);
    const auto run = [&] {
      conn->io.run();
      conn->io.restart();
    };
    if (wss) {
      // The name the certificate must carry, and (for a host name, not an address) the name sent
      // for the server to pick its certificate by.
      auto& tls_stream = conn->secure->next_layer();
      tls_stream.set_verify_callback(ssl::host_name_verification(parsed->host));
      beast::error_code not_ip;
      (void)asio::ip::make_address(parsed->host, not_ip);
      if (not_ip && !SSL_set_tlsext_host_name(tls_stream.native_handle(), parsed->host.c_str())) {
        return base::Err(base::Error(kErrTransportTLS, "relay transport: cannot name the host"));
      }
      tls_stream.async_handshake(ssl::stream_base::client, [&](beast::error_code e) { ec = e; });
      run();
      if (ec) {
        stop.Disarm();
        if (auto st = ctx.Err(); !st) return base::Err(std::move(st).error());
        return base::Err(base::Error(kErrTransportTLS, "relay transport: " + ec.message()));
      }
    }
    conn->With([&](auto& ws) {
      ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
        for (const auto& [k, v] : signed_req.headers) r.set(k, v);
      }));
      ws.read_message_max(kMaxEventMessageBytes);
    });
    websocket::response_type res;
    const std::string host =
        parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
    bool finished = false;
    // The asynchronous handshake keeps a refused answer's status and headers.
    conn->With([&](auto& ws) {
      ws.async_handshake(res, parsed->port.empty() ? host : host + ":" + parsed->port,
                         RequestURI(*parsed), [&](beast::error_code e) {
                           ec = e;
                           finished = true;
                         });
    });
    run();
    stop.Disarm();
    Dialled d;
    d.status = static_cast<int>(res.result_int());
    for (const auto& f : res)
      d.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (ec || !finished) {
      if (auto st = ctx.Err(); !st) return base::Err(std::move(st).error());
      if (d.status != 0 && d.status != 101) return d;
      return base::Err(base::Error("relay transport: " + ec.message()));
    }
    d.conn = std::move(conn);
    return d;
  };

  std::string presented;
  auto first = dial(std::nullopt, &presented);
  if (!first) {
    if (first.error().Is(kErrAuthRetryNotEligible)) {
      return finish_unconnected(MakeError(401, "permission_denied"));
    }
    if (first.error().Is(kErrRelay) && AsRelayError(first.error())->code == "origin_mismatch") {
      return finish_unconnected(first.error());
    }
    return finish_unconnected(MapControlSendError(ctx, first.error()));
  }
  Dialled d = std::move(*first);
  if (!d.conn && d.status == 401 && config_.on_auth_failure) {
    if (!config_.on_auth_failure(ctx, presented)) {
      if (ResolveAccessKey().second) return finish_unconnected(MakeError(401, "permission_denied"));
      return finish_unconnected(MakeError(0, "unavailable", "auth_unavailable"));
    }
    auto second = dial(presented, nullptr);
    if (!second) {
      if (second.error().Is(kErrAuthRetryNotEligible)) {
        return finish_unconnected(MakeError(401, "permission_denied"));
      }
      return finish_unconnected(MapControlSendError(ctx, second.error()));
    }
    d = std::move(*second);
  }
  HttpResponse handshake;
  handshake.status = d.status;
  handshake.headers = d.headers;
  ObserveInlineCapability(handshake);
  if (!d.conn)
    return finish_unconnected(d.status > 0 ? MapHTTPStatus(d.status) : MakeError(0, "unavailable"));

  // Connected.
  Conn& conn = *d.conn;
  conn.ping_write_limit_ms = std::min<int64_t>(heartbeat_timeout_ms_, 10'000);
  const std::string subscription_id =
      ParseSubscriptionID(HeaderValues(d.headers, "X-Zuvi-Relay-Subscription-ID"));
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // GUARDED_BY(mu)
  bool wake = false;  // GUARDED_BY(mu): a message arrived
  std::atomic<int64_t> last_message_ns{SteadyNanos()};
  std::atomic<int64_t> last_pong_ns{0};
  std::atomic<bool> timed_out{false};

  std::thread watcher([&] {
    std::unique_lock lock(mu);
    auto st = ctx.Wait(lock, cv, [&] { return done; });
    lock.unlock();
    if (st) return;
    if (ctx.Err().error().Is(base::kCanceled)) {
      conn.CloseGracefully();
    } else {
      conn.Abort();
    }
    std::lock_guard l(mu);
    done = true;
    cv.notify_all();
  });

  LogStep(ctx, kStreamLog, "sse_connect", "", nullptr);
  if (ready) ready();
  last_message_ns = SteadyNanos();

  const int64_t interval_ms = heartbeat_interval_ms_;
  const int64_t timeout_ms = heartbeat_timeout_ms_;
  std::thread heartbeat([&] {
    for (;;) {
      {
        std::unique_lock lock(mu);
        if (cv.wait_for(lock, std::chrono::milliseconds(interval_ms), [&] { return done; })) return;
      }
      const int64_t sent = SteadyNanos();
      if (!conn.Ping()) return;
      std::unique_lock lock(mu);
      const bool answered = cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        wake = false;
        return done || last_message_ns.load() >= sent;
      });
      if (done) return;
      if (!answered) {
        timed_out = true;
        lock.unlock();
        conn.Abort();
        return;
      }
    }
  });

  base::Error end = MakeError(0, "unavailable", "stream_read");
  bool relay_closed = false;
  for (;;) {
    beast::flat_buffer buf;
    beast::error_code ec;
    bool got = false;
    conn.With([&](auto& ws) {
      ws.async_read(buf, [&](beast::error_code e, size_t) {
        ec = e;
        got = true;
      });
    });
    while (!got) {
      if (conn.io.run_one() == 0) conn.io.restart();
    }
    if (ec) {
      const int close_code = conn.With([](auto& ws) { return static_cast<int>(ws.reason().code); });
      if (auto st = ctx.Err(); !st) {
        end = st.error();
      } else if (timed_out || conn.write_failed) {
        end = MakeError(0, "unavailable", "timeout");
      } else if (ec == websocket::error::closed || close_code != 0 || ec == asio::error::eof ||
                 ec == beast::http::error::end_of_stream) {
        // A close frame of any status (answering it may fail once the relay left), or the end.
        end = base::Error(kErrStreamEnded);
        relay_closed = true;
      } else {
        end = MakeError(0, "unavailable", "stream_read");
      }
      break;
    }
    last_message_ns = SteadyNanos();
    {
      std::lock_guard lock(mu);
      wake = true;
    }
    cv.notify_all();
    if (!conn.With([](auto& ws) { return ws.got_text(); })) continue;
    const std::string text = beast::buffers_to_string(buf.data());
    if (text == "pong") {
      last_pong_ns = SteadyNanos();
      LogStep(ctx, kStreamLog, "sse_heartbeat", "", nullptr);
      continue;
    }
    auto event = DecodeEventMessage(text, clock_->Now());
    if (!event) {
      auto err = MakeError(0, "unavailable", "invalid_response");
      LogStep(ctx, kStreamLog, "sse_decode", "", &err);
      continue;
    }
    if (handler) {
      if (auto st = handler(std::move(*event)); !st) {
        end = st.error();
        break;
      }
    }
  }

  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watcher.join();
  heartbeat.join();
  // Nothing else touches the stream now; what they posted is dropped with the connection.
  conn.ShutdownNow();
  if (!subscription_id.empty() && ctx.Done() && ctx.Err().error().Is(base::kCanceled)) {
    auto [del_ctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx), 500);
    (void)DeleteSubscription(del_ctx, signer, mailbox, subscription_id);
    cancel();
  }
  std::vector<base::LogAttr> attrs;
  const int64_t pong = last_pong_ns.load();
  const int64_t age_ms = pong > 0 ? std::max<int64_t>(0, (SteadyNanos() - pong) / 1000000) : 0;
  if (pong > 0) attrs.emplace_back("heartbeat_age_ms", age_ms);
  if (relay_closed) {
    LogRelayStep(ctx, logger_, kStreamLog, "sse_disconnect", "closed", nullptr, attrs);
  } else {
    LogStep(ctx, kStreamLog, "sse_disconnect", "", &end, attrs);
  }
  return base::Err(std::move(end));
}

}  // namespace zuvi::relayclient
