// The clipboard operations of the GUI framework that the desktop board uses: the representation
// names on the clipboard, its file list, named representations read together, writes of one item
// or of files with an optional release function, and change notifications. Views never see the
// platform behind it.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zuvi::board {

// The clipboard changed while it was being read.
inline const base::ErrorKind kErrClipboardChanged{"the clipboard changed"};

// The file-list representations the framework reads files from.
inline constexpr std::string_view kFileListFormat = "application/x-qelt-file-list";
inline constexpr std::string_view kUriListFormat = "text/uri-list";

struct Representation {
  std::string name;
  std::vector<uint8_t> data;
};

// The one write option: a function the framework calls once when the clipboard lets go of what
// was written.
struct WriteOption {
  std::function<void()> release;
};

class FrameworkClipboard {
 public:
  virtual ~FrameworkClipboard() = default;
  virtual base::Result<std::vector<std::string>> Names() = 0;
  // The paths of the clipboard's file list.
  virtual base::Result<std::vector<std::string>> FilePaths() = 0;
  // The bytes of each of names that the clipboard has.
  virtual base::Result<std::map<std::string, std::vector<uint8_t>>> ReadData(
      const std::vector<std::string>& names) = 0;
  virtual base::Status WriteItem(std::vector<Representation> item,
                                 std::optional<WriteOption> option) = 0;
  virtual base::Status WriteFiles(std::vector<std::string> paths,
                                  std::optional<WriteOption> option) = 0;
  // Calls on_change on every clipboard change until the returned function is called.
  virtual std::function<void()> Subscribe(std::function<void()> on_change) = 0;
};

// The framework clipboard over the X11 CLIPBOARD selection of display ("" for $DISPLAY): reads
// on demand, writes served by this process until another client takes the selection.
base::Result<std::shared_ptr<FrameworkClipboard>> OpenX11FrameworkClipboard(std::string display);

}  // namespace zuvi::board
