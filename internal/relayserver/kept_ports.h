// The listeners' ports across restarts: the ports bound last, kept in the data directory, so that
// a relay started on it again with port 0 binds them again and its origin, its storage URLs and
// the mailbox IDs derived from the origin stay the ones its clients hold; and a port another
// socket still listens on (a relay killed a moment ago keeps its listeners until the system has
// taken back its memory) tried again for a while.
//
// Thread safety: plain functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "internal/relayserver/http_server.h"

namespace zuvi::relay {

struct KeptPorts {
  int64_t control = 0;
  int64_t storage = 0;
};

// What dir kept; none when it keeps nothing (said on stderr when it cannot be read).
KeptPorts ReadKeptPorts(const std::filesystem::path& dir);
base::Status KeepPorts(const std::filesystem::path& dir, const KeptPorts& ports);

// How a port another socket listens on is tried again: for up to wait_ms, with pause between the
// tries.
struct BusyPortRetry {
  int64_t wait_ms = 10000;
  std::function<void()> pause;  // none: 50 ms
};

// A listener on host:port, tried again while another socket listens there; port 0 takes kept
// when it is free, or frees up in time, and any free port otherwise.
base::Result<std::unique_ptr<HttpServer>> ListenOnKeptPort(const std::string& host, uint16_t port,
                                                           int64_t kept,
                                                           const ServerHandlers& handlers,
                                                           const TlsFiles* tls,
                                                           const BusyPortRetry& retry = {});

}  // namespace zuvi::relay
