// What a LAN-direct sender offers: the tree of files and folders of one content object, with a way
// to open each file again at serve time. Each content root gets a unique name (NFC, case-folded);
// the offer's root name is the single root's name, or "Files" once there is a second one.
//
// Thread safety: a catalogue is built on one thread, then only read; Open may be called from the
// transfer library's connection threads at once. The catalogue keeps its content object alive;
// the caller keeps it referenced in the content store for as long as the transfer runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "internal/landirect/landirect.h"

namespace zuvi::engine::peer {

inline constexpr std::string_view kLanMultiRootName = "Files";

struct LanCatalog {
  using Opener = std::function<base::Result<std::unique_ptr<ReadCloser>>(const base::Context&)>;

  std::vector<landirect::Entry> entries;  // file IDs 1, 2, ... in insertion order
  std::map<uint32_t, Opener> openers;
  std::set<std::string> used;  // root names taken, as comparison keys
  int64_t total = 0;
  int64_t files = 0;
  std::string root;
  bool is_dir = false;

  // The file's positional reader. Errors: the LAN "invalid payload" error for an unknown ID, the
  // LAN "source changed" error when the file no longer opens or cannot read at offsets.
  base::Result<std::unique_ptr<landirect::ReadAtCloser>> Open(const base::Context& ctx,
                                                              uint32_t id) const;
};

// The catalogue of c's folder manifest, or else of its file parts (folder references listed
// through their host folder source). Errors: the context's end; limit_exceeded "LAN Direct
// manifest is too large"; unsupported "LAN Direct directory source is unavailable", "LAN Direct
// requires a random-access file source"; invalid_argument "LAN Direct file source is missing";
// source_changed "LAN Direct source changed"; a manifest's or source's own error.
base::Result<LanCatalog> PlanLANFiles(const base::Context& ctx, std::shared_ptr<ContentObj> c);

}  // namespace zuvi::engine::peer
