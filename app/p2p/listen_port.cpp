#include "app/p2p/listen_port.h"

#include <charconv>
#include <optional>
#include <vector>

#include "base/fs.h"

namespace zuvi::p2p {
namespace {

constexpr const char* kPortFile = "listen-port";

std::optional<uint16_t> KeptPort(const std::string& dir) {
  if (dir.empty()) return std::nullopt;
  base::Result<std::string> text = base::ReadFile(dir + "/" + kPortFile, 16);
  if (!text) return std::nullopt;
  unsigned value = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || at != end || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

base::Result<platform::TcpListener> ListenForPeers(const TransportOptions& opts,
                                                   const std::string& dir) {
  if (opts.listen_set) return platform::TcpListener::Listen(opts.listen_host, opts.listen_port);
  std::vector<uint16_t> ports = {opts.listen_port};
  if (std::optional<uint16_t> kept = KeptPort(dir); kept && *kept != opts.listen_port) {
    ports.push_back(*kept);
  }
  ports.push_back(0);
  base::Result<platform::TcpListener> l = base::Err("no port to listen on");
  for (uint16_t port : ports) {
    l = platform::TcpListener::Listen(opts.listen_host, port);
    if (l) break;
  }
  if (l && l->port() != opts.listen_port && !dir.empty()) {
    // Losing the note only costs a reconnection through discovery after the next restart.
    (void)base::AtomicReplace(dir + "/" + kPortFile, std::to_string(l->port()));
  }
  return l;
}

}  // namespace zuvi::p2p
