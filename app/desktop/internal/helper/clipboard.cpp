#include "app/desktop/internal/helper/clipboard.h"

namespace zuvi::helper {

namespace {

constexpr int64_t kMatchMs = 1'000;
constexpr std::string_view kLocalPrefix = "local:";

}  // namespace

base::Error ClipboardFailure(std::string_view code) { return quickpanel::ErrorOfFailureCode(code); }

std::pair<std::string, base::Status> DaemonClipboard::ApplyWith(const base::Context& ctx,
                                                                const api::Client& client,
                                                                std::string_view id, bool plain,
                                                                bool local_only) const {
  base::Status enabled = daemon_.EnableDesktopClipboard(ctx);
  if (!enabled) {
    if (fallback_ && api::ReasonOf(enabled) == "clipboard_unsupported") {
      if (local_only && plain) return {"", base::Err(kErrNoPlainText)};
      auto [mark, err] = fallback_->Apply(ctx, client, id, local_only ? false : plain, local_only);
      if (!err) return {"", err};
      return {std::string(kLocalPrefix) + mark, {}};
    }
    return {"", base::Err(kErrClipboardChanged)};
  }
  api::Reply<api::ClipboardApplication> reply =
      local_only ? daemon_.ApplyDesktopClipboardLocalOnly(ctx, id, plain)
                 : daemon_.ApplyDesktopClipboard(ctx, id, plain);
  if (!reply) return {"", reply.status};
  if (reply->failure.empty()) return {reply->mark, {}};
  return {reply->mark, base::Err(ClipboardFailure(reply->failure))};
}

bool DaemonClipboard::Matches(std::string_view mark) const {
  if (mark.starts_with(kLocalPrefix)) {
    return fallback_ && fallback_->Matches(mark.substr(kLocalPrefix.size()));
  }
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kMatchMs);
  api::Reply<bool> reply = daemon_.MatchDesktopClipboard(ctx, mark);
  return reply.ok() && reply.value;
}

}  // namespace zuvi::helper
