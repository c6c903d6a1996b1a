#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/secret_clipboard.h"

#include "base/context.h"
#include "platform/clipboard/formats.h"

namespace zuvi::desktopui::externalapi {

namespace pc = platform::clipboard;

base::Status SecretClipboard::Copy(std::string_view secret) {
  std::lock_guard lock(mu_);
  if (!board_) {
    pc::Options options;
    options.display = display_;
    // This connection only serves: what others copy is of no interest here, so it is not read.
    options.max_part_bytes = 1;
    ZUVI_ASSIGN_OR_RETURN(board_, pc::X11Clipboard::Open(std::move(options)));
  }
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCopyTimeoutMs);
  base::Result<pc::Applied> applied = board_->Apply(ctx, pc::ConcealedTextItem(secret));
  cancel();
  if (!applied) return base::Err(std::move(applied).error());
  return {};
}

}  // namespace zuvi::desktopui::externalapi
