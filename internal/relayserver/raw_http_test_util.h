// Test support for the relay's listeners: raw TCP connections from chosen loopback addresses, the
// bytes they send and what comes back, and waits on the listener's own counts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "internal/relayserver/http_server.h"
#include "platform/tcp.h"

namespace zuvi::relay {

// A connection from source_address (a loopback address of the caller's choice; empty: any) to
// 127.0.0.1:port.
inline platform::TcpConn DialFrom(std::string_view source_address, uint16_t port) {
  return platform::DialTcp(base::Context::Background(), source_address, "127.0.0.1", port, 0)
      .value();
}

// A raw TCP connection to 127.0.0.1:port.
inline platform::TcpConn DialRaw(uint16_t port) { return DialFrom("", port); }

inline void WriteAll(platform::TcpConn& c, std::string_view data) {
  ASSERT_TRUE(c.Write(base::Context::Background(),
                      std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
}

// Everything the server writes until it closes the connection (or, under ctx, until ctx ends).
inline std::string ReadToEnd(platform::TcpConn& c,
                             const base::Context& ctx = base::Context::Background()) {
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    auto n = c.Read(ctx, buf);
    if (!n) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// Reads from c until the answers so far contain want; what came.
inline std::string ReadUntil(platform::TcpConn& c, std::string_view want) {
  std::string out;
  uint8_t buf[4096];
  while (out.find(want) == std::string::npos) {
    auto n = c.Read(base::Context::Background(), buf);
    if (!n) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

// Whether the server ends c within ms (what it wrote before is read and dropped).
inline bool EndsWithin(platform::TcpConn& c, int64_t ms) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), ms);
  (void)ReadToEnd(c, ctx);
  const bool ended = !ctx.Done();
  cancel();
  return ended;
}

// One request on a new connection that closes after it; the whole answer.
inline std::string AskOnce(uint16_t port, std::string_view request, std::string_view from = "") {
  platform::TcpConn c = DialFrom(from, port);
  WriteAll(c, request);
  return ReadToEnd(c);
}

// Waits until the server has n connections or fewer.
inline void WaitConnectionsAtMost(const HttpServer& server, size_t n) {
  while (server.ActiveConnections() > n) std::this_thread::yield();
}

// Waits until done() holds; false when it still does not after a minute.
inline bool Eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// A listener's handler that answers 200 with the length of the request's body.
inline httpd::Response AnswerBodyLength(const base::Context&, const httpd::Request& req) {
  httpd::Response r;
  r.status = 200;
  r.body = std::to_string(req.body.size());
  return r;
}

inline constexpr std::string_view kSmallRequest =
    "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";

}  // namespace zuvi::relay
