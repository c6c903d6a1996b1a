// Shared by the installer's sources: the layout of an installation, the inspection of what is in
// the bin directory, the search path scan and the PATH block. Not part of the public interface.
//
// Thread safety: plain functions over paths; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/cliinstall/cliinstall.h"
#include "base/error.h"

namespace zuvi::cliinstall::internal {

struct Entry {
  std::string name;
  std::string target;  // the link's target (directory entries)
  std::string body;    // the file's content (script entries)
  bool directory = false;
};

struct Layout {
  std::string bin;
  std::string profile;
  std::string app_dir;
  std::string tool;
  std::string service;
  std::vector<Entry> entries;
  std::string path_env;

  std::string In(std::string_view name) const { return bin + "/" + std::string(name); }
};

// The bin directory and profile from env; an error when HOME is unset or relative.
base::Result<Layout> Locate(const platform::EnvLookup& env);
// Resolves the executable and fills in the application directory, the tools and the entries.
base::Status ResolveBundle(Layout& layout, std::string_view executable);

// The same path after lexical cleaning.
bool SamePath(std::string_view a, std::string_view b);
// Both exist and are one directory.
bool SameDirectory(std::string_view a, std::string_view b);

struct Record {
  std::string cli;
  std::optional<std::map<std::string, std::string>> entries;
};

enum class EntryState { kAbsent, kRegistered, kConflict };

struct Inspection {
  bool has_record = false;
  Record record;
  std::vector<EntryState> states;
  std::optional<base::Error> conflict;  // the first "existing CLI command"
  bool AllRegistered() const;
};

// The record as the installer writes it.
base::Result<std::string> RecordText(const Record& record);

// Looks at the record and every entry. Errors other than conflicts end it and are returned.
base::Result<Inspection> Inspect(const Layout& layout);
// True when path is the entry in the installer's own form (link target or exact content).
base::Result<bool> Owned(const std::string& path, const Entry& entry);
// Another `zuvi` or `zarnpad` on the bin directory or the search path: a Problem.
base::Status ScanConflicts(const Layout& layout);

// Writes bytes under name in the bin directory without ever replacing an existing name: a
// temporary file linked under the final name. kErrExistingCommand (a Problem) when the name is
// taken.
base::Status WriteExclusive(const Layout& layout, std::string_view name, std::string_view bytes,
                            uint32_t mode);

// The bin directory on PATH, or the profile's block in place.
base::Result<bool> OnPath(const Layout& layout);
// Adds the PATH block to the profile unless the bin directory is on PATH already.
base::Status AddToPath(const Layout& layout);
// Removes the installer's PATH block and marker; nothing to do without a marker.
base::Status RemoveFromPath(const Layout& layout);
// The block the profile gets for bin.
std::string PathBlock(std::string_view bin);

}  // namespace zuvi::cliinstall::internal
