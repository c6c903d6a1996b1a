// TCP sockets and network interfaces for the LAN-direct transport: non-blocking connected sockets
// with a waiter that wakes on readiness, on a wake-up from another thread, on a deadline or when a
// context ends; listeners bound to one address; dials from a chosen local address.
//
// Addresses are texts ("192.168.1.5", "fd12::3"); address-and-port texts put IPv6 addresses in
// square brackets ("[fd12::3]:4000").
//
// Thread safety: a TcpConn's reads and writes belong to one thread at a time; Shutdown, Wake and
// Close of a listener may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::platform {

inline const base::ErrorKind kErrTcpClosed{"tcp: connection closed"};
inline const base::ErrorKind kErrTcpTimeout{"tcp: i/o timeout"};

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool point_to_point = false;
  bool has_hardware_address = false;
  std::vector<std::string> prefixes;  // "address/length", in the order the system reports them
};

// The host's interfaces with their addresses; an error when enumeration fails.
base::Result<std::vector<NetInterface>> ListInterfaces();

// Splits "a.b.c.d:port" or "[v6]:port"; nullopt when it does not parse.
std::optional<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view text);
std::string JoinHostPort(std::string_view address, uint16_t port);

// What a waiter waits for.
enum class Ready { kRead, kWrite, kBoth };

class TcpConn {
 public:
  TcpConn() = default;
  TcpConn(TcpConn&&) noexcept;
  TcpConn& operator=(TcpConn&&) noexcept;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;
  ~TcpConn();

  // The descriptor, non-blocking, for a TLS library to use directly.
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  const std::string& remote_address() const { return remote_address_; }
  uint16_t remote_port() const { return remote_port_; }

  // Waits until the socket is ready for what is asked, Wake is called, deadline_ms (Unix ms on
  // ctx's clock, 0 for none) passes (kErrTcpTimeout) or ctx ends (its error). Shutdown makes it
  // return at once with kErrTcpClosed.
  base::Status Wait(const base::Context& ctx, Ready what, int64_t deadline_ms);
  // Reads up to buf.size() bytes, waiting for them as Wait does: > 0 bytes, or kErrEOF once the
  // peer closed its end; Wait's errors while waiting, and other failures of the socket with the
  // system's reason.
  base::Result<size_t> Read(const base::Context& ctx, std::span<uint8_t> buf,
                            int64_t deadline_ms = 0);
  // Writes all of data, waiting for room as Wait does; a failure may leave part of it written.
  base::Status Write(const base::Context& ctx, std::span<const uint8_t> data,
                     int64_t deadline_ms = 0);
  // Makes one pending or the next Wait return.
  void Wake();
  // Ends both directions; every waiter returns kErrTcpClosed.
  void Shutdown();
  // Ends the sending direction only: the peer reads the end of the stream, reads go on here.
  void CloseWrite();
  bool shut_down() const { return shut_->load(); }

 private:
  friend class TcpListener;
  friend base::Result<TcpConn> DialTcp(const base::Context&, std::string_view, std::string_view,
                                       uint16_t, int64_t);
  TcpConn(int fd, int event_fd, std::string addr, uint16_t port);
  void Release();

  int fd_ = -1;
  int event_fd_ = -1;
  std::string remote_address_;
  uint16_t remote_port_ = 0;
  std::unique_ptr<std::atomic<bool>> shut_ = std::make_unique<std::atomic<bool>>(false);
};

class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&&) noexcept;
  TcpListener& operator=(TcpListener&&) noexcept;
  ~TcpListener();

  static base::Result<TcpListener> Listen(std::string_view address, uint16_t port);
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  // Waits for the next connection until ctx ends (its error) or Close (kErrTcpClosed).
  base::Result<TcpConn> Accept(const base::Context& ctx);
  void Close();

 private:
  int fd_ = -1;
  int event_fd_ = -1;
  std::string address_;
  uint16_t port_ = 0;
  std::unique_ptr<std::atomic<bool>> closed_ = std::make_unique<std::atomic<bool>>(false);
};

// Connects from local_address (port chosen by the system; empty for any) to address:port before
// deadline_ms (0: none) or the end of ctx.
base::Result<TcpConn> DialTcp(const base::Context& ctx, std::string_view local_address,
                              std::string_view address, uint16_t port, int64_t deadline_ms);

// A new socket of family, type and protocol (the values a library hands its open-socket callback)
// that child processes do not inherit: its descriptor, or -1 with errno set.
int OpenSocketNoInherit(int family, int type, int protocol);

// How a connected TCP socket owned elsewhere (a library's) was set up.
struct TcpSocketFacts {
  std::string remote_address;
  uint16_t remote_port = 0;
  uint16_t local_port = 0;
  bool keep_alive = false;    // SO_KEEPALIVE
  int keep_idle_seconds = 0;  // TCP_KEEPIDLE
  bool no_delay = false;      // TCP_NODELAY: segments leave without waiting for acknowledgements
};
// The facts of descriptor fd; nullopt when it is no connected TCP socket.
std::optional<TcpSocketFacts> InspectTcpSocket(int fd);

// Waits until buf.size() bytes have come on the connected TCP socket fd (owned elsewhere), or its
// peer ended or it was shut down, and copies them to buf without taking them from it: the bytes
// copied, fewer than buf.size() only when it ended (or a signal cut the wait short).
base::Result<size_t> PeekTcp(int fd, std::span<uint8_t> buf);

// How far the peer of the connected TCP socket fd (owned elsewhere) has taken what was written to
// it: a count that grows by each byte it acknowledges, and whether any it has not wait in the
// socket (sent, or not yet). A write to a slow peer takes bytes in as the peer acknowledges
// others, in steps of many seconds: this tells what the peer took meanwhile.
struct TcpSendProgress {
  uint64_t acked = 0;
  bool pending = false;
};
base::Result<TcpSendProgress> TcpSendProgressOf(int fd);

// Whether address lies in the prefix "base/length".
bool PrefixContains(std::string_view prefix, std::string_view address);
bool IsLoopbackAddress(std::string_view address);

}  // namespace zuvi::platform
