// The desktop's file dialogs: choose a file to save to, files to open, or a folder. On Linux the
// desktop portal's file chooser (org.freedesktop.portal.FileChooser) asks the user when the
// session bus offers it; otherwise a `zenity --file-selection` child does.
//
// Every call blocks its caller until the user answers, the dialog fails or the context ends; an
// ended context closes the dialog (the portal request is closed, the zenity child killed) and
// returns the context's error. A cancelled dialog is no failure: it answers an empty path (or no
// paths). Call from a worker thread, never from the UI thread.
//
// Thread safety: a FileDialogs may be used by several threads at once; each call is one dialog.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::platform {

// A named set of file name extensions ("JSON", {"json"}), without dots.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct SaveDialogOptions {
  std::string title;
  std::string default_name;  // proposed file name, may be empty
  std::string directory;     // where the dialog starts, may be empty
  std::vector<FileFilter> filters;
};

struct OpenDialogOptions {
  std::string title;
  std::string directory;
  std::vector<FileFilter> filters;
  bool multiple = false;
};

struct FolderDialogOptions {
  std::string title;
  std::string directory;
};

inline const base::ErrorKind kErrNoFileDialog{"platform: no file dialog available"};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen path, or "" when cancelled.
  virtual base::Result<std::string> Save(const base::Context& ctx,
                                         const SaveDialogOptions& options) = 0;
  // The chosen paths (at most one unless options.multiple), or none when cancelled.
  virtual base::Result<std::vector<std::string>> Open(const base::Context& ctx,
                                                      const OpenDialogOptions& options) = 0;
  // The chosen folder, or "" when cancelled.
  virtual base::Result<std::string> Folder(const base::Context& ctx,
                                           const FolderDialogOptions& options) = 0;
};

// The portal's file chooser on the bus at address ("" for the session bus). Calls fail with
// kErrNoFileDialog when the bus or the portal is missing.
std::unique_ptr<FileDialogs> NewPortalFileDialogs(const std::string& bus_address = "");

// zenity at program (an absolute path) showing its dialogs on the display of env (the child's
// whole environment, "KEY=value"). Calls fail with kErrNoFileDialog when zenity cannot be run.
std::unique_ptr<FileDialogs> NewZenityFileDialogs(std::string program,
                                                  std::vector<std::string> env);

// The portal when the session bus has one, else zenity from PATH with this process's environment.
std::unique_ptr<FileDialogs> NewSystemFileDialogs();

// Whether the bus at address ("" for the session bus) has the desktop portal (running or
// activatable).
bool PortalFileChooserAvailable(const std::string& bus_address = "");

}  // namespace zuvi::platform
