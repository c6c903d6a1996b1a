#include "app/desktop/internal/desktopui/widgets/previews/loading.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/live/images/link_preview.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/plugins/builtinpreview/models.h"
#include "internal/plugins/builtinpreview/records.h"

namespace zuvi::desktopui::previews {
namespace {

namespace bp = builtinpreview;

constexpr std::string_view kLinkTag = "builtin:link";

bool HasTag(const api::HistoryItem& item, std::string_view tag) {
  return std::find(item.tags.begin(), item.tags.end(), tag) != item.tags.end();
}

template <typename T>
std::optional<T> Decode(const base::json::Value& payload) {
  base::Result<T> out = base::json::Unmarshal<T>(payload.ToJson());
  if (!out) return std::nullopt;
  return std::move(*out);
}

bool HasAssets(const base::json::Value& annotation) {
  const base::json::Value* assets = annotation.Find("assets");
  return assets && assets->kind() == base::json::Value::Kind::kArray && !assets->items().empty();
}

// Takes one annotation into the entry when its kind is still free and it checks out.
void Accept(std::string_view type, const base::json::Value& payload, const api::HistoryItem& item,
            const bp::VerificationCodeRange& candidate, Entry& e) {
  bool plain_text = item.kind == "text" && !e.rich;
  if (type == bp::kQRPreviewType) {
    if (item.kind != "image" || !e.qr_preview.empty()) return;
    if (payload.kind() != base::json::Value::Kind::kString) return;
    if (bp::ValidQRText(payload.string_value())) e.qr_preview = payload.string_value();
  } else if (type == bp::kOTPPreviewType) {
    if (candidate.End == 0 || !e.verification_code.empty()) return;
    std::optional<bp::VerificationCodeRange> r = Decode<bp::VerificationCodeRange>(payload);
    if (!r || *r != candidate) return;
    // The candidate was found in this very text, so the range lies inside it.
    if (candidate.Start < 0 || candidate.End > static_cast<int64_t>(e.text.size()) ||
        candidate.Start >= candidate.End) {
      return;
    }
    e.verification_code = e.text.substr(candidate.Start, candidate.End - candidate.Start);
  } else if (type == bp::kJSONPreviewType) {
    if (!plain_text || e.json_preview) return;
    std::optional<bp::JSONSummary> local = bp::ReadJSONPreview(e.text);
    if (!local) return;
    std::optional<bp::JSONSummary> claimed = Decode<bp::JSONSummary>(payload);
    if (claimed && *claimed == *local) e.json_preview = std::make_shared<bp::JSONSummary>(*local);
  } else if (type == bp::kColorPreviewType) {
    if (!plain_text || e.color_preview) return;
    std::optional<bp::RGBColor> local = bp::ParseColor(e.text);
    if (!local) return;
    std::optional<bp::RGBColor> claimed = Decode<bp::RGBColor>(payload);
    if (claimed && *claimed == *local) e.color_preview = std::make_shared<bp::RGBColor>(*local);
  } else if (type == bp::kTablePreviewType) {
    if (item.kind != "files" || e.table_preview) return;
    if (std::optional<bp::TablePreview> t = bp::ParseTablePreview(payload.ToJson())) {
      e.table_preview = std::make_shared<bp::TablePreview>(std::move(*t));
    }
  } else if (type == bp::kVideoPreviewType) {
    if (item.kind != "files" || e.video_preview) return;
    std::optional<bp::VideoPreview> vp = Decode<bp::VideoPreview>(payload);
    if (vp && vp->Valid()) e.video_preview = std::make_shared<bp::VideoPreview>(std::move(*vp));
  } else if (type == bp::kArchivePreviewType) {
    if (item.kind != "files" || e.archive_preview) return;
    if (std::optional<bp::ArchivePreview> a = bp::ParseArchivePreview(payload.ToJson())) {
      e.archive_preview = std::make_shared<bp::ArchivePreview>(std::move(*a));
    }
  }
}

}  // namespace

bool CanLoadPreviews(const api::HistoryItem& item, const Entry& e) {
  if (item.kind == "text" && HasTag(item, kLinkTag)) return true;
  if (e.verification_candidate.end != 0) return true;
  if (item.kind == "files") return true;
  if (item.kind == "image") {
    return e.picture != nullptr && static_cast<int64_t>(item.total_bytes) <= kMaxPreviewImageBytes;
  }
  if (item.kind != "text" || e.rich || static_cast<int64_t>(e.text.size()) > kMaxPreviewTextBytes) {
    return false;
  }
  std::string_view t = base::TrimSpace(e.text);
  if (t.empty()) return false;
  if (t[0] == '#' || t[0] == '[' || t[0] == '{') return true;
  return t.size() >= 4 && base::EqualFoldAscii(t.substr(0, 4), "rgb(");
}

void RefreshPreviews(const base::Context& ctx, const api::Client* client, int edge,
                     const api::HistoryItem& item, Entry& e) {
  e.preview_revision = item.revision;
  e.link_preview.reset();
  e.verification_code.clear();
  e.qr_preview.clear();
  e.color_preview.reset();
  e.json_preview.reset();
  e.video_preview.reset();
  e.archive_preview.reset();
  e.table_preview.reset();
  const bp::VerificationCodeRange candidate{e.verification_candidate.start,
                                            e.verification_candidate.end};
  if (client == nullptr || !CanLoadPreviews(item, e)) return;
  api::Reply<std::vector<base::json::Value>> annotations = client->HistoryAnnotations(ctx, item.id);
  if (!annotations) return;
  if (item.kind == "text" && HasTag(item, kLinkTag)) {
    e.link_preview = images::LoadLinkPreview(ctx, *client, item.id, edge, *annotations);
  }
  for (const base::json::Value& annotation : *annotations) {
    if (HasAssets(annotation)) continue;
    const base::json::Value* type = annotation.Find("type");
    const base::json::Value* payload = annotation.Find("payload");
    if (!type || type->kind() != base::json::Value::Kind::kString || !payload) continue;
    Accept(type->string_value(), *payload, item, candidate, e);
  }
}

PreviewLoader PreviewLoaderFor(api::Client client) {
  auto shared = std::make_shared<const api::Client>(std::move(client));
  return PreviewLoader{
      .can_load = CanLoadPreviews,
      .refresh = [shared](const base::Context& ctx, int edge, const api::HistoryItem& item,
                          Entry& e) { RefreshPreviews(ctx, shared.get(), edge, item, e); },
  };
}

}  // namespace zuvi::desktopui::previews
