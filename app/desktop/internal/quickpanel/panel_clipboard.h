// The desktop-side clipboard apply, for a build in which the desktop rather than the service owns
// clipboard access: under a grant from the service, the desktop writes a history item to its
// clipboard board, reads it back, proves to the service what landed, and later tells the service
// when copied files are no longer on the clipboard so that it can release them.
//
//   auto clip = PanelClipboard::Create(profile_dir, board);
//   auto [mark, err] = clip->Apply(ctx, &client, history_id, /*plain=*/false);
//   if (err && clip->Matches(mark)) ... the clipboard still carries the item
//   clip->Close();
//
// Apply fails with only three errors: kErrNoPlainText (the service's reason "plain", or local-only
// with plain), kErrClipboardChanged (every begin, write, read-back or match failure, and a missing
// client, board or ID) and kErrCompletionUnconfirmed (written and read back, but the service did
// not confirm). The service is told of a desktop-side failure with "failed" and "write_failed" or
// "conflict"; failing to tell it is ignored.
//
// At most one grant with files is held at a time; it is released when a check finds none of its
// files on the clipboard (after the board's release callback, a clipboard change, or right after
// the apply), or at Close. Failed releases wait (at most 16) for the next apply or Close.
//
// Thread safety: every method may be called from any thread. Board reads and writes, requests and
// the change watch run outside the lock; release checks run on background tasks (options.spawn).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/quickpanel/controller.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/clip/clip.h"
#include "internal/localapi/localapi.h"

namespace zuvi::quickpanel {

inline const base::ErrorKind kErrCompletionUnconfirmed{"clipboard apply completion unconfirmed"};

// The desktop's clipboard as the apply sees it.
class Board {
 public:
  virtual ~Board() = default;
  virtual base::Result<clip::Snapshot> Read() = 0;
  virtual base::Status Write(const clip::Snapshot& snapshot) = 0;
};

// A board that tells when the clipboard lets go of what was written.
class ReleaseBoard {
 public:
  virtual ~ReleaseBoard() = default;
  // release (may be empty) is called once the clipboard no longer serves the content.
  virtual base::Status WriteWithRelease(const clip::Snapshot& snapshot,
                                        std::function<void()> release) = 0;
};

// A board that reports every clipboard change.
class ChangeWatchBoard {
 public:
  virtual ~ChangeWatchBoard() = default;
  // Returns the function that stops the watch.
  virtual std::function<void()> WatchChanges(std::function<void()> on_change) = 0;
};

// The mark of a snapshot: "" for one without parts and files, else the lower-case hex SHA-256 of
// its content hash followed by "<length>:<path>" of each file in ascending path order.
std::string ClipboardMark(const clip::Snapshot& snapshot);
// Whether what was read back is what was written.
bool SameWrittenSnapshot(const clip::Snapshot& written, const clip::Snapshot& read);

struct PanelClipboardOptions {
  std::function<void(std::function<void()>)> spawn;  // empty: a detached thread
  base::Clock* clock = nullptr;                      // release retries; null: the real clock
  // Run after the read-back and before completion; empty: none.
  std::function<base::Status()> before_complete;
};

class PanelClipboard : public ClipboardApplier,
                       public LocalOnlyApplier,
                       public std::enable_shared_from_this<PanelClipboard> {
 public:
  static constexpr size_t kMaxPendingReleases = 16;
  static constexpr int64_t kRetryMs = 150;
  static constexpr int kMaxReadAttempts = 3;
  static constexpr int64_t kRequestMs = 2'000;

  static std::shared_ptr<PanelClipboard> Create(std::string profile, std::shared_ptr<Board> board,
                                                PanelClipboardOptions options = {});

  std::pair<std::string, base::Status> Apply(const base::Context& ctx, const api::Client* client,
                                             std::string_view history_id, bool plain) override;
  std::pair<std::string, base::Status> ApplyLocalOnly(const base::Context& ctx,
                                                      const api::Client* client,
                                                      std::string_view history_id,
                                                      bool plain) override;
  bool Matches(std::string_view mark) override;
  void Close() override;

  size_t PendingReleases() const;

 private:
  struct PendingRelease {
    std::string service_id;
    std::string token;
    std::vector<std::string> current_paths;
  };

  PanelClipboard(std::string profile, std::shared_ptr<Board> board, PanelClipboardOptions options);
  std::pair<std::string, base::Status> ApplyAs(const base::Context& ctx, const api::Client* client,
                                               std::string_view history_id, bool plain,
                                               bool local_only);
  void SendFailure(const api::Client& client, const api::PanelApplyBeginRequest& begin,
                   const api::PanelApplyGrant& grant, const char* code);
  void UpdateFileLease(const api::PanelApplyGrant& grant);
  void CheckRelease(const std::string& service_id, const std::string& token, int attempt);
  void CheckReleaseLater(const std::string& service_id, const std::string& token, int attempt,
                         int64_t delay_ms);
  bool SendRelease(const api::Client& client, const PendingRelease& release, bool queue);
  void FlushPendingReleases(const api::Client& client);

  const std::string profile_;
  const std::shared_ptr<Board> board_;
  PanelClipboardOptions options_;
  base::Clock* clock_;

  mutable std::mutex mu_;
  std::optional<api::Client> client_;
  std::string held_service_;
  std::string held_token_;
  std::vector<std::string> held_paths_;
  std::function<void()> stop_watch_;
  std::vector<PendingRelease> pending_;
  bool closed_ = false;
};

}  // namespace zuvi::quickpanel
