// Opening what a plugin action asks the desktop to open: a link, a document with its default
// application, or an item shown selected in the file manager. Nothing is trusted: each target
// kind has its check, and only what passes reaches the desktop session.
//
//   if (base::Status s = quickopen::ExecuteActionOutput(response.result); !s) ...
//
// Checks on this system: a path is absolute when it begins with "/", and it is cleaned lexically
// before use. A document is refused when its extension (of the path as given or of the file a link
// resolves to) belongs to programs or scripts, when it is a ".desktop" entry (which the launcher
// would run), or when it has an execute bit.
//
// Thread safety: the checks are pure functions over constant tables (plus file-system lookups);
// every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/localapi/records_history.h"
#include "platform/desktop_open.h"

namespace zuvi::quickopen {

// Every failed check.
inline const base::ErrorKind kErrInvalidTarget{"invalid or disallowed quick open target"};

// Whether scheme (any case) is one of the application link schemes that may be opened.
bool AllowedAppURIScheme(std::string_view scheme);

// A web or mail link as plugins may open, or a link of an allowed application scheme with a host,
// an opaque part or a path.
base::Status ValidateURI(std::string_view text);
// Printable text naming an absolute path that exists once cleaned.
base::Status ValidateRevealPath(std::string_view path);
// ValidateRevealPath, and a regular file that may be opened with its default application.
base::Status ValidateFilePath(std::string_view path);

// Checks value for target ("uri", "file" or "reveal") and hands it to the desktop session;
// returns once the launcher has started.
base::Status ExecuteOpenEffect(std::string_view target, std::string_view value,
                               const platform::DesktopSession& session = {});

// The open request of an action's output: host_open when present, else an "open_url" effect;
// anything else (or no output) does nothing.
base::Status ExecuteActionOutput(const std::optional<api::ActionOutput>& output,
                                 const platform::DesktopSession& session = {});

}  // namespace zuvi::quickopen
