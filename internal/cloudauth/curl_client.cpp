#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "internal/cloudauth/http_client.h"

namespace zuvi::cloudauth {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HttpResponse resp;
  size_t max = 0;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const size_t room = t->max - t->resp.body.size();
  if (n > room) {
    t->resp.body.append(data, room);
    t->resp.truncated = true;
    return CURL_WRITEFUNC_ERROR;  // the cap is reached: read no further
  }
  t->resp.body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();  // a new status line (after 100 Continue) starts over
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->resp.headers.emplace_back(std::string(base::TrimSpace(line.substr(0, colon))),
                                 std::string(base::TrimSpace(line.substr(colon + 1))));
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Context*>(user)->Done() ? 1 : 0;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(int64_t timeout_ms) : timeout_ms_(timeout_ms) { GlobalInit(); }

  base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req) override {
    if (ctx.Done()) return base::Err(ctx.Err().error());
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return base::Err("http: cannot create a request");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    for (const auto& [name, value] : req.headers) {
      const std::string line = name + ": " + value;
      if (line.find_first_of("\r\n") != std::string::npos) {
        return base::Err("http: a header holds a line break");
      }
      curl_slist* more = curl_slist_append(headers.get(), line.c_str());
      if (more == nullptr) return base::Err("http: cannot create a request");
      (void)headers.release();
      headers.reset(more);
    }
    Transfer t;
    t.max = req.max_body_bytes;
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (!req.body.empty() || req.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
    int64_t limit = timeout_ms_;
    if (auto remaining = ctx.Remaining()) {
      const int64_t ms = std::max<int64_t>(1, *remaining);
      if (limit <= 0 || ms < limit) limit = ms;
    }
    if (limit > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit));
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.resp.truncated)) {
      if (ctx.Done()) return base::Err(ctx.Err().error());
      return base::Err(std::string("http: ") + curl_easy_strerror(rc));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.resp.status = static_cast<int>(status);
    t.resp.url = req.url;  // no redirect is followed
    return std::move(t.resp);
  }

 private:
  int64_t timeout_ms_;
};

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) return v;
  }
  return "";
}

std::shared_ptr<HttpClient> NewCurlHttpClient(int64_t timeout_ms) {
  return std::make_shared<CurlClient>(timeout_ms);
}

}  // namespace zuvi::cloudauth
