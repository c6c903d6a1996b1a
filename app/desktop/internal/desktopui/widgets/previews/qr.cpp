#include "app/desktop/internal/desktopui/widgets/previews/qr.h"

#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "base/http_url.h"
#include "base/text.h"

namespace zuvi::desktopui::previews {

std::optional<QRLink> QRLinkOf(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty() || !ValidHTTPURL(t)) return std::nullopt;
  std::optional<base::HttpUrlParts> parts = base::SplitHttpUrl(t);
  // A name before the host makes a link read as another site than the one it opens.
  if (!parts || parts->host.empty() || parts->userinfo) return std::nullopt;
  return QRLink{std::string(t), std::string(parts->host)};
}

}  // namespace zuvi::desktopui::previews
