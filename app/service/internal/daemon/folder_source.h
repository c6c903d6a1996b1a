// Files and folders on this device's disk as the engine's host sources. Each source names its
// entry by a parent folder and a path beneath it, and every open goes through the parent's own
// handle, beneath it and never through a link; a folder's tree leaves out links and anything but
// files and folders. A source's persistent reference is ref_prefix followed by its path beneath
// the parent.
//
//   // The folder /home/u/project, referred to by its absolute path:
//   auto src = RootedFolderSource("/home/u", "project", "/home/u/");
//
// Thread safety: the sources may be used from any thread, and opened several times at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace zuvi::daemon {

// A folder source that can also list its tree for the history's folder view: the folder's entries
// depth first in name order, each named by its path beneath the folder.
class ListableFolderSource : public engine::DirectorySource, public engine::FolderLister {};

// The regular file at rel beneath dir.
std::shared_ptr<engine::PersistentFileSource> RootedFileSource(std::string dir, std::string rel,
                                                               std::string ref_prefix);

// The folder name directly inside dir.
std::shared_ptr<ListableFolderSource> RootedFolderSource(std::string dir, std::string name,
                                                         std::string ref_prefix);

// The source of a folder the user copied, referred to by its absolute path: path is resolved
// (links followed) first. Fails when path is not a folder.
base::Result<std::shared_ptr<ListableFolderSource>> CopiedFolderSource(std::string_view path);

// Where the file or folder a reference of CopiedFolderSource's names lies (the folder, or a file
// in it): the reference itself when it is a resolved absolute path, else none.
std::optional<std::string> CopiedPathOfRef(std::string_view ref);

// The source behind a reference CopiedFolderSource made; nullptr when ref is not an absolute path
// of a folder.
std::shared_ptr<engine::FileSource> ResolveCopiedFolder(std::string_view ref);

}  // namespace zuvi::daemon
