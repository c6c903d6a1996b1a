// The clipboard as the service reaches it: watching it for changes, whose snapshots the service
// hands to the engine's observation, and writing an item to it.
//
// Thread safety: implementations must allow Watch on one thread while Apply and Matches are
// called from others.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/audit_neighbour.h"
#include "engine/observe/capabilities.h"
#include "internal/clip/clip.h"

namespace zuvi::daemon {

// The audit trail's reasons for a copy that could not be taken in: too large, or unreadable (a
// file or folder gone, refused or unreadable, a read the owner did not answer).
inline constexpr std::string_view kReasonSizeLimit = "size_limit";
inline constexpr std::string_view kReasonCaptureFailed = "source_changed";

// The failure of every clipboard call on a host without clipboard access.
inline const base::ErrorKind kErrClipboardUnsupported{"clipboard access is not available"};

class ClipboardSource {
 public:
  virtual ~ClipboardSource() = default;

  // False on a host without clipboard access: the clipboard routes then answer
  // "clipboard_unsupported" and everything else is served as usual.
  virtual bool Available() const = 0;

  // What this clipboard can read, write, observe and apply, as the engine is told at start.
  virtual engine::HostCapabilities Capabilities() const = 0;

  // What became of a content on_change was given.
  struct Outcome {
    enum class Fate {
      kNothingNew,  // not kept: the content found at start, the same copy again, our own write
      kKept,        // in history
      kTakingIn,    // still being taken in (a folder is listed first)
      kRefused,     // not kept, for reason
    };
    Fate fate = Fate::kNothingNew;
    std::string reason;
  };
  using ChangeHandler = std::function<Outcome(clip::Snapshot)>;

  // Calls on_change with each new clipboard content (on the watching thread) until ctx ends;
  // returns then, or at once with kErrClipboardUnsupported.
  virtual base::Status Watch(const base::Context& ctx, const ChangeHandler& on_change) = 0;

  // Makes snapshot the clipboard's content, tagged with mark: while it stays there, the snapshots
  // Watch reports of it carry mark as their copy_id.
  virtual base::Status Apply(const base::Context& ctx, const clip::Snapshot& snapshot,
                             std::string_view mark) = 0;

  // Whether the clipboard still holds the write tagged with mark.
  virtual bool Matches(std::string_view mark) const = 0;

  // A change whose owner marked its content as a secret is left unread, and one of which nothing
  // could be read (every format too large or refused, every listed file gone) is left out; neither
  // reaches Watch's on_change. on_refused, set before Watch starts, is told of each on the
  // watching thread with the reason, so that the refusal can be recorded. Sources that never
  // leave a change out ignore it.
  using RefusalHandler = std::function<void(const engine::CaptureBlockReport&)>;
  virtual void SetRefusalHandler(RefusalHandler /*on_refused*/) {}
  // Called for each copy that could not wait to be taken in for lack of room on the profile's
  // disk (any thread); set before Watch.
  virtual void SetNoRoomHandler(std::function<void()> /*on_no_room*/) {}
};

// The source of a host without a clipboard.
std::unique_ptr<ClipboardSource> NewNoClipboard();

}  // namespace zuvi::daemon
