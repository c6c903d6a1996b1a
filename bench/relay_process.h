// Starting a zuvi-relay for a benchmark: the process and the line it prints once it listens.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/process.h"

namespace zuvi::bench {

// Spawns the relay o names and reads its first line of output ("zuvi-relay listening control=...
// storage=... admin=... origin=..."). False, said on stderr, when it did not start or printed
// something else first.
inline bool StartRelayProcess(const platform::SpawnOptions& o,
                              std::unique_ptr<platform::Process>* child, std::string* line) {
  auto spawned = platform::Spawn(o);
  if (!spawned) {
    fmt::print(stderr, "the relay did not start: {}\n", spawned.error().message());
    return false;
  }
  *child = std::move(*spawned);
  line->clear();
  uint8_t c = 0;
  while ((*child)->stdout_pipe().Read(std::span(&c, 1)) && c != '\n') {
    *line += static_cast<char>(c);
  }
  if (line->find("listening") == std::string::npos) {
    fmt::print(stderr, "the relay did not start: {}\n", *line);
    return false;
  }
  return true;
}

}  // namespace zuvi::bench
