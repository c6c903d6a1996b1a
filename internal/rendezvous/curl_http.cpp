#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "internal/curlrun/curlrun.h"
#include "internal/rendezvous/http.h"

namespace zuvi::rendezvous {

namespace {

constexpr long kKeepAliveSeconds = 30;

base::Error Classify(CURLcode result) {
  const std::string text = curl_easy_strerror(result);
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return base::Error(kErrResolve, std::string(kErrResolve.text()) + ": " + text);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return base::Error(kErrCertificate, std::string(kErrCertificate.text()) + ": " + text);
    case CURLE_OPERATION_TIMEDOUT:
      return base::Error(kErrTimedOut, std::string(kErrTimedOut.text()) + ": " + text);
    default:
      return base::Error("http: " + text);
  }
}

// The connections a kept client holds between requests: one multi handle, used by one request at
// a time. Shared with the idle timer, which holds it weakly.
struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false;       // a request owns the handle
  CURLM* multi = nullptr;  // created on first use, dropped (closing its connections) when idle
  uint64_t uses = 0;       // requests ended so far; an idle timer acts only if none came since
  std::shared_ptr<base::Timer> idle;

  ~Pool() {
    if (idle) idle->Stop();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  // REQUIRES: mu held, busy false.
  void DropLocked() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    multi = nullptr;
  }
};

// Runs the request of h on m until it ends or ctx does, and removes h from m again.
base::Result<HttpResponse> Perform(const base::Context& ctx, CURLM* m, CURL* h,
                                   curlrun::BodySink& t) {
  ZUVI_ASSIGN_OR_RETURN(CURLcode result, curlrun::Run(ctx, m, h, "http"));
  if (!curlrun::Completed(result, t)) return base::Err(Classify(result));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse resp;
  resp.status = static_cast<int>(status);
  resp.body = std::move(t.body);
  resp.truncated = t.truncated;
  return resp;
}

class CurlHttpClient final : public HttpClient {
 public:
  // idle_close_ms > 0 keeps connections between requests (clock then runs the idle close).
  CurlHttpClient(int64_t timeout_ms, int64_t connect_timeout_ms, int64_t idle_close_ms,
                 base::Clock* clock)
      : timeout_ms_(timeout_ms),
        connect_timeout_ms_(connect_timeout_ms),
        idle_close_ms_(idle_close_ms),
        clock_(clock),
        pool_(idle_close_ms > 0 ? std::make_shared<Pool>() : nullptr) {
    curlrun::GlobalInit();
  }

  using HttpClient::Post;
  base::Result<HttpResponse> Post(const base::Context& ctx, const std::string& url,
                                  std::string_view content_type, std::string_view body,
                                  size_t max_body_bytes,
                                  std::span<const std::string> extra) override {
    if (ctx.Done()) return base::Err(ctx.Err().error());
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return base::Err("http: cannot create a request");
    const std::string header = "Content-Type: " + std::string(content_type);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, header.c_str()), curl_slist_free_all);
    for (const std::string& line : extra) {
      if (line.find_first_of("\r\n") != std::string::npos) {
        return base::Err("http: a header line holds a line break");
      }
      curl_slist* more = curl_slist_append(headers.get(), line.c_str());
      if (more == nullptr) return base::Err("http: cannot create a request");
      (void)headers.release();
      headers.reset(more);
    }
    curlrun::BodySink t;
    t.max = max_body_bytes;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (connect_timeout_ms_ > 0) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms_));
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, curlrun::AppendBounded);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (timeout_ms_ > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms_));
    if (auto remaining = ctx.Remaining()) {
      const long ms = static_cast<long>(std::max<int64_t>(1, *remaining));
      if (timeout_ms_ <= 0 || ms < timeout_ms_) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
    }
    if (!pool_) {
      std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                  curl_multi_cleanup);
      if (!multi) return base::Err("http: cannot create a request");
      return Perform(ctx, multi.get(), h, t);
    }
    // Never reuse a connection idle for longer than the idle time, even before its timer ran.
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(std::max<int64_t>(1, idle_close_ms_ / 1000)));
    // A kept connection whose peer vanished is noticed by TCP keep-alive probes.
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    CURLM* m = Acquire(ctx);
    if (m == nullptr) {
      if (ctx.Done()) return base::Err(ctx.Err().error());
      return base::Err("http: cannot create a request");
    }
    base::Result<HttpResponse> r = Perform(ctx, m, h, t);
    Release();
    return r;
  }

  void CloseIdleConnections() override {
    if (!pool_) return;
    std::lock_guard lock(pool_->mu);
    if (pool_->busy) return;
    pool_->DropLocked();
    if (pool_->idle) pool_->idle->Stop();
    pool_->idle.reset();
  }

 private:
  // Waits for the kept handle (one request at a time); nullptr when ctx ends first.
  CURLM* Acquire(const base::Context& ctx) {
    std::unique_lock lock(pool_->mu);
    if (!ctx.Wait(lock, pool_->cv, [&] { return !pool_->busy; })) return nullptr;
    if (pool_->multi == nullptr) {
      pool_->multi = curl_multi_init();
      if (pool_->multi == nullptr) return nullptr;
      curl_multi_setopt(pool_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    }
    pool_->busy = true;
    return pool_->multi;
  }

  // Gives the handle back and arms the idle close of its connections.
  void Release() {
    std::lock_guard lock(pool_->mu);
    pool_->busy = false;
    const uint64_t uses = ++pool_->uses;
    if (pool_->idle) pool_->idle->Stop();
    std::weak_ptr<Pool> weak = pool_;
    pool_->idle = clock_->AfterFunc(idle_close_ms_, [weak, uses] {
      std::shared_ptr<Pool> pool = weak.lock();
      if (!pool) return;
      std::lock_guard lock(pool->mu);
      if (!pool->busy && pool->uses == uses) pool->DropLocked();
    });
    pool_->cv.notify_one();
  }

  int64_t timeout_ms_;
  int64_t connect_timeout_ms_;
  int64_t idle_close_ms_;
  base::Clock* clock_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace

std::shared_ptr<HttpClient> NewCurlHttpClient(int64_t timeout_ms, int64_t connect_timeout_ms) {
  return std::make_shared<CurlHttpClient>(timeout_ms, connect_timeout_ms, 0, nullptr);
}

std::shared_ptr<HttpClient> NewKeptCurlHttpClient(int64_t timeout_ms, int64_t connect_timeout_ms,
                                                  int64_t idle_close_ms, base::Clock& clock) {
  return std::make_shared<CurlHttpClient>(timeout_ms, connect_timeout_ms,
                                          std::max<int64_t>(1, idle_close_ms), &clock);
}

}  // namespace zuvi::rendezvous
