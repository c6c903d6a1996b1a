#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "base/clock.h"
#include "base/text.h"
#include "internal/curlrun/curlrun.h"
#include "internal/relayclient/transport.h"
#include "internal/relayclient/trust_store.h"
#include "platform/tcp.h"

namespace zuvi::relayclient {
namespace {

// curl's upload buffer: its default, and the largest this transport asks for (curl's own limit
// is 2 MiB).
constexpr size_t kDefaultUploadBuffer = size_t{64} << 10;
constexpr size_t kLargestUploadBuffer = size_t{1} << 21;

// The sockets the transport opened, so that an exchange can find the one its connection uses
// (curl names a connection's socket only once the exchange is over): matched by its ends.
class SocketRegistry {
 public:
  void Add(int fd) {
    std::lock_guard lock(mu_);
    fds_.push_back(fd);
  }
  // The socket of ours connected from local_port to remote_ip:remote_port; -1 when none. Sockets
  // closed since (the number now no TCP socket) are forgotten on the way.
  int Find(std::string_view remote_ip, int remote_port, int local_port) {
    const std::optional<platform::IpAddress> want = platform::ParseIp(remote_ip);
    std::lock_guard lock(mu_);
    int found = -1;
    std::erase_if(fds_, [&](int fd) {
      const std::optional<platform::TcpSocketFacts> facts = platform::InspectTcpSocket(fd);
      if (!facts) return true;
      if (found < 0 && facts->local_port == local_port && facts->remote_port == remote_port &&
          platform::ParseIp(facts->remote_address) == want) {
        found = fd;
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::vector<int> fds_;  // GUARDED_BY(mu_)
};

struct Exchange {
  HttpResponse resp;  // headers and status; the body is collected in sink
  curlrun::BodySink sink;
  const ConnectPins* pins = nullptr;
  CURL* easy = nullptr;
  curl_off_t upload_bytes = 0;
  // Tracing: when curl had sent all of the body, on curl's own time line.
  bool tracing = false;
  int64_t uploaded_us = -1;
  // The request's pace: the connection's socket, how far its queue towards the peer has drained,
  // and the verdict that stopped the exchange.
  SocketRegistry* sockets = nullptr;
  int socket = -1;
  std::optional<ExchangeWatch> watch;
  std::optional<uint64_t> acked_from;  // the socket's acknowledged count at the first look
  int64_t drained = 0;
  ExchangeWatch::Verdict stopped = ExchangeWatch::Verdict::kGoOn;
};

// Counts what the peer acknowledged on the connection since the exchange first looked: curl counts
// a body as sent once the socket took it, and on a slow link much of it is still on its way.
void NoteDrained(Exchange& x) {
  if (x.socket < 0) return;
  const base::Result<platform::TcpSendProgress> progress = platform::TcpSendProgressOf(x.socket);
  if (!progress) return;
  if (!x.acked_from) x.acked_from = progress->acked;
  x.drained = static_cast<int64_t>(progress->acked - *x.acked_from);
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* x = static_cast<Exchange*>(user);
  if (x->tracing && x->uploaded_us < 0 && x->upload_bytes > 0 && ulnow >= x->upload_bytes) {
    curl_off_t total = 0;
    if (curl_easy_getinfo(x->easy, CURLINFO_TOTAL_TIME_T, &total) == CURLE_OK) {
      x->uploaded_us = static_cast<int64_t>(total);
    }
  }
  if (!x->watch) return 0;
  NoteDrained(*x);
  ExchangeBytes seen;
  seen.sent = static_cast<int64_t>(ulnow);
  seen.received = static_cast<int64_t>(dlnow);
  seen.expected = static_cast<int64_t>(x->upload_bytes) + std::max<int64_t>(0, dltotal);
  seen.drained = x->drained;
  x->stopped = x->watch->Observe(base::RealClock().MonotonicNanos(), seen);
  return x->stopped == ExchangeWatch::Verdict::kGoOn ? 0 : 1;
}

int64_t InfoUs(CURL* h, CURLINFO info) {
  curl_off_t v = 0;
  if (curl_easy_getinfo(h, info, &v) != CURLE_OK || v <= 0) return -1;
  return static_cast<int64_t>(v);
}

// The exchange's steps from curl's own times, which count from the start of the transfer.
void FillTrace(CURL* h, const Exchange& x, ExchangeTrace& t) {
  const int64_t lookup = InfoUs(h, CURLINFO_NAMELOOKUP_TIME_T);
  const int64_t connect = InfoUs(h, CURLINFO_CONNECT_TIME_T);
  const int64_t tls = InfoUs(h, CURLINFO_APPCONNECT_TIME_T);
  const int64_t pre = InfoUs(h, CURLINFO_PRETRANSFER_TIME_T);
  const int64_t first = InfoUs(h, CURLINFO_STARTTRANSFER_TIME_T);
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  t.connected = pre >= 0;
  t.reused = t.connected && connects == 0;
  if (!t.reused) {
    t.lookup_done_us = lookup;
    t.connect_done_us = connect;
    t.tls_done_us = tls;
  }
  t.obtained_us = !t.connected ? -1 : tls >= 0 ? tls : connect >= 0 ? connect : pre;
  t.written_us = x.upload_bytes > 0 ? x.uploaded_us : pre;
  // Progress is reported between reads: the body's end may only be seen with the answer.
  if (t.written_us >= 0 && first >= 0 && t.written_us > first) t.written_us = first;
  t.first_byte_us = first;
}

// A body of a told length is collected in one buffer of that size (within the exchange's cap)
// instead of one grown and copied as its pieces come; a buffer lent by the request that holds it
// already is used as it is.
void ReserveBody(const std::pair<std::string, std::string>& header, curlrun::BodySink& sink) {
  if (!base::EqualFoldAscii(header.first, "Content-Length")) return;
  uint64_t length = 0;
  const std::string& v = header.second;
  if (std::from_chars(v.data(), v.data() + v.size(), length).ec != std::errc{}) return;
  sink.body.reserve(static_cast<size_t>(std::min<uint64_t>(length, sink.max)));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    x->resp.headers.clear();  // a new answer (after 100 Continue)
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  x->resp.headers.emplace_back(std::string(base::TrimSpace(line.substr(0, colon))),
                               std::string(base::TrimSpace(line.substr(colon + 1))));
  ReserveBody(x->resp.headers.back(), x->sink);
  return n;
}

// The connection, new or reused, is ready for the request: its socket is found by its ends.
int OnPrereq(void* user, char* remote_ip, char*, int remote_port, int local_port) {
  auto* x = static_cast<Exchange*>(user);
  if (x->sockets != nullptr && remote_ip != nullptr) {
    x->socket = x->sockets->Find(remote_ip, remote_port, local_port);
  }
  return CURL_PREREQFUNC_OK;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
  const auto* x = static_cast<Exchange*>(user);
  if (x->pins != nullptr) {
    auto ip = platform::SocketAddressIp(&addr->addr, addr->addrlen);
    if (!ip || std::find(x->pins->addresses.begin(), x->pins->addresses.end(), *ip) ==
                   x->pins->addresses.end()) {
      return CURL_SOCKET_BAD;
    }
  }
  const curl_socket_t fd = socket(addr->family, addr->socktype, addr->protocol);
  if (fd != CURL_SOCKET_BAD && x->sockets != nullptr) x->sockets->Add(fd);
  return fd;
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* ca_file) {
  if (!TrustBundle(static_cast<SSL_CTX*>(ssl_ctx), *static_cast<const std::string*>(ca_file))) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

base::Error Classify(CURLcode result) {
  const std::string text = curl_easy_strerror(result);
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return base::Error(kErrTransportDNS, "relay transport: " + text);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return base::Error(kErrTransportTLS, "relay transport: " + text);
    case CURLE_OPERATION_TIMEDOUT:
      return base::Error(kErrTransportTimeout, "relay transport: " + text);
    case CURLE_COULDNT_CONNECT:
      return base::Error(kErrTransportConnect, "relay transport: " + text);
    default:
      return base::Error("relay transport: " + text);
  }
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {}

  base::Result<HttpResponse> RoundTrip(const base::Context& ctx, const HttpRequest& req) override {
    if (auto st = ctx.Err(); !st) return base::Err(std::move(st).error());
    // The handles go back to the pool, and the connection stays open for the next request.
    struct Taken {
      curlrun::Pool& pool;
      curlrun::Pool::Handles h;
      ~Taken() { pool.Give(h); }
    } taken{pool_, pool_.Take()};
    if (taken.h.easy == nullptr || taken.h.multi == nullptr) {
      return base::Err("relay transport: cannot create a request");
    }
    CURL* h = taken.h.easy;
    if (pool_.share() != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, pool_.share());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    const auto append = [&](const std::string& line) {
      curl_slist* more = curl_slist_append(headers.get(), line.c_str());
      if (more == nullptr) return false;
      (void)headers.release();
      headers.reset(more);
      return true;
    };
    bool has_expect = false;
    for (const auto& [name, value] : req.headers) {
      if (name.find_first_of("\r\n:") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        return base::Err("relay transport: a header holds a line break");
      }
      if (base::AsciiLower(name) == "expect") has_expect = true;
      // "Name;" sends a header with an empty value.
      if (!append(value.empty() ? name + ";" : name + ": " + value)) {
        return base::Err("relay transport: cannot create a request");
      }
    }
    if (!has_expect && !append("Expect:")) {
      return base::Err("relay transport: cannot create a request");
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr,
                                                                        curl_slist_free_all);
    Exchange x;
    x.sink.max = req.max_response_bytes;
    if (req.body_buffer != nullptr) {
      x.sink.body.swap(*req.body_buffer);
      x.sink.body.clear();
    }
    if (req.pins) {
      // curl looks no IP literal up: such a host is reached at the literal itself, which the
      // socket callback checks like any pinned address. (curl's resolve list takes no IPv6
      // literal as a host, and refuses the whole option for one.)
      if (!platform::ParseIp(req.pins->host)) {
        std::string entry = req.pins->host + ":" + std::to_string(req.pins->port) + ":";
        for (size_t i = 0; i < req.pins->addresses.size(); ++i) {
          const auto& ip = req.pins->addresses[i];
          if (i > 0) entry += ",";
          entry += ip.v6 ? "[" + platform::FormatIp(ip) + "]" : platform::FormatIp(ip);
        }
        resolve.reset(curl_slist_append(nullptr, entry.c_str()));
        curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
      }
      x.pins = &*req.pins;
    }
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, req.proxy.c_str());  // "" disables environment proxies
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The authorities come from the bundle read once for the process (trust_store.h): curl
    // itself reads none.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &options_.ca_file);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout_ms));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    // curl sends the bytes from where they are; they outlive the exchange.
    const std::optional<std::string_view> body = req.Body();
    if (body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      // A chunk goes to TLS in one piece instead of the default 64 KiB at a time, each a pass
      // through curl's transfer loop and a wait for the socket.
      if (body->size() > kDefaultUploadBuffer) {
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE,
                         static_cast<long>(std::min(body->size(), kLargestUploadBuffer)));
      }
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, curlrun::AppendBounded);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x.sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &x);
    x.sockets = &sockets_;
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnPrereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &x);
    int64_t timeout = req.timeout_ms;
    if (auto remaining = ctx.Remaining()) {
      const int64_t ms = std::max<int64_t>(1, *remaining);
      if (timeout <= 0 || ms < timeout) timeout = ms;
    }
    if (timeout > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
    x.easy = h;
    x.upload_bytes = body ? static_cast<curl_off_t>(body->size()) : 0;
    x.tracing = req.trace != nullptr;
    if (req.pace) x.watch.emplace(*req.pace, base::RealClock().MonotonicNanos());
    if (x.tracing || x.watch) {
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    }
    return Perform(ctx, taken.h.multi, h, x, req.trace);
  }

 private:
  static base::Result<HttpResponse> Perform(const base::Context& ctx, CURLM* multi, CURL* h,
                                            Exchange& x, ExchangeTrace* trace) {
    auto ran = curlrun::Run(ctx, multi, h, "relay transport");
    if (trace != nullptr) FillTrace(h, x, *trace);
    ZUVI_ASSIGN_OR_RETURN(CURLcode result, std::move(ran));
    if (result == CURLE_ABORTED_BY_CALLBACK && x.stopped != ExchangeWatch::Verdict::kGoOn) {
      return base::Err(
          base::Error(kErrTransportTimeout, x.stopped == ExchangeWatch::Verdict::kStalled
                                                ? "relay transport: nothing moved for too long"
                                                : "relay transport: slower than its size allows"));
    }
    if (!curlrun::Completed(result, x.sink)) return base::Err(Classify(result));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    x.resp.status = static_cast<int>(status);
    x.resp.body = std::move(x.sink.body);
    x.resp.truncated = x.sink.truncated;
    return std::move(x.resp);
  }

  CurlTransportOptions options_;
  SocketRegistry sockets_;
  curlrun::Pool pool_;
};

}  // namespace

std::optional<std::string_view> HttpRequest::Body() const {
  if (body) return std::string_view(*body);
  if (body_view)
    return std::string_view(reinterpret_cast<const char*>(body_view->data()), body_view->size());
  return std::nullopt;
}

std::optional<std::string> HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) out.push_back(v);
  }
  return out;
}

void SetHeader(Headers& headers, std::string_view name, std::string_view value) {
  RemoveHeader(headers, name);
  headers.emplace_back(std::string(name), std::string(value));
}

void RemoveHeader(Headers& headers, std::string_view name) {
  const std::string lower = base::AsciiLower(name);
  std::erase_if(headers, [&](const auto& kv) { return base::AsciiLower(kv.first) == lower; });
}

std::shared_ptr<Transport> NewCurlTransport(CurlTransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace zuvi::relayclient
