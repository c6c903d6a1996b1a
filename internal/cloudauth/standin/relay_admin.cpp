#include "internal/cloudauth/standin/relay_admin.h"

#include <cstdio>
#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "platform/unix_socket.h"

namespace zuvi::cloudauth::standin {
namespace {

// An admin answer is one short line; anything longer is not the relay speaking.
constexpr size_t kMaxAnswerBytes = 64 * 1024;
constexpr int64_t kCallTimeoutMs = 10'000;

}  // namespace

base::Status RelayAdmin::AddKey(const std::string& key, int64_t expires_ms) const {
  std::string req = "{\"op\":\"add_key\",\"key\":";
  base::json::AppendString(req, key);
  req += ",\"expires_ms\":";
  base::json::AppendNumber(req, expires_ms);
  return Call(req + "}");
}

base::Status RelayAdmin::RevokeKey(const std::string& key) const {
  std::string req = "{\"op\":\"revoke_key\",\"key\":";
  base::json::AppendString(req, key);
  return Call(req + "}");
}

base::Status RelayAdmin::Call(const std::string& request) const {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCallTimeoutMs);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::UnixConn> conn,
                        platform::UnixConn::Dial(ctx, socket_path_));
  conn->SetDeadline(base::RealClock().Now() + kCallTimeoutMs);
  ZUVI_RETURN_IF_ERROR(conn->WriteString(request + "\n"));
  std::string answer;
  uint8_t buf[512];
  while (answer.find('\n') == std::string::npos) {
    if (answer.size() > kMaxAnswerBytes) return base::Err("relay admin answer too long");
    ZUVI_ASSIGN_OR_RETURN(size_t n, conn->Read(buf));
    answer.append(reinterpret_cast<const char*>(buf), n);
  }
  answer.resize(answer.find('\n'));
  ZUVI_ASSIGN_OR_RETURN(base::json::Value doc, base::json::Parse(answer));
  const base::json::Value* ok = doc.Find("ok");
  if (ok != nullptr && ok->kind() == base::json::Value::Kind::kBool && ok->bool_value()) {
    return {};
  }
  const base::json::Value* error = doc.Find("error");
  return base::Err("relay admin refused the request: " +
                   (error != nullptr && error->kind() == base::json::Value::Kind::kString
                        ? error->string_value()
                        : answer));
}

void RegisterWithRelay(Options& opts, const std::string& socket_path) {
  auto admin = std::make_shared<RelayAdmin>(socket_path);
  opts.on_issue = [admin](const IssuedCredential& c) {
    return admin->AddKey(c.credential, c.expires_at_ms);
  };
  // The cloud's own revocation stands whatever the relay says; a key the relay kept would only
  // outlive the sign-in until its expiry, so the failure is reported, not fatal.
  opts.on_revoke = [admin](const IssuedCredential& c) {
    if (auto revoked = admin->RevokeKey(c.credential); !revoked) {
      std::fprintf(stderr, "zuvi-cloud-standin: revoking a relay key failed: %s\n",
                   revoked.error().message().c_str());
    }
  };
}

}  // namespace zuvi::cloudauth::standin
