#include "platform/terminal_echo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/forked_child.h"

namespace zuvi::platform {
namespace {

// A pseudo-terminal whose other end a child takes as its controlling terminal and standard input.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    name_ = ::ptsname(master_);
    // The parent's own look at the terminal's settings; never its controlling terminal.
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  const std::string& name() const { return name_; }
  bool Echoes() const {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // Types on the terminal, as its user does.
  void Type(std::string_view keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// A process that ends at its prompt, with the echo off, gives its terminal back echoing.
TEST(TerminalEchoTest, AnEndAtThePromptTurnsTheEchoBackOn) {
  struct Case {
    const char* name;
    int sig;
    bool typed;  // Ctrl+C typed at the terminal, else the signal sent by another process
  } cases[] = {
      {"Ctrl+C", SIGINT, true},
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.Echoes());
    auto child = ForkedChild::Start([&](ChildLink& link) -> int {
      // Its own session, with the terminal as the controlling one and as standard input.
      if (::setsid() < 0) link.Exit(2);
      const int fd = ::open(pty.name().c_str(), O_RDWR);
      if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) link.Exit(3);
      std::function<void()> restore = HideStandardInputEcho();
      link.Report(restore != nullptr);
      char ch = 0;
      (void)::read(STDIN_FILENO, &ch, 1);  // the prompt, never answered
      link.Exit(4);
    });
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_TRUE((*child)->WaitReport().value_or(false));
    EXPECT_FALSE(pty.Echoes());
    if (c.typed) {
      pty.Type("\x03");
    } else {
      ASSERT_EQ(::kill((*child)->pid(), c.sig), 0);
    }
    EXPECT_EQ((*child)->Wait().value_or(0), -c.sig);  // the signal still ends it
    EXPECT_TRUE(pty.Echoes()) << "the terminal was left without its echo";
  }
}

}  // namespace
}  // namespace zuvi::platform
