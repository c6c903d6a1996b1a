// Listing the live host folder behind a stored history item that holds a directory reference.
//
// Thread safety: any thread; FolderListings has no lock of its own. The host's ListFolder runs
// inside the history gate with no engine lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "engine/content/content_store.h"
#include "engine/history/history_content.h"
#include "engine/history/history_gate.h"

namespace zuvi::engine {

// One row of a folder listing.
struct FolderEntry {
  std::string name;
  bool directory = false;
  int64_t size = 0;
  bool operator==(const FolderEntry&) const = default;
};

// A page of a folder listing.
struct FolderListing {
  std::vector<FolderEntry> entries;
  bool truncated = false;
  bool operator==(const FolderListing&) const = default;
};

// Implemented by a host folder source whose folder can be listed; the engine forwards limit and
// the host's results unchanged (their order and what limit bounds are the host's).
class FolderLister {
 public:
  virtual ~FolderLister() = default;
  virtual base::Result<FolderListing> ListFolder(const base::Context& ctx, int64_t limit) = 0;
};

// The live folders behind stored history items.
class FolderListings {
 public:
  // Every reference must outlive the calls.
  FolderListings(ContentStore& content, HistoryContentLoader& loader, HistoryGate& gate)
      : content_(content), loader_(loader), gate_(gate) {}

  // The history gate (refusing while starting or stopping), the item's content rebuilt, then the
  // directory-reference part's lister. An item of several folders lists each in part order: the
  // folder as a directory entry named by its part's name, then its entries with that name and "/"
  // before theirs, limit bounding them all. Errors: the gate's, the rebuild's, source_changed
  // "the folder is unavailable" (a source cannot list), invalid_argument "the record is not a
  // folder reference", and a lister's own.
  base::Result<FolderListing> List(const base::Context& ctx, std::string_view history_id,
                                   int64_t limit);

 private:
  ContentStore& content_;
  HistoryContentLoader& loader_;
  HistoryGate& gate_;
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::FolderEntry> {
  using R = zuvi::engine::FolderEntry;
  static constexpr auto kList = FieldList{
      Field("name", &R::name), Field("directory", &R::directory), Field("size", &R::size)};
};

template <>
struct zuvi::base::json::Fields<zuvi::engine::FolderListing> {
  using R = zuvi::engine::FolderListing;
  static constexpr auto kList =
      FieldList{Field("entries", &R::entries), Field("truncated", &R::truncated)};
};
