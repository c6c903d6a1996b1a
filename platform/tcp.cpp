#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "base/fs.h"
#include "platform/sigpipe.h"

namespace zuvi::platform {

namespace {

struct SockAddr {
  sockaddr_storage ss{};
  socklen_t len = 0;
};

std::optional<SockAddr> MakeAddr(std::string_view address, uint16_t port) {
  SockAddr a;
  std::string text(address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.len = sizeof(sockaddr_in);
    return a;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    a.len = sizeof(sockaddr_in6);
    return a;
  }
  return std::nullopt;
}

std::pair<std::string, uint16_t> AddrText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf);
    return {buf, ntohs(v4->sin_port)};
  }
  if (sa->sa_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
    return {buf, ntohs(v6->sin6_port)};
  }
  return {"", 0};
}

int MaskBits(const sockaddr* mask) {
  if (mask == nullptr) return -1;
  const uint8_t* p = nullptr;
  size_t n = 0;
  if (mask->sa_family == AF_INET) {
    p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  } else {
    return -1;
  }
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += __builtin_popcount(p[i]);
  return bits;
}

// Waits on fd and an eventfd; the eventfd is written by Wake and by the end of ctx.
base::Status WaitOn(int fd, int event_fd, short events, const base::Context& ctx,
                    int64_t deadline_ms, const std::atomic<bool>& shut) {
  base::CallbackHandle h = ctx.OnDone([event_fd] {
    const uint64_t one = 1;
    (void)!::write(event_fd, &one, sizeof one);
  });
  while (true) {
    if (shut.load()) return base::Err(kErrTcpClosed);
    if (ctx.Done()) return base::Err(ctx.Err().error());
    int timeout = -1;
    if (deadline_ms > 0) {
      const int64_t left = deadline_ms - ctx.clock().Now();
      if (left <= 0) return base::Err(kErrTcpTimeout);
      timeout = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    pollfd fds[2] = {{fd, events, 0}, {event_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Err(base::SyscallError("poll", errno));
    // Shutdown sets the flag before it ends the socket, so a wake it caused always sees it.
    if (shut.load()) return base::Err(kErrTcpClosed);
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      (void)!::read(event_fd, &v, sizeof v);
      if (shut.load()) return base::Err(kErrTcpClosed);
      if (ctx.Done()) return base::Err(ctx.Err().error());
      return {};  // woken
    }
    if (fds[0].revents != 0) return {};
  }
}

}  // namespace

base::Result<std::vector<NetInterface>> ListInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return base::Err(base::SyscallError("getifaddrs", errno));
  std::vector<NetInterface> out;
  std::map<std::string, size_t> by_name;
  for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
    if (p->ifa_name == nullptr) continue;
    auto [it, fresh] = by_name.emplace(p->ifa_name, out.size());
    if (fresh) {
      NetInterface ni;
      ni.name = p->ifa_name;
      ni.up = (p->ifa_flags & IFF_UP) != 0;
      ni.loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
      ni.point_to_point = (p->ifa_flags & IFF_POINTOPOINT) != 0;
      out.push_back(std::move(ni));
    }
    NetInterface& ni = out[it->second];
    if (p->ifa_addr == nullptr) continue;
    if (p->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
      for (int i = 0; i < ll->sll_halen; ++i) {
        if (ll->sll_addr[i] != 0) ni.has_hardware_address = true;
      }
      continue;
    }
    const int bits = MaskBits(p->ifa_netmask);
    auto [addr, port] = AddrText(p->ifa_addr);
    if (addr.empty() || bits < 0) continue;
    ni.prefixes.push_back(addr + "/" + std::to_string(bits));
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view text) {
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
    if (host.find(':') == std::string::npos) return std::nullopt;
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) return std::nullopt;
  }
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 65535 || !MakeAddr(host, 0)) return std::nullopt;
  return std::make_pair(host, static_cast<uint16_t>(port));
}

std::string JoinHostPort(std::string_view address, uint16_t port) {
  if (address.find(':') != std::string_view::npos) {
    return "[" + std::string(address) + "]:" + std::to_string(port);
  }
  return std::string(address) + ":" + std::to_string(port);
}

int OpenSocketNoInherit(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

std::optional<TcpSocketFacts> InspectTcpSocket(int fd) {
  int type = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
    return std::nullopt;
  }
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)) {
    return std::nullopt;
  }
  TcpSocketFacts facts;
  std::tie(facts.remote_address, facts.remote_port) = AddrText(reinterpret_cast<sockaddr*>(&peer));
  sockaddr_storage local{};
  len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  facts.local_port = AddrText(reinterpret_cast<sockaddr*>(&local)).second;
  int on = 0;
  size = sizeof on;
  if (::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size) != 0) return std::nullopt;
  facts.keep_alive = on != 0;
  size = sizeof facts.keep_idle_seconds;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &facts.keep_idle_seconds, &size) != 0) {
    return std::nullopt;
  }
  size = sizeof on;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0) return std::nullopt;
  facts.no_delay = on != 0;
  return facts;
}

base::Result<size_t> PeekTcp(int fd, std::span<uint8_t> buf) {
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_WAITALL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return base::Err(base::SyscallError("recv", errno));
    // A descriptor that does not block: wait for bytes, and look again.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR)
      return base::Err(base::SyscallError("poll", errno));
  }
}

bool PrefixContains(std::string_view prefix, std::string_view address) {
  size_t slash = prefix.find('/');
  if (slash == std::string_view::npos) return false;
  auto base = MakeAddr(prefix.substr(0, slash), 0);
  auto addr = MakeAddr(address, 0);
  if (!base || !addr || base->ss.ss_family != addr->ss.ss_family) return false;
  int bits = 0;
  for (char c : prefix.substr(slash + 1)) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  const uint8_t* a;
  const uint8_t* b;
  int max;
  if (addr->ss.ss_family == AF_INET) {
    a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(&addr->ss)->sin_addr);
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(&base->ss)->sin_addr);
    max = 32;
  } else {
    a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(&addr->ss)->sin6_addr);
    b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(&base->ss)->sin6_addr);
    max = 128;
  }
  if (bits > max) return false;
  for (int i = 0; i < bits; ++i) {
    const uint8_t m = static_cast<uint8_t>(0x80 >> (i % 8));
    if ((a[i / 8] & m) != (b[i / 8] & m)) return false;
  }
  return true;
}

bool IsLoopbackAddress(std::string_view address) {
  return PrefixContains("127.0.0.0/8", address) || PrefixContains("::1/128", address);
}

// ---- TcpConn ----

TcpConn::TcpConn(int fd, int event_fd, std::string addr, uint16_t port)
    : fd_(fd), event_fd_(event_fd), remote_address_(std::move(addr)), remote_port_(port) {
  IgnoreSigpipe();  // TLS writes go through plain write(2)
}

TcpConn::TcpConn(TcpConn&& o) noexcept
    : fd_(o.fd_),
      event_fd_(o.event_fd_),
      remote_address_(std::move(o.remote_address_)),
      remote_port_(o.remote_port_),
      shut_(std::move(o.shut_)) {
  o.fd_ = o.event_fd_ = -1;
  o.shut_ = std::make_unique<std::atomic<bool>>(false);
}

TcpConn& TcpConn::operator=(TcpConn&& o) noexcept {
  if (this != &o) {
    Release();
    fd_ = o.fd_;
    event_fd_ = o.event_fd_;
    remote_address_ = std::move(o.remote_address_);
    remote_port_ = o.remote_port_;
    shut_ = std::move(o.shut_);
    o.fd_ = o.event_fd_ = -1;
    o.shut_ = std::make_unique<std::atomic<bool>>(false);
  }
  return *this;
}

TcpConn::~TcpConn() { Release(); }

void TcpConn::Release() {
  if (fd_ >= 0) ::close(fd_);
  if (event_fd_ >= 0) ::close(event_fd_);
  fd_ = event_fd_ = -1;
}

base::Status TcpConn::Wait(const base::Context& ctx, Ready what, int64_t deadline_ms) {
  if (fd_ < 0) return base::Err(kErrTcpClosed);
  const short events = what == Ready::kRead    ? POLLIN
                       : what == Ready::kWrite ? POLLOUT
                                               : static_cast<short>(POLLIN | POLLOUT);
  return WaitOn(fd_, event_fd_, events, ctx, deadline_ms, *shut_);
}

base::Result<size_t> TcpConn::Read(const base::Context& ctx, std::span<uint8_t> buf,
                                   int64_t deadline_ms) {
  if (buf.empty()) return size_t{0};
  while (true) {
    if (fd_ < 0 || shut_->load()) return base::Err(kErrTcpClosed);
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return base::Err(base::kErrEOF);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return base::Err(base::SyscallError("read", errno));
    ZUVI_RETURN_IF_ERROR(Wait(ctx, Ready::kRead, deadline_ms));
  }
}

base::Status TcpConn::Write(const base::Context& ctx, std::span<const uint8_t> data,
                            int64_t deadline_ms) {
  while (!data.empty()) {
    if (fd_ < 0 || shut_->load()) return base::Err(kErrTcpClosed);
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      data = data.subspan(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return base::Err(base::SyscallError("write", errno));
    }
    ZUVI_RETURN_IF_ERROR(Wait(ctx, Ready::kWrite, deadline_ms));
  }
  return {};
}

void TcpConn::Wake() {
  if (event_fd_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(event_fd_, &one, sizeof one);
}

void TcpConn::Shutdown() {
  if (fd_ < 0) return;
  shut_->store(true);
  ::shutdown(fd_, SHUT_RDWR);
  Wake();
}

void TcpConn::CloseWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// ---- TcpListener ----

TcpListener::TcpListener(TcpListener&& o) noexcept
    : fd_(o.fd_),
      event_fd_(o.event_fd_),
      address_(std::move(o.address_)),
      port_(o.port_),
      closed_(std::move(o.closed_)) {
  o.fd_ = o.event_fd_ = -1;
  o.closed_ = std::make_unique<std::atomic<bool>>(true);
}

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
  if (this != &o) {
    this->~TcpListener();
    new (this) TcpListener(std::move(o));
  }
  return *this;
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
  if (event_fd_ >= 0) ::close(event_fd_);
  fd_ = event_fd_ = -1;
}

base::Result<TcpListener> TcpListener::Listen(std::string_view address, uint16_t port) {
  auto sa = MakeAddr(address, port);
  if (!sa) return base::Err("tcp: bad address " + std::string(address));
  const int fd = ::socket(sa->ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Err(base::SyscallError("socket", errno));
  // A listener started again on its old port must not wait for the old connections to time out.
  const int reuse = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa->ss), sa->len) != 0 || ::listen(fd, 64) != 0) {
    const int e = errno;
    ::close(fd);
    return base::Err(base::SyscallError("listen", e));
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  TcpListener l;
  l.fd_ = fd;
  l.event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  l.address_ = std::string(address);
  l.port_ = AddrText(reinterpret_cast<sockaddr*>(&bound)).second;
  l.closed_->store(false);
  return l;
}

base::Result<TcpConn> TcpListener::Accept(const base::Context& ctx) {
  while (true) {
    if (fd_ < 0 || closed_->load()) return base::Err(kErrTcpClosed);
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int c =
        ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c >= 0) {
      const int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto [addr, port] = AddrText(reinterpret_cast<sockaddr*>(&peer));
      return TcpConn(c, ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), addr, port);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      return base::Err(base::SyscallError("accept", errno));
    }
    ZUVI_RETURN_IF_ERROR(WaitOn(fd_, event_fd_, POLLIN, ctx, 0, *closed_));
  }
}

void TcpListener::Close() {
  if (fd_ < 0) return;
  closed_->store(true);
  const uint64_t one = 1;
  (void)!::write(event_fd_, &one, sizeof one);
  ::shutdown(fd_, SHUT_RDWR);
}

base::Result<TcpConn> DialTcp(const base::Context& ctx, std::string_view local_address,
                              std::string_view address, uint16_t port, int64_t deadline_ms) {
  auto sa = MakeAddr(address, port);
  if (!sa) return base::Err("tcp: bad address " + std::string(address));
  const int fd = ::socket(sa->ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Err(base::SyscallError("socket", errno));
  TcpConn conn(fd, ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), std::string(address), port);
  if (!local_address.empty()) {
    auto local = MakeAddr(local_address, 0);
    if (!local || ::bind(fd, reinterpret_cast<sockaddr*>(&local->ss), local->len) != 0) {
      return base::Err(base::SyscallError("bind", errno));
    }
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa->ss), sa->len) != 0) {
    if (errno != EINPROGRESS) return base::Err(base::SyscallError("connect", errno));
    while (true) {
      ZUVI_RETURN_IF_ERROR(conn.Wait(ctx, Ready::kWrite, deadline_ms));
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 0) == 1) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return base::Err(base::SyscallError("connect", err));
  }
  return conn;
}

}  // namespace zuvi::platform
