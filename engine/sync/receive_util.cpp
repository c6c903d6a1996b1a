#include "engine/sync/receive_util.h"

#include <array>
#include <cctype>

#include "engine/sync/backend.h"
#include "internal/store/store.h"

namespace zuvi::engine::sync {

bool IsOriginalImageMime(std::string_view mime) {
  static constexpr std::array<std::string_view, 6> kTypes = {
      "image/tiff", "image/jpeg", "image/gif", "image/heic", "image/heif", "image/webp"};
  for (std::string_view t : kTypes) {
    if (t == mime) return true;
  }
  return false;
}

std::string DedupString(const store::DedupKey& key) {
  // Lengths first, so that no two keys share a text.
  return std::to_string(key.Source.size()) + ":" + key.Source +
         std::to_string(key.Transfer.size()) + ":" + key.Transfer + key.View;
}

std::string TrimLower(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

base::Result<std::optional<store::Channel>> ChannelAllowed(store::Store& db,
                                                           std::string_view backend,
                                                           std::string_view channel) {
  auto ch = db.GetChannel(channel);
  if (!ch) {
    if (ch.error().Is(store::kErrNoChannel)) return std::optional<store::Channel>();
    return base::Err(ch.error());
  }
  if (!ch->Enabled || ch->InstanceID != backend) return std::optional<store::Channel>();
  return std::optional<store::Channel>(std::move(*ch));
}

}  // namespace zuvi::engine::sync
