#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zuvi::platform {
namespace {

// Whether descriptor 1 was missing when the program started.
bool output_was_closed = false;

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

void HoldMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (IsOpen(fd)) continue;
    if (fd == STDOUT_FILENO) output_was_closed = true;
    // The lowest free descriptor is fd itself: the lower ones are open or were just taken.
    // Not close-on-exec: a program this one starts gets the same held descriptor.
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      (void)::dup2(held, fd);
      (void)::close(held);
    }
  }
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

StandardOutput::StandardOutput() {
  // At a terminal nothing is buffered, so each line shows as it is written and in order with
  // standard error.
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  setp(buf_.data(), buf_.data() + (terminal ? 0 : buf_.size()));
}

StandardOutput::~StandardOutput() { (void)Drain(); }

bool StandardOutput::WriteAll(const char* p, size_t n) {
  while (errno_ == 0 && n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      errno_ = w < 0 ? errno : EIO;
      break;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return errno_ == 0;
}

bool StandardOutput::Drain() {
  const bool ok = WriteAll(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(pbase(), epptr());
  return ok;
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  if (pptr() == epptr()) return WriteAll(&ch, 1) ? c : traits_type::eof();
  *pptr() = ch;
  pbump(1);
  return c;
}

std::streamsize StandardOutput::xsputn(const char* s, std::streamsize n) {
  // What does not fit in the buffer goes out at once.
  if (n > epptr() - pptr()) {
    if (!Drain() || !WriteAll(s, static_cast<size_t>(n))) return 0;
    return n;
  }
  std::memcpy(pptr(), s, static_cast<size_t>(n));
  pbump(static_cast<int>(n));
  return n;
}

int StandardOutput::sync() { return Drain() ? 0 : -1; }

base::Status StandardOutput::Close() {
  if (Drain()) {
    if (const int dup = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3); dup >= 0) {
      if (::close(dup) != 0 && errno != EINTR) errno_ = errno;
    }
  }
  if (errno_ == 0) return {};
  if (output_was_closed) return base::Err("standard output is closed");
  return base::Err("cannot write to standard output: " + std::string(std::strerror(errno_)));
}

}  // namespace zuvi::platform
