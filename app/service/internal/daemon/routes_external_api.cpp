// The bearer token of the external clipboard API: read, created when missing, rotated. It lives
// in the profile's state directory, readable by its owner only, so that it survives restarts.
#include <memory>
#include <mutex>
#include <string>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/reply.h"
#include "base/fs.h"
#include "base/random.h"

namespace zuvi::daemon {
namespace {

using httpd::Params;
using httpd::Request;
using httpd::Response;

constexpr std::string_view kTokenFile = "external-api-token";
constexpr size_t kTokenBytes = 32;

struct TokenReply {
  std::string token;
};

}  // namespace
}  // namespace zuvi::daemon

namespace zuvi::base::json {
template <>
struct Fields<zuvi::daemon::TokenReply> {
  static constexpr auto kList = FieldList{Field("token", &zuvi::daemon::TokenReply::token)};
};
}  // namespace zuvi::base::json

namespace zuvi::daemon {
namespace {

bool WellFormed(std::string_view token) {
  if (token.size() != kTokenBytes * 2) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

class TokenStore {
 public:
  explicit TokenStore(std::string path) : path_(std::move(path)) {}

  // The stored token; "" when there is none (a damaged file counts as none).
  base::Result<std::string> Current() {
    std::lock_guard lock(mu_);
    return ReadLocked();
  }

  base::Result<std::string> Ensure() {
    std::lock_guard lock(mu_);
    ZUVI_ASSIGN_OR_RETURN(std::string token, ReadLocked());
    if (!token.empty()) return token;
    return WriteNewLocked();
  }

  base::Result<std::string> Rotate() {
    std::lock_guard lock(mu_);
    return WriteNewLocked();
  }

 private:
  base::Result<std::string> ReadLocked() {
    base::Result<std::string> text = base::ReadFile(path_, kTokenBytes * 4);
    if (!text) {
      if (text.error().Is(base::kErrNotExist)) return std::string();
      return base::Err(base::Wrap(text.error(), "read the external API token"));
    }
    return WellFormed(*text) ? *text : std::string();
  }

  base::Result<std::string> WriteNewLocked() {
    std::string token = base::RandomHex(kTokenBytes);
    ZUVI_RETURN_IF_ERROR(base::AtomicReplace(path_, token, 0600));
    return token;
  }

  std::mutex mu_;
  const std::string path_;
};

Response TokenResponse(const base::Result<std::string>& token) {
  return token ? JsonReply(TokenReply{*token}) : ErrorReply(token.error());
}

}  // namespace

void AddExternalAPIRoutes(httpd::Router& r, Service& svc) {
  auto store =
      std::make_shared<TokenStore>(svc.options().state_dir + "/" + std::string(kTokenFile));
  r.Handle("GET", "/v1/external-api/token",
           [store](const base::Context&, const Request&, const Params&) {
             return TokenResponse(store->Current());
           });
  r.Handle("POST", "/v1/external-api/token",
           [store](const base::Context&, const Request&, const Params&) {
             return TokenResponse(store->Ensure());
           });
  r.Handle("POST", "/v1/external-api/token/rotate",
           [store](const base::Context&, const Request&, const Params&) {
             return TokenResponse(store->Rotate());
           });
}

}  // namespace zuvi::daemon
