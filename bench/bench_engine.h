// The engine a history benchmark seeds and measures: opened on its own directory in migration
// mode (no capture, sync or plugins), so that only the history's own work is timed; and the
// fresh directory it opens on.
//
// Thread safety: none needed (single-threaded benchmark mains).
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/context.h"
#include "engine/engine.h"

namespace zuvi::bench {

// An empty directory at path (whatever was there is removed).
inline std::filesystem::path FreshDir(const std::filesystem::path& path) {
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// The engine on dir; null after printing why it did not open.
inline std::unique_ptr<engine::Engine> OpenBenchEngine(const std::filesystem::path& dir) {
  engine::Options options;
  options.data_dir = dir.string();
  options.migration_mode = true;
  auto created = engine::Engine::New(base::Context::Background(), std::move(options));
  if (!created) {
    fmt::print(stderr, "new: {}\n", created.error().message());
    return nullptr;
  }
  return std::move(*created);
}

}  // namespace zuvi::bench
