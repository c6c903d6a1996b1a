// The curl transport: one easy handle per request, driven by a multi handle of its own on the
// caller's thread (so each request waits on its own context), with the connection pool shared
// through a curl share object.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal/curlrun/curlrun.h"
#include "internal/localapi/transport.h"

namespace zuvi::api {
namespace {

constexpr std::string_view kBaseURL = "http://localhost/";
// Past this many received bytes not yet read, the transfer pauses until the reader catches up.
constexpr size_t kPauseBytes = 256 * 1024;

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

using Pool = curlrun::Pool;

// Lets a context's end wake the multi handle's poll, from any thread, while the request owns it.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
};

class CurlResponse final : public Response {
 public:
  CurlResponse(std::shared_ptr<Pool> pool, const base::Context& ctx)
      : pool_(std::move(pool)), ctx_(ctx) {}
  ~CurlResponse() override { Close(); }

  // An empty socket_path makes req.target the absolute URL to fetch.
  base::Status Start(const std::string& socket_path, bool keep_alive, const std::string& ca_file,
                     const Request& req);
  // Drives the transfer until the reply's headers are in.
  base::Status AwaitHeaders();

  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  std::string Header(std::string_view name) const override { return Find(headers_, name); }
  std::string Trailer(std::string_view name) const override { return Find(trailers_, name); }
  int64_t ContentLength() const override;
  void Close() override;

 private:
  using Fields = std::vector<std::pair<std::string, std::string>>;
  static std::string Find(const Fields& fields, std::string_view name) {
    for (const auto& [k, v] : fields) {
      if (EqualFold(k, name)) return v;
    }
    return {};
  }
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnData(char* data, size_t size, size_t count, void* user);
  // One round of the transfer: perform, then wait for the socket unless something arrived.
  // for_headers: the caller waits for the headers, else for body bytes.
  base::Status Step(bool for_headers);
  base::Error TransferError(CURLcode code) const;

  std::shared_ptr<Pool> pool_;
  base::Context ctx_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::string request_body_;
  std::shared_ptr<Waker> waker_;
  base::CallbackHandle on_done_;

  std::string buf_;  // received body bytes not yet read, from pos_
  size_t pos_ = 0;
  bool paused_ = false;
  bool headers_done_ = false;
  bool finished_ = false;
  bool closed_ = false;
  bool added_ = false;
  CURLcode result_ = CURLE_OK;
  char error_text_[CURL_ERROR_SIZE] = {};
  Fields headers_;
  Fields trailers_;
};

size_t CurlResponse::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<CurlResponse*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A status line; an interim 1xx reply is followed by the real one.
    self->headers_.clear();
    self->headers_done_ = false;
    std::string_view rest = TrimLine(line);
    const size_t sp = rest.find(' ');
    int code = 0;
    std::string_view reason;
    if (sp != std::string_view::npos) {
      rest.remove_prefix(sp + 1);
      std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), code);
      reason = rest.size() > 4 ? TrimLine(rest.substr(4)) : std::string_view();
    }
    self->status = code;
    self->status_text = std::to_string(code);
    if (!reason.empty()) self->status_text.append(" ").append(reason);
    return n;
  }
  std::string_view trimmed = TrimLine(line);
  if (trimmed.empty()) {
    if (self->status >= 200) self->headers_done_ = true;
    return n;
  }
  const size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(TrimLine(trimmed.substr(0, colon)));
  std::string value(TrimLine(trimmed.substr(colon + 1)));
  (self->headers_done_ ? self->trailers_ : self->headers_)
      .emplace_back(std::move(name), std::move(value));
  return n;
}

size_t CurlResponse::OnData(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<CurlResponse*>(user);
  const size_t n = size * count;
  if (self->buf_.size() - self->pos_ >= kPauseBytes) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (self->pos_ > 0 && self->pos_ == self->buf_.size()) {
    self->buf_.clear();
    self->pos_ = 0;
  }
  self->buf_.append(data, n);
  return n;
}

base::Status CurlResponse::Start(const std::string& socket_path, bool keep_alive,
                                 const std::string& ca_file, const Request& req) {
  curlrun::GlobalInit();
  Pool::Handles handles = pool_->Take();
  easy_ = handles.easy;
  multi_ = handles.multi;
  if (easy_ == nullptr || multi_ == nullptr) return base::Err("local api: cannot create a request");
  const bool url_mode = socket_path.empty();
  const bool target_ok =
      url_mode ? (req.target.starts_with("http://") || req.target.starts_with("https://"))
               : (!req.target.empty() && req.target.front() == '/');
  if (req.method.empty() || !target_ok) {
    return base::Err("local api: invalid request " + req.method + " " + req.target);
  }
  for (char c : req.method) {
    if (!std::isupper(static_cast<unsigned char>(c))) {
      return base::Err("local api: invalid method " + req.method);
    }
  }
  for (unsigned char c : req.target) {
    if (c <= ' ' || c == 0x7f) return base::Err("local api: invalid request target " + req.target);
  }
  CURL* h = easy_;
  if (url_mode) {
    curl_easy_setopt(h, CURLOPT_URL, req.target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, socket_path.c_str());
    curl_easy_setopt(h, CURLOPT_URL, kBaseURL.data());
    // The target goes out exactly as built: curl would drop a lone "?" and normalise dot segments.
    curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, req.target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text_);
  if (keep_alive) {
    curl_easy_setopt(h, CURLOPT_SHARE, pool_->share());
  } else {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.body || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      request_body_ = req.body.value_or(std::string());
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request_body_.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_body_.size()));
    }
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // No headers of curl's own beyond Host and Content-Length: requests carry no Accept, no default
  // form Content-Type and no Expect.
  bool has_content_type = false;
  for (const auto& [k, v] : req.headers) {
    if (EqualFold(k, "Content-Type")) has_content_type = true;
    header_list_ = curl_slist_append(header_list_, (k + ": " + v).c_str());
  }
  header_list_ = curl_slist_append(header_list_, "Accept:");
  header_list_ = curl_slist_append(header_list_, "Expect:");
  if (!has_content_type) header_list_ = curl_slist_append(header_list_, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list_);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlResponse::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlResponse::OnData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);

  if (curl_multi_add_handle(multi_, h) != CURLM_OK) {
    return base::Err("local api: cannot start a request");
  }
  added_ = true;
  waker_ = std::make_shared<Waker>();
  waker_->multi = multi_;
  on_done_ = ctx_.OnDone([waker = waker_] {
    std::lock_guard lock(waker->mu);
    if (waker->multi != nullptr) curl_multi_wakeup(waker->multi);
  });
  return {};
}

base::Error CurlResponse::TransferError(CURLcode code) const {
  std::string text = "local api: ";
  text.append(error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(code));
  if (code == CURLE_COULDNT_CONNECT) return base::Error(kErrDial, std::move(text));
  return base::Error(std::move(text));
}

base::Status CurlResponse::Step(bool for_headers) {
  if (ctx_.Done()) return ctx_.Err();
  int running = 0;
  CURLMcode mc = curl_multi_perform(multi_, &running);
  if (mc != CURLM_OK) return base::Err(std::string("local api: ") + curl_multi_strerror(mc));
  if (running == 0) {
    finished_ = true;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE) result_ = msg->data.result;
    }
    return {};
  }
  // Something arrived: let the caller look before waiting again.
  if (for_headers ? headers_done_ : pos_ < buf_.size()) return {};
  mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  if (mc != CURLM_OK) return base::Err(std::string("local api: ") + curl_multi_strerror(mc));
  if (ctx_.Done()) return ctx_.Err();
  return {};
}

base::Status CurlResponse::AwaitHeaders() {
  while (!headers_done_ && !finished_) ZUVI_RETURN_IF_ERROR(Step(true));
  if (!headers_done_) {
    if (result_ != CURLE_OK) return base::Err(TransferError(result_));
    if (status < 200) return base::Err("local api: the service closed the connection");
  }
  return {};
}

base::Result<size_t> CurlResponse::Read(std::span<uint8_t> buf) {
  if (closed_) return base::Err("local api: read after close");
  if (buf.empty()) return size_t{0};
  while (pos_ == buf_.size()) {
    if (finished_) {
      if (result_ != CURLE_OK) return base::Err(TransferError(result_));
      return base::Err(base::kErrEOF);
    }
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
      if (pos_ < buf_.size()) break;
    }
    ZUVI_RETURN_IF_ERROR(Step(false));
  }
  const size_t n = std::min(buf.size(), buf_.size() - pos_);
  if (n > 0) std::memcpy(buf.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

int64_t CurlResponse::ContentLength() const {
  const std::string v = Header("Content-Length");
  if (v.empty()) return -1;
  int64_t n = -1;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < 0) return -1;
  return n;
}

void CurlResponse::Close() {
  if (closed_) return;
  closed_ = true;
  if (waker_) {
    std::lock_guard lock(waker_->mu);
    waker_->multi = nullptr;
  }
  on_done_.Stop();
  if (multi_ != nullptr && easy_ != nullptr) {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    pool_->Give({easy_, multi_});
  } else {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
  easy_ = nullptr;
  multi_ = nullptr;
  header_list_ = nullptr;
  buf_.clear();
  pos_ = 0;
}

class CurlTransport final : public Transport {
 public:
  CurlTransport(std::string socket_path, TransportOptions options, std::string ca_file = {})
      : socket_path_(std::move(socket_path)),
        options_(options),
        ca_file_(std::move(ca_file)),
        pool_(std::make_shared<Pool>()) {}

  base::Result<std::unique_ptr<Response>> RoundTrip(const base::Context& ctx,
                                                    const Request& req) override {
    if (ctx.Done()) return base::Err(ctx.Err().error());
    auto resp = std::make_unique<CurlResponse>(pool_, ctx);
    ZUVI_RETURN_IF_ERROR(resp->Start(socket_path_, options_.keep_alive, ca_file_, req));
    ZUVI_RETURN_IF_ERROR(resp->AwaitHeaders());
    return std::unique_ptr<Response>(std::move(resp));
  }

 private:
  std::string socket_path_;
  TransportOptions options_;
  std::string ca_file_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace

std::shared_ptr<Transport> NewURLTransport(URLTransportOptions options) {
  curlrun::GlobalInit();
  return std::make_shared<CurlTransport>(std::string(), TransportOptions{options.keep_alive},
                                         std::move(options.ca_file));
}

std::shared_ptr<Transport> NewSocketTransport(std::string socket_path, TransportOptions options) {
  curlrun::GlobalInit();
  return std::make_shared<CurlTransport>(std::move(socket_path), options);
}

}  // namespace zuvi::api
