#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/encoding.h"
#include "base/text.h"
#include "internal/cloudauth/cloud_api.h"
#include "internal/cloudauth/loopback_server.h"
#include "internal/cloudauth/query.h"
#include "internal/cloudauth/url_parts.h"
#include "platform/desktop_open.h"

namespace zuvi::cloudauth {
namespace {

constexpr int64_t kCallbackReadLimitMs = 10'000;
constexpr int64_t kCallbackShutdownMs = 2'000;

struct callbackResult {
  std::string code;
  std::optional<base::Error> err;
};

// The first outcome of the callback, delivered once.
class Outcome {
 public:
  void Deliver(callbackResult r) {
    {
      std::lock_guard lock(mu_);
      if (result_) return;
      result_ = std::move(r);
    }
    cv_.notify_all();
  }
  base::Result<callbackResult> Wait(const base::Context& ctx) {
    std::unique_lock lock(mu_);
    ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, cv_, [this] { return result_.has_value(); }));
    return *result_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<callbackResult> result_;
};

std::string EscapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

ServerResponse writeCallbackHTML(int status, std::string_view title, std::string_view message) {
  const std::string t = EscapeHTML(title);
  ServerResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
  r.body = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + t +
           "</title>\n<style>\nbody{font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif;"
           "max-width:460px;margin:18vh auto 0;padding:0 20px;color:#111;line-height:1.5}\n"
           "h1{font-size:20px}\np{color:#666}\n</style>\n</head>\n<body>\n<h1>" +
           t + "</h1>\n<p>" + EscapeHTML(message) + "</p>\n</body>\n</html>\n";
  return r;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ServerResponse HandleCallback(const ServerRequest& req, const std::string& state, Outcome& out) {
  if (req.Path() != "/cb")
    return ServerResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
  if (req.method != "GET") {
    return ServerResponse{
        405, {{"Content-Type", "text/plain; charset=utf-8"}}, "method not allowed"};
  }
  const QueryValues q = ParseQuery(req.Query());
  const std::string error = std::string(base::TrimSpace(q.First("error")));
  if (!error.empty()) {
    out.Deliver({"", base::Error("cloud authorization failed: " + classifyCloudErrorCode(error))});
    return writeCallbackHTML(400, "Authorization failed",
                             "Zuvi Cloud denied or canceled the request.");
  }
  const std::string code = std::string(base::TrimSpace(q.First("code")));
  if (q.Has("state") && ConstantTimeEqual(q.First("state"), state) && !code.empty()) {
    out.Deliver({code, std::nullopt});
    return writeCallbackHTML(200, "Signed in to Zuvi Cloud",
                             "You can close this tab and return to Zuvi.");
  }
  out.Deliver({"", base::Error("cloud callback state mismatch")});
  return writeCallbackHTML(400, "Invalid callback",
                           "State verification failed. Please retry from Zuvi.");
}

std::string Challenge(const std::string& verifier) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest;
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base::EncodeBase64(digest, base::kBase64RawUrl);
}

}  // namespace

base::Status OpenSystemBrowser(const std::string& url) {
  const std::string trimmed(base::TrimSpace(url));
  auto parts = SplitUrl(trimmed);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host().empty()) {
    return base::Err("only http and https URLs are supported");
  }
  return platform::OpenWithDefaultApp(trimmed);
}

base::Result<Session> Login(const base::Context& ctx, const LoginOptions& opts) {
  ZUVI_ASSIGN_OR_RETURN(std::string cloud_url, ResolveCloudURL(opts.cloud_url));
  const std::string device_name = resolveDeviceName(opts.device_name);
  const std::string verifier = randomBase64URL(32);
  const std::string state = randomBase64URL(24);
  const std::string challenge = Challenge(verifier);

  auto outcome = std::make_shared<Outcome>();
  auto server = LoopbackServer::Start(
      [state, outcome](const ServerRequest& req) { return HandleCallback(req, state, *outcome); },
      kCallbackReadLimitMs);
  if (!server)
    return base::Err(base::Wrap(std::move(server).error(), "start local callback server"));
  struct StopServer {
    LoopbackServer* s;
    ~StopServer() { s->Shutdown(kCallbackShutdownMs); }
  } stop{server->get()};
  const std::string redirect_uri = "http://" + (*server)->address() + "/cb";

  const std::string auth_url = cloud_url + "/cli/authorize?" +
                               EncodeQuery({{"code_challenge", challenge},
                                            {"code_challenge_method", "S256"},
                                            {"device_name", device_name},
                                            {"redirect_uri", redirect_uri},
                                            {"state", state}});
  const BrowserOpener& open =
      opts.open_browser ? opts.open_browser : BrowserOpener(OpenSystemBrowser);
  if (auto st = open(auth_url); !st) {
    return base::Err(base::Wrap(std::move(st).error(), "open browser for cloud login"));
  }
  ZUVI_ASSIGN_OR_RETURN(callbackResult result, outcome->Wait(ctx));
  if (result.err) return base::Err(*result.err);
  HttpClient& http = clientOrDefault(opts.http.get());
  return exchangeCode(ctx, http, cloud_url, result.code, verifier, redirect_uri, device_name);
}

}  // namespace zuvi::cloudauth
