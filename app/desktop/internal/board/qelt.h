// The desktop's clipboard board, for builds in which the desktop rather than the service owns
// clipboard access: reads the clipboard into a snapshot through the GUI framework's clipboard,
// with images from the native reader, writes snapshots back (optionally told when the clipboard
// lets go of them) and reports clipboard changes.
//
//   auto fw = board::OpenX11FrameworkClipboard("");
//   board::Qelt qelt(*fw, board::NativeFor(""));
//   auto clip = quickpanel::PanelClipboard::Create(profile_dir, qelt);
//
// A read that sees the clipboard change refuses the snapshot: the framework's kErrClipboardChanged
// when the copy ID moved while the content was read, nativeboard::kErrChangedDuringRead when the
// owner's clipboard changed meanwhile.
//
// Thread safety: any thread, also at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/board/framework_clipboard.h"
#include "app/desktop/internal/quickpanel/panel_clipboard.h"
#include "internal/clip/clip.h"
#include "internal/nativeboard/nativeboard.h"

namespace zuvi::board {

// What the board takes from the native reader.
struct Native {
  // The owner's application and the copy ID when it was looked at.
  std::function<base::Result<nativeboard::Source>()> source;
  // The copy ID now ("" for an empty clipboard).
  std::function<base::Result<std::string>()> generation;
  // A native reader and its read; an error from the first means the reader is unavailable.
  std::function<base::Result<nativeboard::Board>()> open;
};
Native NativeFor(std::string display);

class Qelt final : public quickpanel::Board,
                   public quickpanel::ReleaseBoard,
                   public quickpanel::ChangeWatchBoard {
 public:
  Qelt(std::shared_ptr<FrameworkClipboard> framework, Native native)
      : framework_(std::move(framework)), native_(std::move(native)) {}

  base::Result<clip::Snapshot> Read() override;
  base::Status Write(const clip::Snapshot& snapshot) override;
  base::Status WriteWithRelease(const clip::Snapshot& snapshot,
                                std::function<void()> release) override;
  std::function<void()> WatchChanges(std::function<void()> on_change) override;

 private:
  base::Result<std::string> CopyId();
  base::Result<clip::Snapshot> ReadContent();

  std::shared_ptr<FrameworkClipboard> framework_;
  Native native_;
};

}  // namespace zuvi::board
