// Folder copies between two services, for the test and the benchmark that send a copied folder:
// a tree of files to copy, the copy made by xclip on an X display, and what the receiving
// service holds of it read back through its local API.
//
// Thread safety: plain functions; any thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/service/cmd/vazez/two_services_test_util.h"
#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "internal/directory/directory.h"
#include "internal/landirect/test_util.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

namespace zuvi::twoservices {

// A folder of files spread over nested subfolders, each file of deterministic bytes that do not
// compress; what it holds, by path beneath the folder.
inline base::Result<std::map<std::string, std::string>> MakeTree(const std::string& root, int files,
                                                                 size_t bytes) {
  std::map<std::string, std::string> made;
  for (int i = 0; i < files; ++i) {
    const std::string rel = "part-" + std::to_string(i % 7) + "/group-" + std::to_string(i % 3) +
                            "/file-" + std::to_string(i) + ".bin";
    std::string data = landirect::testutil::Content(bytes, static_cast<unsigned>(i + 1));
    ZUVI_RETURN_IF_ERROR(
        base::MkdirAll(std::filesystem::path(root + "/" + rel).parent_path().string(), 0700));
    ZUVI_RETURN_IF_ERROR(base::AtomicReplace(root + "/" + rel, data));
    made[rel] = std::move(data);
  }
  return made;
}

// xclip owning the clipboard of the display env names with the folder's file list, until it is
// killed.
inline base::Result<std::unique_ptr<platform::Process>> CopyFolder(
    const std::string& xclip, const std::vector<std::string>& env, const std::string& path) {
  const std::string list = path + ".list";
  ZUVI_RETURN_IF_ERROR(base::AtomicReplace(list, "file://" + path + "\r\n"));
  platform::SpawnOptions o;
  o.argv = {xclip, "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i", list};
  o.env = env;
  o.stderr_to_null = true;
  return platform::Spawn(o);
}

// A received folder item as its service holds it: its manifest, and the SHA-256 of every file
// the manifest names, by path, each read back from the item's file part.
struct ReceivedFolder {
  directory::Manifest manifest;
  std::map<std::string, std::string> digests;
};

// Reads the folder item back: fails when its first part is no manifest that matches its file
// parts, when a path is named twice, or when a file part's bytes are not what the manifest says.
inline base::Result<ReceivedFolder> ReadReceivedFolder(const base::Context& ctx, Side& side,
                                                       const api::HistoryItem& item) {
  if (item.parts.empty() || item.parts[0].mime != directory::kMimeType) {
    return base::Err("the item has no folder manifest first");
  }
  base::StringWriter json;
  ZUVI_RETURN_IF_ERROR(side.client().CopyHistoryContent(ctx, item.id, 0, json));
  std::vector<int64_t> sizes;
  for (size_t i = 1; i < item.parts.size(); ++i) sizes.push_back(item.parts[i].size);
  ReceivedFolder got;
  ZUVI_ASSIGN_OR_RETURN(got.manifest, directory::Decode(json.str(), sizes));
  for (const directory::Entry& e : got.manifest.entries) {
    if (e.directory) continue;
    if (got.digests.contains(e.path)) return base::Err(e.path + " is named twice");
    if (e.file < 0 || static_cast<size_t>(e.file) + 1 >= item.parts.size()) {
      return base::Err(e.path + " names no file part");
    }
    base::StringWriter w;
    ZUVI_RETURN_IF_ERROR(
        side.client().CopyHistoryContent(ctx, item.id, static_cast<int>(e.file) + 1, w));
    const std::string digest = Sha256Hex(w.str());
    if (digest != e.sha256) return base::Err(e.path + " differs from its manifest digest");
    got.digests[e.path] = digest;
  }
  return got;
}

}  // namespace zuvi::twoservices
