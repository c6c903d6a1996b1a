// Handing links, documents and folders to the desktop session: xdg-open for a link or a document
// (its one argument, never through a shell), the file manager's org.freedesktop.FileManager1
// ShowItems on the session bus for an item to show selected, with xdg-open of the item's folder
// where no file manager owns that name; any other program started the same way.
//
// All return as soon as the launcher has started; a thread of their own reaps it, leaving what it
// started running. Neither checks what it is given: callers decide what may be opened.
//
// Thread safety: may be called from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::platform {

struct DesktopSession {
  std::string search_path;  // where xdg-open is looked up; empty: this process's PATH
  std::string bus_address;  // the session bus; empty: this session's (SessionBusAddress)
};

// Starts xdg-open with target (a URL or a path).
base::Status OpenWithDefaultApp(std::string_view target, const DesktopSession& session = {});

// Shows the item at path (absolute) selected in the file manager.
base::Status RevealInFileManager(std::string_view path, const DesktopSession& session = {});

// Starts argv[0], looked up on the search path (absolute entries only), with the rest of argv as
// its arguments (never through a shell); returns once it has started and leaves it running.
base::Status StartProgram(std::vector<std::string> argv, const DesktopSession& session = {});

// The first of names that is an executable on the search path; empty when none is.
std::string FindFirstProgram(std::span<const std::string_view> names,
                             const DesktopSession& session = {});

// "file://" and the absolute path with every byte but the unreserved ones and "/" percent-encoded.
std::string FileUri(std::string_view path);

}  // namespace zuvi::platform
