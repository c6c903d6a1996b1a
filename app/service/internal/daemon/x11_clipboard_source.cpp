#include "app/service/internal/daemon/x11_clipboard_source.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "app/service/internal/daemon/capture_queue.h"
#include "app/service/internal/daemon/capture_spool.h"
#include "app/service/internal/daemon/records.h"
#include "base/fs.h"
#include "internal/nativeboard/source_app.h"
#include "platform/clipboard/x11_clipboard.h"
#include "platform/proc_stat.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::daemon {
namespace {

namespace xc = platform::clipboard;

// How many recent writes keep their mark, so that late reports of them are still recognised.
constexpr size_t kRememberedWrites = 8;

// The watcher's reports and the marks of our own writes, shared with the watcher's callback.
struct State {
  State(CaptureSpool spool, base::Logger& logger)
      : queue(std::move(spool), logger, kQueuedCaptureBytes) {}

  CaptureQueue queue;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::string>> marks;  // the watcher's copy ID, our mark
  int applying = 0;
  uint64_t foreign_changes = 0;  // owner changes not made by us
  std::string held_copy_id;      // our write while it is the clipboard's content
  std::string held_mark;

  const std::string* MarkOfLocked(std::string_view copy_id) const {
    for (const auto& [id, mark] : marks) {
      if (id == copy_id) return &mark;
    }
    return nullptr;
  }
};

class X11Source final : public ClipboardSource {
 public:
  X11Source(std::shared_ptr<State> state, std::unique_ptr<xc::X11Clipboard> board,
            base::Logger& logger)
      : state_(std::move(state)), board_(std::move(board)), logger_(logger) {}
  ~X11Source() override { board_->Stop(); }

  bool Available() const override { return true; }
  void SetRefusalHandler(RefusalHandler on_refused) override {
    on_refused_ = std::move(on_refused);
  }
  void SetNoRoomHandler(std::function<void()> on_no_room) override {
    state_->queue.SetNoRoomHandler(std::move(on_no_room));
  }
  engine::HostCapabilities Capabilities() const override { return X11Capabilities(); }

  base::Status Watch(const base::Context& ctx, const ChangeHandler& on_change) override {
    // Once the watch ends, nothing more is taken in: what still waits is dropped (logged) while
    // the caller holds the profile, before it lets go of it.
    struct Closing {
      CaptureQueue& q;
      ~Closing() { q.Close(); }
    } closing{state_->queue};
    while (true) {
      ZUVI_ASSIGN_OR_RETURN(xc::Snapshot next, state_->queue.Pop(ctx));
      // Whatever becomes of it, it is no longer in flight once this round ends.
      struct Taken {
        CaptureQueue& q;
        ~Taken() { q.Done(); }
      } taken{state_->queue};
      std::string mark;
      if (next.own) {
        std::unique_lock lock(state_->mu);
        // Our write may be reported before Apply has learnt its copy ID.
        ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, state_->cv, [&] {
          return state_->MarkOfLocked(next.copy_id) != nullptr || state_->applying == 0;
        }));
        if (const std::string* m = state_->MarkOfLocked(next.copy_id)) mark = *m;
      }
      if (next.concealed) {
        // A secret is never taken in: the refusal is all that is kept of it.
        if (!next.own && on_refused_) on_refused_(ConcealedReport(next));
        continue;
      }
      if (!next.own) LogLeftOutParts(logger_, next);
      const bool large = LargeCapture(next);
      clip::Snapshot s = SnapshotFromX11(next);
      if (!mark.empty()) s.copy_id = mark;
      if (std::optional<engine::CaptureBlockReport> unread = UnreadReport(next, s)) {
        // Nothing of it could be read: the refusal is recorded, and the clipboard still counts as
        // changed.
        if (on_refused_) on_refused_(*unread);
      }
      const Outcome outcome = on_change(std::move(s));
      if (!next.own) LogRepairedText(logger_, next, outcome);
      next = {};
      // The capture's buffers are gone; the heap would otherwise keep their pages resident.
      if (large) platform::ReturnFreeHeap();
    }
  }

  base::Status Apply(const base::Context& ctx, const clip::Snapshot& snapshot,
                     std::string_view mark) override {
    xc::Item item;
    for (const clip::Part& p : snapshot.parts) {
      xc::Part part;
      part.format = p.format;
      if (!p.path.empty()) {
        ZUVI_ASSIGN_OR_RETURN(std::string bytes, base::ReadFile(p.path, size_t{512} << 20));
        part.data.assign(bytes.begin(), bytes.end());
      } else {
        part.data = p.data;
      }
      item.parts.push_back(std::move(part));
    }
    for (const clip::File& f : snapshot.files) item.file_paths.push_back(f.path);

    uint64_t foreign_before = 0;
    {
      std::lock_guard lock(state_->mu);
      ++state_->applying;
      foreign_before = state_->foreign_changes;
    }
    base::Result<xc::Applied> applied = board_->Apply(ctx, item);
    {
      std::lock_guard lock(state_->mu);
      --state_->applying;
      if (applied) {
        state_->marks.emplace_back(applied->copy_id, std::string(mark));
        if (state_->marks.size() > kRememberedWrites) state_->marks.pop_front();
        // Another client that took the clipboard meanwhile has replaced our write already.
        if (state_->foreign_changes == foreign_before) {
          state_->held_copy_id = applied->copy_id;
          state_->held_mark = std::string(mark);
        }
      }
    }
    state_->cv.notify_all();
    if (!applied) return base::Err(std::move(applied).error());
    return {};
  }

  bool Matches(std::string_view mark) const override {
    std::lock_guard lock(state_->mu);
    return !mark.empty() && state_->held_mark == mark;
  }

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<xc::X11Clipboard> board_;
  RefusalHandler on_refused_;
  base::Logger& logger_;
};

}  // namespace

void LogLeftOutParts(base::Logger& logger, const xc::Snapshot& s) {
  if (s.own || s.concealed) return;
  auto format = [&](const std::string& f, std::string_view reason) {
    logger.Warn("a part of a copy was left out",
                {{"copy", s.copy_id}, {"format", f}, {"reason", reason}});
  };
  for (const std::string& f : s.oversized) format(f, "larger than the clipboard's part limit");
  for (const std::string& f : s.failed) format(f, "the owner did not deliver it");
  for (size_t i = 0; i < s.files.size(); ++i) {
    if (s.files[i].exists) continue;
    LogLeftOutFile(logger, s.copy_id, i + 1, s.files.size(),
                   "the file is gone or cannot be reached");
  }
}

void LogRepairedText(base::Logger& logger, const xc::Snapshot& s,
                     const ClipboardSource::Outcome& outcome) {
  if (s.own || s.concealed || s.repaired.empty()) return;
  using Fate = ClipboardSource::Outcome::Fate;
  std::string became = "not kept: nothing new";
  if (outcome.fate == Fate::kKept) became = "kept";
  if (outcome.fate == Fate::kTakingIn) became = "being taken in";
  if (outcome.fate == Fate::kRefused) became = "refused: " + outcome.reason;
  for (const xc::RepairedText& r : s.repaired) {
    const std::string_view made = r.how == xc::TextRepair::kLatin1
                                      ? "read as ISO 8859-1, as its type STRING says"
                                      : "each invalid sequence replaced by U+FFFD";
    logger.Warn("a text of a copy was not valid UTF-8",
                {{"copy", s.copy_id}, {"format", r.format}, {"repair", made}, {"outcome", became}});
  }
}

void LogMissedCopy(base::Logger& logger, const xc::Snapshot& s, xc::MissReason why) {
  std::string_view reason = "the clipboard changed again before it could be read";
  if (why == xc::MissReason::kUnanswered) {
    reason = "its owner did not answer in time for what it holds";
  } else if (why == xc::MissReason::kRefused) {
    reason = "its owner would not tell what it holds";
  } else if (why == xc::MissReason::kStopped) {
    reason = "the clipboard's watch ended before it could be read";
  }
  logger.Warn("a copy was not taken in", {{"copy", s.copy_id}, {"reason", reason}});
}

void LogLostCopies(base::Logger& logger, const SpoolLeftovers& left) {
  if (left.copies == 0) return;
  logger.Warn(
      "copies waiting to be taken in were lost: the service ended without stopping, and they are "
      "not recovered, as the spool holds at most their bytes, without their copies' records",
      {{"copies", static_cast<int64_t>(left.copies)}, {"bytes", static_cast<int64_t>(left.bytes)}});
}

std::optional<sourceapp::Application> ApplicationOf(const xc::SourceApp& app,
                                                    const std::vector<std::string>& data_dirs) {
  if (!app.exe_path.empty()) return nativeboard::ApplicationOf(app, data_dirs);
  // Another user's process: only its command name and its window are known.
  sourceapp::Application a;
  a.platform = "linux";
  a.attribution = "clipboard_owner";
  a.identifier = app.name;
  a.name = app.window_class.empty() ? app.name : app.window_class;
  if (a.identifier.empty() || !sourceapp::Validate(a)) {
    a.name.clear();  // a display name that does not pass is left out before giving up
    if (a.identifier.empty() || !sourceapp::Validate(a)) return std::nullopt;
  }
  return a;
}

bool LargeCapture(const xc::Snapshot& s) {
  if (!s.oversized.empty()) return true;  // read up to the limit, perhaps, before it was refused
  size_t bytes = 0;
  for (const xc::Part& p : s.parts) bytes += p.data.size();
  return bytes >= kLargeCaptureBytes;
}

clip::Snapshot SnapshotFromX11(xc::Snapshot& s) {
  clip::Snapshot out;
  out.copy_id = s.copy_id;
  if (s.source) out.source_application = ApplicationOf(*s.source, nativeboard::DataDirs());
  std::vector<clip::File> files;
  for (const xc::File& f : s.files) {
    if (!f.exists) continue;  // gone before it was read: nothing to keep of it
    files.push_back(clip::File{f.name, f.path, f.directory ? 0 : f.size, f.directory});
  }
  for (xc::Part& p : s.parts) {
    // The file list travels as files; its text form is rebuilt when the item is written back.
    if (p.format == "text/uri-list" && !s.files.empty()) continue;
    clip::Part part;
    part.format = p.format;
    part.data = std::move(p.data);
    part.given = static_cast<int64_t>(p.given);
    out.parts.push_back(std::move(part));
  }
  out.files = std::move(files);
  return out;
}

engine::CaptureBlockReport ConcealedReport(const xc::Snapshot& s) {
  engine::CaptureBlockReport r;
  if (s.source) r.source_application = ApplicationOf(*s.source, nativeboard::DataDirs());
  r.os_marker = "concealed";
  return r;
}

std::optional<engine::CaptureBlockReport> UnreadReport(const xc::Snapshot& s,
                                                       const clip::Snapshot& read) {
  if (s.own || s.concealed || !clip::Empty(read)) return std::nullopt;
  if (s.oversized.empty() && s.failed.empty() && s.files.empty()) return std::nullopt;
  engine::CaptureBlockReport r;
  if (s.source) r.source_application = ApplicationOf(*s.source, nativeboard::DataDirs());
  r.reason_code = std::string(s.oversized.empty() ? kReasonCaptureFailed : kReasonSizeLimit);
  return r;
}

engine::HostCapabilities X11Capabilities() {
  engine::HostCapabilities caps;
  caps.read_formats = engine::CoreFormats();
  caps.write_formats = engine::CoreFormats();
  caps.read_files = true;
  caps.write_files = true;
  caps.observe = std::string(engine::abilities::kAvailable);
  caps.apply = std::string(engine::abilities::kAvailable);
  return caps;
}

base::Result<std::unique_ptr<ClipboardSource>> OpenX11Clipboard(const std::string& display,
                                                                base::Logger& logger,
                                                                const std::string& spool_dir) {
  // A capture's buffers are large and pass from the watcher's thread to the engine's: each is
  // mapped on its own, so that its memory goes back as soon as the capture is done with it.
  platform::ReturnLargeBlocksOnFree(kLargeCaptureBytes);
  ZUVI_ASSIGN_OR_RETURN(CaptureSpool spool, CaptureSpool::Open(spool_dir));
  LogLostCopies(logger, spool.leftovers());
  auto state = std::make_shared<State>(std::move(spool), logger);
  xc::Options opts;
  opts.display = display;
  opts.on_missed = [&logger, state](const xc::Snapshot& s, xc::MissReason why) {
    state->queue.ForgetReading();
    LogMissedCopy(logger, s, why);
  };
  opts.on_reading = [state] { state->queue.MarkReading(); };
  // A part the engine would refuse is not read past its limit: it is left out as too large.
  opts.part_limit = [](std::string_view format) {
    return static_cast<size_t>(engine::RepresentationLimit(format));
  };
  opts.on_change = [state](xc::Snapshot s) {
    {
      std::lock_guard lock(state->mu);
      if (!(s.own && s.copy_id == state->held_copy_id)) {
        if (!s.own) ++state->foreign_changes;
        if (s.copy_id != state->held_copy_id) {
          state->held_copy_id.clear();
          state->held_mark.clear();
        }
      }
    }
    state->queue.Push(std::move(s));
    state->cv.notify_all();
  };
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<xc::X11Clipboard> board,
                        xc::X11Clipboard::Open(std::move(opts)));
  return std::unique_ptr<ClipboardSource>(
      new X11Source(std::move(state), std::move(board), logger));
}

}  // namespace zuvi::daemon
