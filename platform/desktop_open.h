// Handing links, documents and folders to the desktop session: xdg-open for a link or a document
// (its one argument, never through a shell), the file manager's org.freedesktop.FileManager1
// ShowItems on the session bus for an item to show selected, with xdg-open of the item's folder
// where no file manager owns that name.
//
// Both return as soon as the launcher has started; a thread of their own reaps it, leaving what it
// started running. Neither checks what it is given: callers decide what may be opened.
//
// Thread safety: may be called from any thread.
#pragma once

#include <string>
#include <string_view>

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

// "file://" and the absolute path with every byte but the unreserved ones and "/" percent-encoded.
std::string FileUri(std::string_view path);

}  // namespace zuvi::platform
