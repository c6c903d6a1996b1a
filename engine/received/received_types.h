// What a host hands the engine to keep received files itself: the records given to its storage
// hooks and the hooks' signatures (fields of Options).
//
// Thread safety: plain values. The engine calls a hook from the receive path's thread with no
// engine lock held; a hook may block and may read its input only during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "engine/content/content_types.h"
#include "internal/directory/directory.h"

namespace zuvi::engine {

// One received file. reader yields exactly size bytes, then the end; it lives for the hook's call.
struct ReceivedFile {
  std::string name;
  std::string mime;
  int64_t size = 0;
  base::Reader* reader = nullptr;
};

// A received folder snapshot. open_file(i) opens the file with index i of the manifest; the hook
// closes what it opened, during the call.
struct ReceivedDirectory {
  directory::Manifest manifest;
  std::function<base::Result<std::unique_ptr<ReadCloser>>(int64_t index)> open_file;
};

// Where the host put a folder snapshot: one source per file index, one name per manifest root.
struct StoredDirectory {
  std::vector<std::shared_ptr<PersistentFileSource>> files;
  std::vector<std::string> roots;
};

// Keeps one file; must read the whole reader.
using StoreReceivedFileHook = std::function<base::Result<std::shared_ptr<PersistentFileSource>>(
    const base::Context& ctx, const ReceivedFile& file)>;
// Keeps a whole folder snapshot.
using StoreReceivedDirectoryHook = std::function<base::Result<StoredDirectory>(
    const base::Context& ctx, const ReceivedDirectory& dir)>;

// The host's storage hooks; either may be empty.
struct ReceivedStorageHooks {
  StoreReceivedFileHook store_file;
  StoreReceivedDirectoryHook store_directory;
};

}  // namespace zuvi::engine
