// The clipboard board of the desktop-side apply over the X11 CLIPBOARD selection: reads give the
// content the selection watcher last reported, writes take the selection and return once the
// watcher has seen this process's own write, and the board reports every change and when another
// client takes the selection away from what was written.
//
//   base::Result<std::shared_ptr<SelectionBoard>> board = SelectionBoard::Open("");
//   auto clip = PanelClipboard::Create(profile_dir, *board);
//
// Thread safety: every method may be called from any thread. Callbacks run on the selection
// watcher's thread and must not call Close.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/desktop/internal/quickpanel/panel_clipboard.h"
#include "platform/clipboard/x11_clipboard.h"

namespace zuvi::quickpanel {

class SelectionBoard : public Board,
                       public ReleaseBoard,
                       public ChangeWatchBoard,
                       public std::enable_shared_from_this<SelectionBoard> {
 public:
  static constexpr int64_t kWaitMs = 2'000;

  // display: "" for $DISPLAY. Waits for the clipboard as found at start.
  static base::Result<std::shared_ptr<SelectionBoard>> Open(std::string display);
  ~SelectionBoard() override;

  base::Result<clip::Snapshot> Read() override;
  base::Status Write(const clip::Snapshot& snapshot) override;
  base::Status WriteWithRelease(const clip::Snapshot& snapshot,
                                std::function<void()> release) override;
  std::function<void()> WatchChanges(std::function<void()> on_change) override;
  // Stops the watcher; the clipboard loses what this board put on it.
  void Close();

 private:
  SelectionBoard() = default;
  void OnChange(platform::clipboard::Snapshot s);

  std::unique_ptr<platform::clipboard::X11Clipboard> selection_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<clip::Snapshot> latest_;  // guarded by mu_
  std::string written_copy_id_;           // the copy ID of the board's last write
  std::function<void()> release_;         // for the last write; called once it is replaced
  std::map<int, std::function<void()>> watchers_;
  int next_watcher_ = 0;
};

// The records of the two clipboard layers.
clip::Snapshot FromSelection(const platform::clipboard::Snapshot& s);
base::Result<platform::clipboard::Item> ToSelectionItem(const clip::Snapshot& s);

}  // namespace zuvi::quickpanel
