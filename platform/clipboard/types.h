// The records the X11 clipboard produces and takes: one clipboard state with its parts, its file
// list and the application that owned the selection, why a copy went unread, and one item to put
// on the clipboard.
//
// Part formats are MIME types: "text/plain" (UTF-8), "text/html" (UTF-8), "image/png" and other
// image types, "text/uri-list" for file lists; any other name is passed through as the selection
// target of that name.
//
// Thread safety: plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvi::platform::clipboard {

struct Part {
  std::string format;
  std::vector<uint8_t> data;
  // The bytes the owner gave, when decoding them into data changed their length (a text made
  // UTF-8); 0 when data holds as many.
  size_t given = 0;
  friend bool operator==(const Part&, const Part&) = default;
};

// One entry of a file list, as the local file system describes it at the moment it was read.
struct File {
  std::string path;  // absolute local path
  std::string name;  // the path's last component
  int64_t size = 0;  // regular files only
  bool directory = false;
  bool exists = false;
  friend bool operator==(const File&, const File&) = default;
};

// The process behind the window that owned the selection.
struct SourceApp {
  unsigned long window = 0;  // the owner window's X resource ID
  int pid = 0;
  uint64_t start_ticks = 0;  // with pid, names the process across PID reuse
  std::string exe_path;      // empty when the executable cannot be read
  std::string name;          // the process's command name
  // The class of the owner window's WM_CLASS, else of its client leader's ("XTerm"); empty when
  // neither names one.
  std::string window_class;
  std::string via;  // "x-resource" or "net-wm-pid"
  friend bool operator==(const SourceApp&, const SourceApp&) = default;
};

// How a text part that was not valid UTF-8 as its owner gave it was made so.
enum class TextRepair {
  kNone,      // it was valid
  kLatin1,    // read as ISO 8859-1, as its type (STRING) says
  kReplaced,  // each byte that starts no valid sequence replaced by U+FFFD
};

struct RepairedText {
  std::string format;  // "text/plain" or "text/html"
  TextRepair how = TextRepair::kNone;
  friend bool operator==(const RepairedText&, const RepairedText&) = default;
};

struct Snapshot {
  uint64_t sequence = 0;  // 1, 2, ... in the order the watcher delivers states
  bool initial = false;   // the clipboard as found when watching began
  bool own = false;       // this watcher's own write (Apply); its parts are the applied item's
  std::string copy_id;    // the selection owner and its ownership time; "" for an empty clipboard
  std::vector<Part> parts;
  std::vector<File> files;
  std::optional<SourceApp> source;
  std::vector<std::string> oversized;  // formats offered but larger than the part limit
  std::vector<std::string> failed;     // formats offered that the owner did not deliver
  std::vector<RepairedText> repaired;  // text parts kept after they were made valid UTF-8
  // The owner marked its content as a secret for clipboard histories to leave out (see
  // kConcealHintTarget); the content is then not read and parts and files stay empty.
  bool concealed = false;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Why a copy of another client's was told as missed rather than delivered.
enum class MissReason {
  kReplaced,    // the clipboard changed again (another window, or the same one) before it was read
  kUnanswered,  // its owner did not answer for what it offers within the read timeout
  kRefused,     // its owner would not tell what it offers
  kStopped,     // the watcher stopped while it waited for the owner's answer
};

// What Apply puts on the clipboard: parts by format, and local files (served as a file list).
struct Item {
  std::vector<Part> parts;
  std::vector<std::string> file_paths;
};

struct Applied {
  std::string copy_id;  // the copy ID the watcher reports for this write
};

}  // namespace zuvi::platform::clipboard
