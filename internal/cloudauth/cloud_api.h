// The client side of the cloud account service: browser sign-in with PKCE over a loopback
// callback, the token exchange, refresh and revocation, and the single requests for the device's
// relay credentials, the account's relay usage and the trusted relay directory.
//
// Every request goes to a URL under the resolved cloud URL only; no redirect is ever followed (so
// Authorization and Cookie never travel on), and answers are read up to a cap. None of these
// functions touches the session file; the Manager combines them with it.
//
// Secrets (tokens, credentials, the PKCE verifier) are never logged or put in error texts.
//
// Thread safety: the functions touch no shared state; any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/cloudauth/http_client.h"
#include "internal/cloudauth/session.h"

namespace zuvi::cloudauth {

// A refused cloud request, attached as the detail of the error whose text it gives.
class APIError final : public base::ErrorDetail {
 public:
  APIError(int status, std::string code, std::string op)
      : status_(status), code_(std::move(code)), op_(std::move(op)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }
  const std::string& op() const { return op_; }
  // "<op> failed (http <status>: <code>)", or without a code "<op> failed (http <status>)".
  std::string Text() const;
  // 401 with "invalid_grant" or "session_revoked": the sign-in is gone for good.
  bool IsAuthoritativeRevocation() const;

 private:
  int status_;
  std::string code_;
  std::string op_;
};

// The APIError of err's chain, or nullptr.
const APIError* AsAPIError(const base::Error& err);
bool isAuthoritativeRevocation(const base::Error& err);
// A 401 that is not an authoritative revocation (answered by one forced refresh and a retry).
bool IsRetryableUnauthorized(const base::Error& err);

// "" stays ""; a recognised code (trimmed, lower case) passes; anything else is "unknown_error".
std::string classifyCloudErrorCode(std::string_view code);
// The classified "error" member of a JSON body ("" when unreadable or missing).
std::string parseCloudErrorCode(std::string_view body);

// The device name as sent: trimmed, else the host name, else "Zuvi device"; at most 120 bytes,
// cut at a character boundary.
std::string resolveDeviceName(std::string_view name);
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

using BrowserOpener = std::function<base::Status(const std::string& url)>;

// Opens url (http or https only) in the desktop's browser: xdg-open started with the URL as its
// one argument (no shell), not waited for.
base::Status OpenSystemBrowser(const std::string& url);

struct LoginOptions {
  std::string cloud_url = {};
  std::string device_name = {};
  BrowserOpener open_browser = nullptr;        // absent: OpenSystemBrowser
  std::shared_ptr<HttpClient> http = nullptr;  // absent: a client with a 20 s time-out
};

// Signs in through the browser and returns the new session (not saved). Ends with the first
// callback outcome, or with ctx's error.
base::Result<Session> Login(const base::Context& ctx, const LoginOptions& opts);

// The session with a fresh access token (and the refresh token rotated when the cloud sends one).
base::Result<Session> Refresh(const base::Context& ctx, HttpClient* http, const Session& s);
// Revokes the refresh token at the cloud; nothing to do without one.
base::Status Logout(const base::Context& ctx, HttpClient* http, const Session& s);
// Asks the cloud to revoke this sign-in's relay credentials.
base::Status RevokeDeviceCredentials(const base::Context& ctx, HttpClient* http, const Session& s);

// The requests the Manager flows are built on; cloud_url is resolved already.
base::Result<Session> exchangeCode(const base::Context& ctx, HttpClient& http,
                                   const std::string& cloud_url, const std::string& code,
                                   const std::string& verifier, const std::string& redirect_uri,
                                   const std::string& device_name);
base::Result<DeviceCredential> postDeviceCredential(const base::Context& ctx, HttpClient& http,
                                                    const std::string& cloud_url,
                                                    const std::string& access_token,
                                                    const std::string& device_name,
                                                    const std::string& relay_origin, bool drain);
base::Status deleteDeviceCredential(const base::Context& ctx, HttpClient& http,
                                    const std::string& cloud_url, const std::string& access_token);
base::Result<RelayUsage> getRelayUsage(const base::Context& ctx, HttpClient& http,
                                       const std::string& cloud_url,
                                       const std::string& access_token);
base::Result<RelayDiscovery> getRelayDiscovery(const base::Context& ctx, HttpClient& http,
                                               const Session& s);

// Sends req after checking that its URL lies on cloud_url; refuses redirects and answers that do
// not belong to the cloud URL.
base::Result<HttpResponse> doCloudRequest(const base::Context& ctx, HttpClient* http,
                                          const std::string& cloud_url, const HttpRequest& req);
// scheme://host[:port] with the scheme's default port dropped.
std::string canonicalCloudOrigin(std::string_view url);
bool sameCloudOrigin(std::string_view cloud_url, std::string_view url);

// The shared default client (20 s time-out) when http is null.
HttpClient& clientOrDefault(HttpClient* http);
// Unpadded URL-safe Base64 of n secure random bytes.
std::string randomBase64URL(size_t n);

}  // namespace zuvi::cloudauth
