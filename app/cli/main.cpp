// zuvi: the command-line tool beside the desktop program (also installed as zarnpad).
#include <iostream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "platform/terminal_echo.h"

int main(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "zuvi";
  if (const size_t slash = program.rfind('/'); slash != std::string::npos) {
    program = program.substr(slash + 1);
  }
  if (program.empty()) program = "zuvi";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  zuvi::cli::Io io;
  io.in = &std::cin;
  io.hide_input_echo = [] { return zuvi::platform::HideStandardInputEcho(); };
  io.out = &std::cout;
  io.err = &std::cerr;
  return zuvi::cli::Main(program, args, io);
}
