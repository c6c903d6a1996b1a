#include "platform/process_standby.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/fs.h"
#include "platform/paths.h"
#include "platform/process_child.h"
#include "platform/sigpipe.h"

namespace zuvi::platform {

namespace {

// The report of a standby that has taken its set-up and runs the entry.
constexpr int kStageRunning = 3;
// Standard input, output and error.
constexpr int kPassedFds = 3;

base::Error Errno(std::string_view what) {
  return base::Error(fmt::format("platform: standby: {}: {}", what, std::strerror(errno)));
}

// fd moved above the standard descriptors (which a process started without them would hand out
// first), close-on-exec; -1 when it cannot be.
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// The order a standby receives: a fixed header with the standard descriptors attached, then the
// body of length-prefixed fields.
struct Header {
  uint32_t body_bytes;
};

void PutString(std::string& out, std::string_view s) {
  const auto n = static_cast<uint32_t>(s.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out.append(s);
}

void PutStrings(std::string& out, const std::vector<std::string>& list) {
  const auto n = static_cast<uint32_t>(list.size());
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  for (const std::string& s : list) PutString(out, s);
}

struct Order {
  bool death_signal = false;
  bool own_stderr = false;  // false: the standby keeps the standard error it has
  std::string dir;
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

std::string EncodeOrder(const Order& o) {
  std::string out;
  out.push_back(o.death_signal ? 1 : 0);
  out.push_back(o.own_stderr ? 1 : 0);
  PutString(out, o.dir);
  PutStrings(out, o.argv);
  PutStrings(out, o.env);
  return out;
}

class Cursor {
 public:
  explicit Cursor(std::string_view in) : in_(in) {}
  bool Byte(bool& b) {
    if (in_.empty()) return false;
    b = in_[0] != 0;
    in_.remove_prefix(1);
    return true;
  }
  bool Count(uint32_t& n) {
    if (in_.size() < sizeof n) return false;
    std::memcpy(&n, in_.data(), sizeof n);
    in_.remove_prefix(sizeof n);
    return true;
  }
  bool String(std::string& s) {
    uint32_t n = 0;
    if (!Count(n) || in_.size() < n) return false;
    s.assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  bool Strings(std::vector<std::string>& list) {
    uint32_t n = 0;
    if (!Count(n)) return false;
    list.resize(n);
    for (std::string& s : list) {
      if (!String(s)) return false;
    }
    return true;
  }

 private:
  std::string_view in_;
};

bool DecodeOrder(std::string_view body, Order& o) {
  Cursor c(body);
  return c.Byte(o.death_signal) && c.Byte(o.own_stderr) && c.String(o.dir) && c.Strings(o.argv) &&
         c.Strings(o.env) && !o.argv.empty();
}

bool SendAll(int fd, const char* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

// The header and its descriptors; false when the parent went away without an order.
bool ReceiveHeader(int control, Header& h, int (&fds)[kPassedFds], int& received) {
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kPassedFds)];
  iovec iov{&h, sizeof h};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = space;
  msg.msg_controllen = sizeof space;
  ssize_t n;
  do {
    n = ::recvmsg(control, &msg, MSG_WAITALL);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    received = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    if (received > kPassedFds) received = kPassedFds;
    std::memcpy(fds, CMSG_DATA(c), sizeof(int) * static_cast<size_t>(received));
  }
  return n == static_cast<ssize_t>(sizeof h);
}

// The standby's side: waits for its order, takes the set-up and runs the entry; never returns
// into the caller of Fork. An exception that leaves the entry ends the process as it would
// leave main.
[[noreturn]] void Serve(int control, pid_t parent, const Standby::Entry& entry) noexcept {
  const long max_fd = ::sysconf(_SC_OPEN_MAX);
  internal::ChildSetup setup{
      .max_fd = max_fd > 0 ? max_fd : 1024, .parent = parent, .same_program = true};
  setup.report_fd = control;
  // It holds nothing of the caller's while it waits.
  internal::DropDescriptors(setup, control);
  Header header{};
  int fds[kPassedFds] = {-1, -1, -1};
  int received = 0;
  Order order;
  std::string body;
  bool ordered = ReceiveHeader(control, header, fds, received) && received >= 2;
  if (ordered) {
    body.resize(header.body_bytes);
    ordered = internal::ReadFully(control, body.data(), body.size()) == body.size() &&
              DecodeOrder(body, order) && (!order.own_stderr || received == kPassedFds);
  }
  // Dismissed (or a broken order, which its parent reports as a failed start).
  if (!ordered) ::_exit(0);
  for (int& fd : fds) fd = AboveStandard(fd);
  setup.in = fds[0];
  setup.out = fds[1];
  setup.err = order.own_stderr ? fds[2] : -1;
  setup.dir = order.dir.empty() ? nullptr : order.dir.c_str();
  setup.death_signal = order.death_signal;
  internal::PrepareChild(setup);
  ::clearenv();
  for (const std::string& e : order.env) {
    // The environment keeps its strings for the life of the process.
    if (char* kept = ::strdup(e.c_str()); kept == nullptr || ::putenv(kept) != 0) {
      internal::ChildFail(setup, internal::kStageSetup);
    }
  }
  const int running[2] = {kStageRunning, 0};
  if (!SendAll(control, reinterpret_cast<const char*>(running), sizeof running)) ::_exit(127);
  ::close(control);
  std::exit(entry(order.argv));
}

}  // namespace

base::Result<int> ThreadCount() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return base::Err(Errno("/proc/self/task"));
  int n = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}

base::Result<std::unique_ptr<Standby>> Standby::Fork(Entry entry) {
  ZUVI_ASSIGN_OR_RETURN(int threads, ThreadCount());
  if (threads != 1) {
    return base::Err(kErrStandbyRefused,
                     fmt::format("platform: standby: {} threads are running", threads));
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return base::Err(Errno("socketpair"));
  }
  sv[0] = AboveStandard(sv[0]);
  sv[1] = AboveStandard(sv[1]);
  if (sv[0] < 0 || sv[1] < 0) {
    const base::Error failed = Errno("socketpair");
    for (int fd : sv) {
      if (fd >= 0) ::close(fd);
    }
    return base::Err(failed);
  }
  const pid_t parent = ::getpid();
  // Nothing buffered is written a second time by the copy.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const base::Error failed = Errno("fork");
    ::close(sv[0]);
    ::close(sv[1]);
    return base::Err(failed);
  }
  if (pid == 0) {
    ::close(sv[0]);
    Serve(sv[1], parent, entry);
  }
  ::close(sv[1]);
  return std::unique_ptr<Standby>(new Standby(pid, sv[0]));
}

Standby::~Standby() { Dismiss(); }

void Standby::Dismiss() {
  if (control_ < 0) return;
  ::close(control_);
  control_ = -1;
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

base::Result<std::unique_ptr<Process>> Standby::Start(const SpawnOptions& options) {
  if (control_ < 0) return base::Err(kErrStandbyRefused, "platform: standby: used up");
  if (options.argv.empty()) return base::Err("platform: standby: empty argv");
  ZUVI_ASSIGN_OR_RETURN(std::string self, ExecutablePath());
  base::Result<std::string> program = base::Canonical(options.argv[0]);
  if (!program || *program != self) {
    return base::Err(kErrStandbyRefused,
                     "platform: standby: " + options.argv[0] + " is not this executable");
  }
  IgnoreSigpipe();
  ZUVI_ASSIGN_OR_RETURN(internal::ChildStdio stdio, internal::ChildStdio::Open(options));
  const Order order{.death_signal = !options.outlive_parent,
                    .own_stderr = stdio.child_err() >= 0,
                    .dir = options.dir,
                    .argv = options.argv,
                    .env = options.env};
  const std::string body = EncodeOrder(order);
  Header header{static_cast<uint32_t>(body.size())};
  const int fds[kPassedFds] = {stdio.child_in(), stdio.child_out(), stdio.child_err()};
  const int passed = order.own_stderr ? kPassedFds : kPassedFds - 1;
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kPassedFds)]{};
  iovec iov{&header, sizeof header};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = space;
  msg.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<size_t>(passed));
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<size_t>(passed));
  std::memcpy(CMSG_DATA(c), fds, sizeof(int) * static_cast<size_t>(passed));
  ssize_t n;
  do {
    n = ::sendmsg(control_, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  const bool sent =
      n == static_cast<ssize_t>(sizeof header) && SendAll(control_, body.data(), body.size());
  const base::Error send_failed = Errno("send");
  stdio.CloseChildEnds();
  int report[2] = {0, 0};
  const size_t got = sent ? internal::ReadFully(control_, report, sizeof report) : 0;
  if (got == sizeof report && report[0] == kStageRunning) {
    ::close(control_);
    control_ = -1;
    return Process::Adopt(pid_, options.outlive_parent, stdio);
  }
  stdio.CloseAll();
  Dismiss();
  if (!sent) return base::Err(send_failed);
  if (got == sizeof report) return base::Err(internal::ChildFailure(report, options));
  return base::Err("platform: standby: ended before it started");
}

}  // namespace zuvi::platform
