#include "internal/relayserver/kept_ports.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/fs.h"
#include "base/json.h"

template <>
struct zuvi::base::json::Fields<zuvi::relay::KeptPorts> {
  using K = zuvi::relay::KeptPorts;
  static constexpr auto kList =
      FieldList{Field("control", &K::control), Field("storage", &K::storage)};
};

namespace zuvi::relay {
namespace {

constexpr std::string_view kPortsFile = "ports.json";

// A live relay keeps its port (nothing shares it); one killed a moment ago lets go of it within
// most of a second for a few GB of memory.
constexpr int64_t kBusyPortRetryMs = 50;

// A listener on host:port, tried again while another socket listens there.
base::Result<std::unique_ptr<HttpServer>> StartWhenFree(const std::string& host, uint16_t port,
                                                        const ServerHandlers& handlers,
                                                        const TlsFiles* tls,
                                                        const BusyPortRetry& retry) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry.wait_ms);
  for (bool said = false;; said = true) {
    auto server = HttpServer::Start(host, port, handlers, tls);
    if (server || !server.error().Is(kErrAddressInUse) ||
        std::chrono::steady_clock::now() >= until) {
      return server;
    }
    if (!said) {
      std::fprintf(stderr, "zuvi-relay: %s (tried again for up to %lld s)\n",
                   server.error().message().c_str(), static_cast<long long>(retry.wait_ms / 1000));
    }
    if (retry.pause) {
      retry.pause();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPortRetryMs));
    }
  }
}

}  // namespace

KeptPorts ReadKeptPorts(const std::filesystem::path& dir) {
  const std::string path = (dir / kPortsFile).string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  auto text = base::ReadFile(path, 4096);
  auto ports = text ? base::json::Unmarshal<KeptPorts>(*text, base::json::kStrict)
                    : base::Result<KeptPorts>(base::Err(text.error()));
  if (!ports) {
    std::fprintf(stderr, "zuvi-relay: %s: %s (new ports are picked)\n", path.c_str(),
                 ports.error().message().c_str());
    return {};
  }
  return *ports;
}

base::Status KeepPorts(const std::filesystem::path& dir, const KeptPorts& ports) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(ports));
  return base::AtomicReplace((dir / kPortsFile).string(), text);
}

base::Result<std::unique_ptr<HttpServer>> ListenOnKeptPort(const std::string& host, uint16_t port,
                                                           int64_t kept,
                                                           const ServerHandlers& handlers,
                                                           const TlsFiles* tls,
                                                           const BusyPortRetry& retry) {
  if (port == 0 && kept > 0 && kept <= 65535) {
    auto again = StartWhenFree(host, static_cast<uint16_t>(kept), handlers, tls, retry);
    if (again) return again;
    std::fprintf(stderr,
                 "zuvi-relay: %s (another port is picked: clients reach this relay under a new "
                 "origin)\n",
                 again.error().message().c_str());
  }
  return StartWhenFree(host, port, handlers, tls, retry);
}

}  // namespace zuvi::relay
