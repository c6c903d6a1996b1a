// HTTP/2 over one pinned TLS connection, server and client, on the nghttp2 protocol library.
//
// The server side runs the connection on the caller's thread and each request's handler on a
// thread of its own (at most 8 streams at once); the client side runs a reader thread that lives
// with the H2Client and serves many requests at once.
//
// Thread safety: H2Client's methods may be called from any thread; a Response body belongs to
// the thread that reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/landirect/http.h"
#include "internal/landirect/tls.h"

namespace zuvi::landirect {

// The 24 bytes an HTTP/2 client sends before its first frame.
inline constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// What the serving loop saw when its output backed up, on its context's clock: since when no
// byte could be written and when the peer last sent something.
struct WriteStall {
  int64_t stalled_since = 0;
  int64_t last_received = 0;
};

// Serves handler on conn until the peer closes it, it idles out or fails, or ctx ends. When
// preface_read, the 24-byte client preface was already taken off the connection. write_blocked
// (for tests) is called on the serving thread whenever output is left that the connection could
// not take, before it waits.
void ServeH2(const base::Context& ctx, TlsConn& conn, Handler& handler, bool preface_read,
             std::function<void(const WriteStall&)> write_blocked = nullptr);

class H2Session;

class H2Client {
 public:
  ~H2Client();
  // Sends the preface and settings before deadline_ms, then starts the reader thread.
  static base::Result<std::unique_ptr<H2Client>> Start(const base::Context& ctx,
                                                       std::unique_ptr<TlsConn> conn,
                                                       int64_t deadline_ms);
  // Whether a new request could be sent now.
  bool HasRoom() const;
  // Sends req once; a failure of the connection is an error (never retried).
  base::Result<Response> Do(Request req);
  // A PING answered before ctx ends.
  base::Status Ping(const base::Context& ctx);
  // Closes the connection and waits for its reader; pending requests fail.
  void Close();
  // Ends the connection without waiting (safe from a context's done callback).
  void Abort();

 private:
  H2Client() = default;
  std::shared_ptr<H2Session> session_;
};

}  // namespace zuvi::landirect
