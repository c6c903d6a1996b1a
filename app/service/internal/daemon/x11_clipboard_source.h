// The clipboard of an X display as the service's clipboard source: the CLIPBOARD selection's
// changes become snapshots with the owner's application, and items are written by taking the
// selection.
//
// OpenX11Clipboard connects at once (display "", the $DISPLAY one) and fails with
// base::kErrUnsupported when no display can be reached; the caller then uses NewNoClipboard. It
// makes the process's allocator give blocks of kLargeCaptureBytes and more back as soon as they
// are freed. A part larger than the engine takes of its kind is not read past that limit (the
// limit holds for the bytes the owner gives: a text made valid UTF-8 may come out longer).
// Changes seen before Watch starts are kept and handed over when it does, and none after it
// returns (those still waiting are dropped, logged, and their files removed); while they wait, at
// most kQueuedCaptureBytes of their parts are held in memory, the rest in files of spool_dir,
// within the spool's bounds (capture_queue.h), so that a burst of large copies is kept whole as
// far as the disk has room. spool_dir is made private, and what an earlier run left there is
// removed with a logged count: only the service that holds the profile opens its clipboard. Each
// part of another application's copy that is left out (a format too large or not delivered, a
// listed file gone), each copy never read (the clipboard changed again first) and each copy refused
// for want of room is logged with its reason.
//
// Thread safety: as ClipboardSource; Watch on one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/service/internal/daemon/capture_spool.h"
#include "app/service/internal/daemon/clipboard.h"
#include "base/error.h"
#include "base/log.h"
#include "platform/clipboard/types.h"

namespace zuvi::daemon {

// The bytes of waiting changes held in memory at most.
inline constexpr size_t kQueuedCaptureBytes = size_t{64} << 20;

// logger must outlive the source.
base::Result<std::unique_ptr<ClipboardSource>> OpenX11Clipboard(const std::string& display,
                                                                base::Logger& logger,
                                                                const std::string& spool_dir);

// The engine's form of one state of the selection (the copy ID as the watcher reported it). The
// parts' bytes move into it: a large copy is never held twice; the rest of s stays as it was.
clip::Snapshot SnapshotFromX11(platform::clipboard::Snapshot& s);

// From this many bytes read, a state counts as a large capture, after which the heap gives its
// free memory back.
inline constexpr size_t kLargeCaptureBytes = size_t{1} << 20;
// Whether s is a large capture: that many bytes read, or a part refused as too large (read up to
// its limit, perhaps).
bool LargeCapture(const platform::clipboard::Snapshot& s);

// The capture block recorded in place of a state whose owner marked it as a secret.
engine::CaptureBlockReport ConcealedReport(const platform::clipboard::Snapshot& s);

// The capture block recorded for a state of another application's of which nothing could be
// read (read is its engine form): every format too large or refused, or every file gone.
std::optional<engine::CaptureBlockReport> UnreadReport(const platform::clipboard::Snapshot& s,
                                                       const clip::Snapshot& read);

// Logs each part of another application's state that was left out, with its reason: a format by
// its name, a file by its place in the list (never content, names or paths).
void LogLeftOutParts(base::Logger& logger, const platform::clipboard::Snapshot& s);
// Logs each text part of another application's state that was made valid UTF-8, by its format and
// how (never its content), with what became of the copy.
void LogRepairedText(base::Logger& logger, const platform::clipboard::Snapshot& s,
                     const ClipboardSource::Outcome& outcome);
// Logs a copy of another application's that was never read, with the reason.
void LogMissedCopy(base::Logger& logger, const platform::clipboard::Snapshot& s,
                   platform::clipboard::MissReason why);
// Logs the copies a service that ended abruptly left waiting in the spool, when there were any.
void LogLostCopies(base::Logger& logger, const SpoolLeftovers& left);

// The application record of the selection's owner, when one can be named: as the desktop names
// the program (its desktop entry in data_dirs, its window class), with its icon.
std::optional<sourceapp::Application> ApplicationOf(const platform::clipboard::SourceApp& app,
                                                    const std::vector<std::string>& data_dirs);

// What the X11 clipboard can do.
engine::HostCapabilities X11Capabilities();

}  // namespace zuvi::daemon
