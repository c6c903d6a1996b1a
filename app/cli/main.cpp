// zuvi: the command-line tool beside the desktop program (also installed as zarnpad).
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "platform/standard_streams.h"
#include "platform/terminal_echo.h"

int main(int argc, char** argv) {
  // Before anything is opened: a file must never land on a closed standard output.
  zuvi::platform::HoldMissingStandardDescriptors();
  std::string program = argc > 0 ? argv[0] : "zuvi";
  if (const size_t slash = program.rfind('/'); slash != std::string::npos) {
    program = program.substr(slash + 1);
  }
  if (program.empty()) program = "zuvi";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Standard output through a buffer that keeps the reason of a failed write.
  zuvi::platform::StandardOutput out_buf;
  std::ostream out(&out_buf);
  zuvi::cli::Io io;
  io.in = &std::cin;
  io.hide_input_echo = [] { return zuvi::platform::HideStandardInputEcho(); };
  io.out = &out;
  io.err = &std::cerr;
  io.err_is_terminal = zuvi::platform::StandardErrorIsTerminal();
  io.close_out = [&out_buf] { return out_buf.Close(); };
  return zuvi::cli::Main(program, args, io);
}
