#include "internal/plugins/builtinpreview/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/ip_address.h"
#include "platform/tcp.h"

namespace zuvi::builtinpreview {
namespace {

struct Transfer {
  const base::Context* ctx = nullptr;
  const AddressPolicy* policy = nullptr;
  size_t max_bytes = 0;
  std::string body;
  bool refused = false;
  bool too_large = false;
};

curl_socket_t OpenSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(clientp);
  const std::optional<platform::IpAddress> ip =
      purpose == CURLSOCKTYPE_IPCXN ? platform::SocketAddressIp(&address->addr, address->addrlen)
                                    : std::nullopt;
  if (!ip || !t->policy->Allowed(*ip)) {
    t->refused = true;
    return CURL_SOCKET_BAD;
  }
  return platform::OpenSocketNoInherit(address->family, address->socktype, address->protocol);
}

size_t Write(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t bytes = size * n;
  if (t->body.size() + bytes > t->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, bytes);
  return bytes;
}

int Progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(clientp);
  return t->ctx->Done() ? 1 : 0;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

base::Result<FetchResponse> Fetch(const base::Context& ctx, std::string_view url,
                                  const FetchOptions& options) {
  GlobalInit();
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return base::Err(kErrFetchFailed);
  Transfer t;
  t.ctx = &ctx;
  t.policy = options.policy;
  t.max_bytes = options.max_bytes;
  std::string url_text(url);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout_ms));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A proxy would be the address connected to; previews never go through one.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible; zuvi-link-preview/1.0)");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(c);
  if (t.refused) return base::Err(kErrAddressRefused);
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return base::Err(kErrFetchTooLarge);
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    return base::Err(kErrFetchFailed);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) return base::Err(kErrFetchTimeout);
  if (rc != CURLE_OK) return base::Err(kErrFetchFailed);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return base::Err(kErrFetchFailed);
  FetchResponse resp;
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    resp.final_url = effective;
  }
  char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    resp.content_type = type;
  }
  resp.body = std::move(t.body);
  return resp;
}

}  // namespace zuvi::builtinpreview
