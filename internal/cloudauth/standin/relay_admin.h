// A client of zuvi-relay's admin socket for the stand-in cloud: it admits each relay credential
// the cloud issues (with its expiry) and revokes it again, so the relay accepts exactly the keys
// the cloud has live. One connection per request; the relay answers one JSON line per line.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "internal/cloudauth/standin/cloud_standin.h"

namespace zuvi::cloudauth::standin {

class RelayAdmin {
 public:
  explicit RelayAdmin(std::string socket_path) : socket_path_(std::move(socket_path)) {}

  // Admits key until expires_ms (Unix ms; 0: no expiry).
  base::Status AddKey(const std::string& key, int64_t expires_ms) const;
  // Refuses key from the relay's next request on; an unknown key is not an error.
  base::Status RevokeKey(const std::string& key) const;

 private:
  // Sends one request line and checks the relay's answer says "ok".
  base::Status Call(const std::string& request) const;

  std::string socket_path_;
};

// Points the stand-in's issue and revoke hooks at the relay behind socket_path.
void RegisterWithRelay(Options& opts, const std::string& socket_path);

}  // namespace zuvi::cloudauth::standin
