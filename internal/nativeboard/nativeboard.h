// The desktop's own reader of the clipboard, for builds in which the desktop rather than the
// service owns clipboard access: one read gives one clip::Snapshot with its copy ID, the
// application that owned the clipboard, and either the file list or the text, HTML and at most one
// image, the image proven complete before it is kept. A read refuses a clipboard that changed
// while it was being read.
//
//   auto board = nativeboard::Board::New("");
//   base::Result<clip::Snapshot> s = board->Read();
//
// On X11 the clipboard is the CLIPBOARD selection, read on demand through its own connection per
// call (platform/clipboard's X11Reader); the copy ID names the owner window and the time it took
// the selection. There is no derived bitmap on X11: an image is read only as an encoded image
// type the owner offers.
//
// Thread safety: a Board has no state of its own apart from the display it names; any thread may
// call it, also at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/clip/clip.h"
#include "platform/clipboard/x11_reader.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::nativeboard {

inline const base::ErrorKind kErrSessionUnavailable{
    "background clipboard is unavailable in this desktop session"};
inline const base::ErrorKind kErrChangedDuringRead{"clipboard changed during read"};

// A text or HTML part larger than this is dropped.
inline constexpr size_t kMaxTextBytes = size_t{64} << 20;
// A file list larger than this is left unread.
inline constexpr size_t kMaxFileListBytes = size_t{16} << 20;
// The whole read.
inline constexpr int64_t kReadDeadlineMs = 2000;

// The image types a read captures, in this order.
const std::vector<std::string>& AcceptedImageTypes();

// What a read needs of the clipboard: the X11 selection in production, a fake in tests.
class Access {
 public:
  virtual ~Access() = default;
  // A count that grows on every change of the clipboard seen by this access.
  virtual uint64_t Changes() = 0;
  virtual base::Result<std::optional<platform::clipboard::OwnerState>> Owner(
      const base::Context& ctx, bool with_source) = 0;
  virtual base::Result<std::vector<std::string>> Targets(const base::Context& ctx) = 0;
  // Errors: platform::clipboard::kErrNoData, kErrTooLarge, others as they come.
  virtual base::Result<std::vector<uint8_t>> Read(const base::Context& ctx, std::string_view target,
                                                  size_t max_bytes) = 0;
};
using AccessOpener = std::function<base::Result<std::unique_ptr<Access>>()>;

// The clipboard's owner application as a snapshot names it.
struct Source {
  uint64_t changes = 0;    // the access's change count when the owner was looked at
  std::string generation;  // the copy ID then; "" for an empty clipboard
  std::optional<sourceapp::Application> application;
};

class Board {
 public:
  // The board of display ("" for $DISPLAY). Errors: kErrSessionUnavailable when no X display can
  // be reached (or it lacks what the reader needs).
  static base::Result<Board> New(std::string display);
  // A board over accesses that opener makes, one per call.
  static Board WithAccess(AccessOpener opener);

  // The clipboard now. On any error the snapshot is left out; errors: kErrChangedDuringRead,
  // imagecapture errors (base::Error with an imagecapture::Error detail) for an image that cannot
  // be captured and for an unreachable clipboard ("unavailable"), or the access's own error.
  base::Result<clip::Snapshot> Read() const;
  // The copy ID of the clipboard now; "" for an empty clipboard.
  base::Result<std::string> ClipboardGeneration() const;
  // The owner now and its application record.
  base::Result<Source> ClipboardSource() const;

 private:
  explicit Board(AccessOpener opener) : opener_(std::move(opener)) {}
  base::Result<std::unique_ptr<Access>> Open() const;
  AccessOpener opener_;
};

// The owner of the clipboard that access reads and its application record (the platform's
// process lookup, the executable's desktop entry and icon). A read keeps changes and generation
// and compares them with fresh ones after reading the content.
base::Result<Source> ClipboardSource(Access& access, const base::Context& ctx);

// The HTML clipboard block of another platform's clipboard ("HTML Format"): the fragment between
// StartFragment and EndFragment (looked for in the first 4096 bytes), or empty when the offsets
// are missing, bad or outside the block; and the block of a fragment.
std::vector<uint8_t> DecodeClipboardHTML(std::vector<uint8_t> block);
std::vector<uint8_t> EncodeClipboardHTML(std::span<const uint8_t> fragment);

}  // namespace zuvi::nativeboard
