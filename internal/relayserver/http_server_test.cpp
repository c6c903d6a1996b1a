// The HTTP server's connections as the operating system sees them.
#include "internal/relayserver/http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/tcp.h"

namespace zuvi::relay {
namespace {

// The port a socket is bound to (local) or connected to (peer); 0 when it has none.
uint16_t PortOf(int fd, bool peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0 || addr.sin_family != AF_INET) return 0;
  return ntohs(addr.sin_port);
}

// The descriptor of this process that holds the server's end of the connection from
// client_port to server_port; nullopt when none does.
std::optional<int> ServerEnd(uint16_t server_port, uint16_t client_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (PortOf(fd, false) == server_port && PortOf(fd, true) == client_port) return fd;
  }
  return std::nullopt;
}

// Every answer leaves at once: with Nagle's wait, the last short segment of an answer sat until
// the client acknowledged what was sent before it, which a client delays (tens of milliseconds per
// answer, so a download of 1 MiB pieces ran at a few dozen MB/s).
TEST(HttpServerSocketTest, AcceptedConnectionsSendWithoutNaglesWait) {
  ServerHandlers handlers;
  handlers.http = [](const base::Context&, const httpd::Request&) { return httpd::Response{}; };
  auto server = HttpServer::Start("127.0.0.1", 0, handlers).value();
  platform::TcpConn client =
      platform::DialTcp(base::Context::Background(), "", "127.0.0.1", server->port(), 0).value();
  // Counted once the server has taken it, with its options set.
  while (server->ActiveConnections() < 1) std::this_thread::yield();
  const std::optional<int> fd = ServerEnd(server->port(), PortOf(client.fd(), false));
  ASSERT_TRUE(fd);
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_NE(nodelay, 0);
  server->Stop();
}

}  // namespace
}  // namespace zuvi::relay
