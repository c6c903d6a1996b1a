// Where a content object lies on this device's disk, for a host that opens it in the file manager.
//
// Thread safety: any thread; reads the object's tree paths under its tree lock.
#pragma once

#include <string>

#include "engine/content/content_store.h"

namespace zuvi::engine {

// The first absolute path of: the object's first materialised folder tree; then, part by part,
// a part's first tree root, its file on disk, or the reference of a persistent host source. The
// path comes back lexically cleaned; empty when no part lies on disk.
std::string ContentOpenPath(ContentObj& c);

}  // namespace zuvi::engine
