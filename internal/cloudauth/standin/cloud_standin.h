// A stand-in of the cloud account service for tests, on 127.0.0.1 and a port of its own (plain
// http, which the client allows on loopback). It serves the sign-in page "/cli/authorize" and the
// seven account routes with real state: one-time codes bound to a PKCE challenge and a loopback
// redirect URI, access tokens with a settable lifetime, rotating refresh tokens, relay credentials
// bound to an origin of its directory, the directory itself, and usage counters.
//
// Every issued relay credential goes through the issue hook (and every revoked one through the
// revoke hook), so that a relay server can be told which keys to accept.
//
// Thread safety: every method may be called from any thread; requests are served on the
// server's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "internal/cloudauth/loopback_server.h"

namespace zuvi::cloudauth::standin {

struct IssuedCredential {
  std::string id;
  std::string key_prefix;
  std::string credential;
  std::string relay_origin;
  std::string device_name;
  int64_t expires_at_ms = 0;
};

// A scripted answer for one route, used `times` times (-1: always).
struct Fault {
  enum class Kind { kStatus, kRedirect, kOversized, kUnavailable };
  Kind kind = Kind::kStatus;
  int status = 0;
  std::string code;  // the "error" member; empty: none
  int times = 1;
};

struct Options {
  base::Clock* clock = nullptr;  // absent: the system clock; must outlive the stand-in
  std::vector<std::string> relay_origins = {"https://relay-a.example.com",
                                            "https://relay-b.example.com"};
  std::string recommended_origin = "https://relay-a.example.com";
  int64_t directory_ttl_ms = 120'000;
  int64_t access_token_ttl_s = 3600;
  int64_t credential_ttl_ms = 7 * 24 * 3600 * 1000LL;
  int64_t quota_bytes = 10LL << 30;
  bool auto_approve = false;
  // Answers a credential request without relay_origin with 409 "relay_origin_unavailable".
  bool require_origin = false;
  std::function<base::Status(const IssuedCredential&)> on_issue = nullptr;
  std::function<void(const IssuedCredential&)> on_revoke = nullptr;
};

struct RequestRecord {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
};

class CloudStandin {
 public:
  static base::Result<std::unique_ptr<CloudStandin>> Start(Options opts);
  ~CloudStandin();

  // "http://127.0.0.1:<port>".
  std::string url() const;

  void InjectFault(const std::string& path, Fault f);
  void SetAccessTokenTtl(int64_t seconds);
  void SetRequireOrigin(bool on);
  void SetRecommendedOrigin(std::string origin);
  void AddUsage(int64_t bytes);
  // Ends every sign-in at once (their refresh tokens then answer 401 "invalid_grant").
  void RevokeAllSessions();

  std::vector<RequestRecord> Requests() const;
  // Requests whose path is path.
  std::vector<RequestRecord> RequestsTo(const std::string& path) const;
  // The credentials issued and not revoked.
  std::vector<IssuedCredential> LiveCredentials() const;

 private:
  struct State;
  explicit CloudStandin(Options opts);
  ServerResponse Serve(const ServerRequest& req);

  Options opts_;
  std::unique_ptr<State> state_;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace zuvi::cloudauth::standin
