#include "app/desktop/internal/desktopui/live/images/link_preview.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/images/live_images.h"
#include "base/http_url.h"
#include "gui/image_decode.h"

namespace zuvi::desktopui::images {
namespace {

// The annotation payload as the link plugin writes it.
struct LinkPreviewPayload {
  std::string canonical_url;
  std::string site_name;
  std::string title;
  std::string description;
  std::string favicon_asset;
  std::string image_asset;
};

bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

const std::string* StringMember(const base::json::Value& v, std::string_view key) {
  const base::json::Value* m = v.Find(key);
  if (m == nullptr || m->kind() != base::json::Value::Kind::kString) return nullptr;
  return &m->string_value();
}

// Decodes the payload: an object whose known keys, when present, are strings or null.
std::optional<LinkPreviewPayload> DecodePayload(const base::json::Value& payload) {
  if (payload.kind() != base::json::Value::Kind::kObject) return std::nullopt;
  LinkPreviewPayload out;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"canonical_url", &out.canonical_url},
      {"site_name", &out.site_name},
      {"title", &out.title},
      {"description", &out.description},
      {"favicon_asset", &out.favicon_asset},
      {"image_asset", &out.image_asset},
  };
  for (const auto& [key, field] : fields) {
    const base::json::Value* m = payload.Find(key);
    if (m == nullptr || m->is_null()) continue;
    if (m->kind() != base::json::Value::Kind::kString) return std::nullopt;
    *field = m->string_value();
  }
  return out;
}

}  // namespace

std::shared_ptr<const gui::Image> DecodeFavicon(std::span<const uint8_t> bytes) {
  if (auto raster = gui::DecodeImage(bytes)) return *raster;
  auto vector = gui::Image::FromSvg(base::AsText(bytes), false);
  if (vector && (*vector)->width() > 0 && (*vector)->height() > 0) return *vector;
  return nullptr;
}

LinkPreviewPtr LoadLinkPreview(const base::Context& ctx, const api::Client& client,
                               std::string_view id, int edge,
                               std::span<const base::json::Value> annotations) {
  for (const base::json::Value& annotation : annotations) {
    const std::string* type = StringMember(annotation, "type");
    if (type == nullptr || *type != kLinkPreviewType) continue;
    const base::json::Value* payload_value = annotation.Find("payload");
    if (payload_value == nullptr) continue;
    std::optional<LinkPreviewPayload> payload = DecodePayload(*payload_value);
    if (!payload || (Blank(payload->title) && Blank(payload->description))) continue;
    const std::string* plugin = StringMember(annotation, "plugin_id");
    const std::string plugin_id = plugin != nullptr ? *plugin : std::string();

    auto info = std::make_shared<LinkPreviewInfo>();
    info->siteName = payload->site_name;
    info->title = payload->title;
    info->description = payload->description;
    info->canonical = payload->canonical_url;

    if (!payload->favicon_asset.empty()) {
      auto asset = client.HistoryAnnotationAsset(ctx, id, plugin_id, *type, payload->favicon_asset);
      if (asset) {
        ContextReader reader(ctx, *asset);
        base::LimitedReader limited(reader, uint64_t(kMaxFaviconBytes) + 1);
        auto bytes = base::ReadAll(limited, size_t(kMaxFaviconBytes) + 1);
        asset->Close();
        if (bytes && !bytes->empty() && int64_t(bytes->size()) <= kMaxFaviconBytes) {
          info->favicon = DecodeFavicon(base::AsBytes(*bytes));
        }
      }
    }
    if (!payload->image_asset.empty()) {
      auto asset = client.HistoryAnnotationAsset(ctx, id, plugin_id, *type, payload->image_asset);
      if (asset) {
        auto picture = ReadPreviewImage(ctx, *asset, edge);
        asset->Close();
        if (picture) info->thumbnail = std::move(*picture);
      }
    }
    return info;
  }
  return nullptr;
}

std::string HostLabel(std::string_view address) {
  const std::optional<base::HttpUrlParts> parts = base::SplitHttpUrl(address);
  if (!parts) return {};
  std::string_view host = parts->host;
  if (host.size() >= 4 && host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

LinkCardTexts LinkCardTextsOf(std::string_view entry_text, const LinkPreviewInfo& info) {
  LinkCardTexts out;
  out.address = std::string(Trim(entry_text));
  if (out.address.empty()) out.address = info.canonical;
  out.host = info.siteName.empty() ? HostLabel(out.address) : info.siteName;
  // Cut at a code point boundary: count the lead bytes of UTF-8 sequences.
  size_t points = 0, cut = info.description.size();
  for (size_t i = 0; i < info.description.size(); ++i) {
    if ((static_cast<unsigned char>(info.description[i]) & 0xC0) == 0x80) continue;
    if (points == kDescriptionLimit) {
      cut = i;
      break;
    }
    ++points;
  }
  out.description = info.description.substr(0, cut);
  if (cut < info.description.size()) out.description += "…";
  return out;
}

}  // namespace zuvi::desktopui::images
