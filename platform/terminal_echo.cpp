#include "platform/terminal_echo.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>

namespace zuvi::platform {
namespace {

// The signals that end a process at its terminal (Ctrl+C, Ctrl+\, a closed terminal, a kill):
// each puts the echo back before the process goes.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// What the handlers read: set while the echo is off, by the one caller at a time.
termios g_before{};
struct sigaction g_previous[std::size(kEndingSignals)]{};
volatile sig_atomic_t g_hidden = 0;

// Puts the terminal's settings back (tcsetattr is async-signal-safe), then lets the signal do
// what it did before: once this handler returns, the signal raised again reaches the previous
// disposition.
void RestoreAndResend(int sig) {
  if (g_hidden != 0) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &g_before);
  g_hidden = 0;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == sig) (void)::sigaction(sig, &g_previous[i], nullptr);
  }
  (void)::raise(sig);
}

void InstallHandlers() {
  struct sigaction restore {};
  restore.sa_handler = &RestoreAndResend;
  ::sigemptyset(&restore.sa_mask);
  for (int sig : kEndingSignals) (void)::sigaddset(&restore.sa_mask, sig);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    (void)::sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
    // An ignored signal ends nothing (a run under nohup, for one): it stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    (void)::sigaction(kEndingSignals[i], &restore, nullptr);
  }
}

void RemoveHandlers() {
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    (void)::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  }
}

}  // namespace

std::function<void()> HideStandardInputEcho() {
  termios before{};
  if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &before) != 0) return {};
  termios quiet = before;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the line end still shows, so the next output starts a new line
  g_before = before;
  g_hidden = 1;
  InstallHandlers();
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
    g_hidden = 0;
    RemoveHandlers();
    return {};
  }
  return [before] {
    (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    g_hidden = 0;
    RemoveHandlers();
  };
}

}  // namespace zuvi::platform
