// The HTTP server's connections as the operating system sees them.
#include "internal/relayserver/http_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/tcp.h"

namespace zuvi::relay {
namespace {

// How this process's end of the TCP connection from client_port to server_port was set up;
// nullopt when it holds no such end.
std::optional<platform::TcpSocketFacts> ServerEnd(uint16_t server_port, uint16_t client_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    auto facts = platform::InspectTcpSocket(fd);
    if (facts && facts->local_port == server_port && facts->remote_port == client_port) {
      return facts;
    }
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
  const auto client_end = platform::InspectTcpSocket(client.fd());
  ASSERT_TRUE(client_end);
  const auto server_end = ServerEnd(server->port(), client_end->local_port);
  ASSERT_TRUE(server_end);
  EXPECT_TRUE(server_end->no_delay);
  server->Stop();
}

}  // namespace
}  // namespace zuvi::relay
