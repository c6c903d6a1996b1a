#include "internal/cloudauth/standin/cloud_standin.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/encoding.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "internal/cloudauth/query.h"

namespace zuvi::cloudauth::standin {
namespace {

using base::json::Value;

constexpr std::string_view kCredentialPath = "/api/v1/device-credentials/relay";
constexpr std::string_view kDiscoveryPath = "/api/v1/device-credentials/relay/discovery";

std::string Token(std::string_view prefix) { return std::string(prefix) + base::RandomHex(16); }

std::string Quote(std::string_view s) {
  std::string out;
  base::json::AppendString(out, s);
  return out;
}

std::string EscapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&#34;";
    else
      out.push_back(c);
  }
  return out;
}

ServerResponse Json(int status, std::string body) {
  return ServerResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

ServerResponse ErrorJson(int status, std::string_view code) {
  return Json(status, "{\"error\":" + Quote(code) + "}");
}

ServerResponse Redirect(const std::string& location) {
  return ServerResponse{302, {{"Location", location}}, ""};
}

std::string Challenge(std::string_view verifier) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> d;
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), d.data());
  return base::EncodeBase64(d, base::kBase64RawUrl);
}

std::string StringMember(const Value& doc, std::string_view key) {
  const Value* v = doc.Find(key);
  return v != nullptr && v->kind() == Value::Kind::kString ? v->string_value() : "";
}

// A redirect URI the stand-in accepts: http on 127.0.0.1 with a port and the path "/cb".
bool LoopbackRedirect(std::string_view uri) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!uri.starts_with(kPrefix) || !uri.ends_with("/cb")) return false;
  const std::string_view port = uri.substr(kPrefix.size(), uri.size() - kPrefix.size() - 3);
  return !port.empty() &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

struct CloudStandin::State {
  struct Code {
    std::string challenge, redirect_uri, device_name, account;
    bool used = false;
  };
  struct SignIn {
    std::string account;
    bool ended = false;
  };
  struct Access {
    std::string sign_in;
    int64_t expires_at_ms = 0;
  };
  struct Refresh {
    std::string sign_in;
    bool used = false;
  };

  mutable std::mutex mu;
  std::map<std::string, Code> codes;
  std::map<std::string, SignIn> sign_ins;
  std::map<std::string, Access> access;
  std::map<std::string, Refresh> refresh;
  std::map<std::string, std::vector<IssuedCredential>> credentials;  // by sign-in
  std::map<std::string, std::vector<Fault>> faults;
  std::vector<RequestRecord> requests;
  int64_t used_bytes = 0;
};

CloudStandin::CloudStandin(Options opts)
    : opts_(std::move(opts)), state_(std::make_unique<State>()) {
  if (opts_.clock == nullptr) opts_.clock = &base::RealClock();
}

CloudStandin::~CloudStandin() {
  if (server_) server_->Shutdown(0);
}

base::Result<std::unique_ptr<CloudStandin>> CloudStandin::Start(Options opts) {
  std::unique_ptr<CloudStandin> s(new CloudStandin(std::move(opts)));
  CloudStandin* raw = s.get();
  ZUVI_ASSIGN_OR_RETURN(
      s->server_, LoopbackServer::Start([raw](const ServerRequest& r) { return raw->Serve(r); }));
  return s;
}

std::string CloudStandin::url() const { return "http://" + server_->address(); }

void CloudStandin::InjectFault(const std::string& path, Fault f) {
  std::lock_guard lock(state_->mu);
  state_->faults[path].push_back(std::move(f));
}

void CloudStandin::SetAccessTokenTtl(int64_t seconds) {
  std::lock_guard lock(state_->mu);
  opts_.access_token_ttl_s = seconds;
}

void CloudStandin::SetRequireOrigin(bool on) {
  std::lock_guard lock(state_->mu);
  opts_.require_origin = on;
}

void CloudStandin::SetRecommendedOrigin(std::string origin) {
  std::lock_guard lock(state_->mu);
  opts_.recommended_origin = std::move(origin);
}

void CloudStandin::AddUsage(int64_t bytes) {
  std::lock_guard lock(state_->mu);
  state_->used_bytes += bytes;
}

void CloudStandin::RevokeAllSessions() {
  std::lock_guard lock(state_->mu);
  for (auto& [id, s] : state_->sign_ins) s.ended = true;
}

std::vector<RequestRecord> CloudStandin::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::vector<RequestRecord> CloudStandin::RequestsTo(const std::string& path) const {
  std::vector<RequestRecord> out;
  for (RequestRecord& r : Requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::vector<IssuedCredential> CloudStandin::LiveCredentials() const {
  std::lock_guard lock(state_->mu);
  std::vector<IssuedCredential> out;
  for (const auto& [sign_in, list] : state_->credentials) {
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

ServerResponse CloudStandin::Serve(const ServerRequest& req) {
  State& st = *state_;
  std::unique_lock lock(st.mu);
  const std::string path(req.Path());
  st.requests.push_back({req.method, path, req.Header("Authorization"), req.body});
  const int64_t now = opts_.clock->Now();

  if (auto it = st.faults.find(path); it != st.faults.end() && !it->second.empty()) {
    Fault f = it->second.front();
    if (f.times > 0 && --it->second.front().times == 0) it->second.erase(it->second.begin());
    switch (f.kind) {
      case Fault::Kind::kRedirect:
        return Redirect(url() + "/elsewhere");
      case Fault::Kind::kOversized: {
        const std::string pad(70'000, 'x');
        return Json(200, "{\"pad\":\"" + pad + "\"}");
      }
      case Fault::Kind::kUnavailable:
        return Json(503, "{\"message\":\"down\"}");
      case Fault::Kind::kStatus:
        return f.code.empty() ? Json(f.status, "{}") : ErrorJson(f.status, f.code);
    }
  }

  const auto directory_members = [&] {
    std::string out =
        "\"relay_url\":" + Quote(opts_.recommended_origin) + ",\"trusted_relay_origins\":[";
    for (size_t i = 0; i < opts_.relay_origins.size(); ++i) {
      if (i > 0) out.push_back(',');
      out += Quote(opts_.relay_origins[i]);
    }
    out +=
        "],\"trusted_relay_origins_expires_at_ms\":" + std::to_string(now + opts_.directory_ttl_ms);
    return out;
  };
  const auto issue_tokens = [&](const std::string& sign_in, bool with_user) {
    const std::string at = Token("at_");
    const std::string rt = Token("rt_");
    st.access[at] = {sign_in, now + opts_.access_token_ttl_s * 1000};
    st.refresh[rt] = {sign_in, false};
    std::string body = "{\"access_token\":" + Quote(at) + ",\"refresh_token\":" + Quote(rt) +
                       ",\"expires_in\":" + std::to_string(opts_.access_token_ttl_s);
    if (with_user) {
      const std::string& account = st.sign_ins[sign_in].account;
      body += ",\"user\":{\"clerkUserId\":" + Quote("user_" + account) +
              ",\"email\":" + Quote(account) + ",\"firstName\":\"Test\"}";
    }
    return Json(200, body + "," + directory_members() + "}");
  };
  // The sign-in of a bearer request, or the 401 that refuses it.
  const auto authorize = [&](std::string& sign_in) -> std::optional<ServerResponse> {
    const std::string header = req.Header("Authorization");
    if (!header.starts_with("Bearer ")) return ErrorJson(401, "invalid_token");
    auto it = st.access.find(header.substr(7));
    if (it == st.access.end()) return ErrorJson(401, "invalid_token");
    if (st.sign_ins[it->second.sign_in].ended) return ErrorJson(401, "session_revoked");
    if (now >= it->second.expires_at_ms) return ErrorJson(401, "expired_token");
    sign_in = it->second.sign_in;
    return std::nullopt;
  };
  const auto revoke_credentials = [&](const std::string& sign_in) {
    std::vector<IssuedCredential> gone = std::move(st.credentials[sign_in]);
    st.credentials.erase(sign_in);
    if (opts_.on_revoke) {
      for (const IssuedCredential& c : gone) opts_.on_revoke(c);
    }
  };

  if (path == "/cli/authorize") {
    const QueryValues q =
        ParseQuery(req.method == "POST" ? std::string_view(req.body) : req.Query());
    const std::string redirect_uri = q.First("redirect_uri");
    if (!LoopbackRedirect(redirect_uri) || q.First("code_challenge_method") != "S256" ||
        q.First("code_challenge").empty() || q.First("state").empty()) {
      return ServerResponse{400, {{"Content-Type", "text/plain"}}, "bad authorization request"};
    }
    const std::string back_state = "&state=" + QueryEscape(q.First("state"));
    const bool allow = opts_.auto_approve || q.First("decision") == "allow";
    if (req.method == "GET" && !opts_.auto_approve) {
      std::string form =
          "<!doctype html><html><head><title>Sign in to Zuvi Cloud</title></head><body>"
          "<h1>Sign in to Zuvi Cloud</h1><form method=\"post\" action=\"/cli/authorize\">";
      for (const char* key :
           {"code_challenge", "code_challenge_method", "device_name", "redirect_uri", "state"}) {
        form += "<input type=\"hidden\" name=\"" + std::string(key) + "\" value=\"" +
                EscapeHTML(q.First(key)) + "\">";
      }
      form +=
          "<label>Account <input name=\"account\" value=\"user@example.com\"></label>"
          "<button name=\"decision\" value=\"allow\">Allow</button>"
          "<button name=\"decision\" value=\"deny\">Deny</button></form></body></html>";
      return ServerResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, form};
    }
    if (!allow) return Redirect(redirect_uri + "?error=access_denied" + back_state);
    const std::string code = Token("code_");
    std::string account = q.First("account");
    if (account.empty()) account = "user@example.com";
    st.codes[code] = {q.First("code_challenge"), redirect_uri, q.First("device_name"), account};
    return Redirect(redirect_uri + "?code=" + code + back_state);
  }

  const auto doc = base::json::Parse(req.body.empty() ? std::string_view("{}") : req.body);
  if (!doc || doc->kind() != Value::Kind::kObject) return ErrorJson(400, "invalid_request");

  if (path == "/api/auth/token" && req.method == "POST") {
    auto it = st.codes.find(StringMember(*doc, "code"));
    if (it == st.codes.end() || it->second.used) return ErrorJson(400, "invalid_grant");
    it->second.used = true;
    if (Challenge(StringMember(*doc, "code_verifier")) != it->second.challenge ||
        StringMember(*doc, "redirect_uri") != it->second.redirect_uri) {
      return ErrorJson(400, "invalid_grant");
    }
    const std::string sign_in = Token("s_");
    st.sign_ins[sign_in] = {it->second.account, false};
    return issue_tokens(sign_in, true);
  }
  if (path == "/api/auth/refresh" && req.method == "POST") {
    auto it = st.refresh.find(StringMember(*doc, "refresh_token"));
    if (it == st.refresh.end() || it->second.used || st.sign_ins[it->second.sign_in].ended) {
      return ErrorJson(401, "invalid_grant");
    }
    it->second.used = true;
    return issue_tokens(it->second.sign_in, false);
  }
  if (path == "/api/auth/revoke" && req.method == "POST") {
    auto it = st.refresh.find(StringMember(*doc, "refresh_token"));
    if (it == st.refresh.end()) return ErrorJson(400, "invalid_grant");
    st.sign_ins[it->second.sign_in].ended = true;
    revoke_credentials(it->second.sign_in);
    return Json(200, "{}");
  }
  if (path == kCredentialPath && (req.method == "POST" || req.method == "DELETE")) {
    std::string sign_in;
    if (auto refused = authorize(sign_in)) return *refused;
    if (req.method == "DELETE") {
      revoke_credentials(sign_in);
      return ServerResponse{204, {}, ""};
    }
    std::string origin = StringMember(*doc, "relay_origin");
    if (origin.empty()) {
      if (opts_.require_origin) return ErrorJson(409, "relay_origin_unavailable");
      origin = opts_.recommended_origin;
    }
    if (std::find(opts_.relay_origins.begin(), opts_.relay_origins.end(), origin) ==
        opts_.relay_origins.end()) {
      return ErrorJson(400, "invalid_request");
    }
    IssuedCredential c;
    c.id = Token("cred_");
    c.credential = Token("zrk_live_");
    c.key_prefix = c.credential.substr(0, 13);
    c.relay_origin = origin;
    c.device_name = StringMember(*doc, "device_name");
    c.expires_at_ms = now + opts_.credential_ttl_ms;
    if (opts_.on_issue) {
      if (auto registered = opts_.on_issue(c); !registered) {
        return ErrorJson(503, "service_unavailable");
      }
    }
    st.credentials[sign_in].push_back(c);
    return Json(201, "{\"id\":" + Quote(c.id) + ",\"key_prefix\":" + Quote(c.key_prefix) +
                         ",\"credential\":" + Quote(c.credential) +
                         ",\"scopes\":[\"relay\"],\"relay_url\":" + Quote(origin) +
                         ",\"max_transfer_bytes\":104857600,\"expires_at_ms\":" +
                         std::to_string(c.expires_at_ms) + ",\"rotate_after_ms\":" +
                         std::to_string(now + opts_.credential_ttl_ms / 2) + "}");
  }
  if (path == "/api/relay/v2/usage" && req.method == "GET") {
    std::string sign_in;
    if (auto refused = authorize(sign_in)) return *refused;
    const int64_t used = st.used_bytes;
    return Json(200, "{\"tier\":\"free\",\"quota_bytes\":" + std::to_string(opts_.quota_bytes) +
                         ",\"used_bytes\":" + std::to_string(used) +
                         ",\"remaining_bytes\":" + std::to_string(opts_.quota_bytes - used) +
                         ",\"period_start\":\"2026-12-01\",\"period_end\":\"2027-01-01\","
                         "\"subscribed_at\":null}");
  }
  if (path == kDiscoveryPath && req.method == "GET") {
    std::string sign_in;
    if (auto refused = authorize(sign_in)) return *refused;
    return Json(200, "{" + directory_members() + "}");
  }
  return ErrorJson(404, "not_found");
}

}  // namespace zuvi::cloudauth::standin
