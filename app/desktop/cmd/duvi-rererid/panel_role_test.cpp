// The quick-panel role's start, as the program runs it in a profile of its own.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "app/desktop/cmd/duvi-rererid/desktop_test_util.h"

namespace zuvi::desktopcli {
namespace {

// A display that takes connections and never answers them: a program that opens it waits there.
// It listens where a client looks first for display :n (the abstract socket), at the first free n
// from a number of this process's own.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int n = 6000 + ::getpid() % 1000; n < 8000 && fd_ < 0; ++n) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, name.data(), name.size());
      const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 16) == 0) {
        fd_ = fd;
        display_ = ":" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
  }
  ~SilentDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;
  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string display_;
};

TEST_F(DesktopTest, TheQuickPanelRoleAnswersItsLauncherWhileItsDisplayOpens) {
  // The role owns its pipe before it opens the display: a launcher waiting for the role reaches
  // it, and its commands wait for the panel, while the display is still being opened.
  SilentDisplay silent;
  ASSERT_FALSE(silent.display().empty());
  display_ = silent.display();
  auto role = platform::Spawn(ProgramOptions({program_, "--role", "quick-panel"}));
  ASSERT_TRUE(role) << role.error().message();

  auto [wait, stop] = base::WithTimeout(ctx_, 30'000);
  Outcome probe = Exec({"--role", "quick-panel", "--command", "probe"});
  while (probe.code != 0 && wait.SleepFor(50)) {
    probe = Exec({"--role", "quick-panel", "--command", "probe"});
  }
  EXPECT_EQ(probe.code, 0) << probe.out;
  EXPECT_NE(probe.out.find("\"role\":\"quick-panel\""), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("\"pid\":" + std::to_string((*role)->pid())), std::string::npos)
      << probe.out;
  (void)(*role)->Kill();
  (void)(*role)->Wait();
}

}  // namespace
}  // namespace zuvi::desktopcli
