// The preview enricher: decides which previews an item gets and builds them.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/text.h"
#include "internal/plugins/builtinpreview/builtinpreview.h"
#include "internal/plugins/builtinpreview/link.h"
#include "internal/plugins/builtinpreview/parsers.h"

namespace zuvi::builtinpreview {
namespace {

constexpr size_t kMaxImageRead = 32 << 20;
constexpr size_t kMaxVideoRead = 32 << 20;
constexpr size_t kMaxTableRead = 1 << 20;
constexpr size_t kMaxSpreadsheetRead = 16 << 20;
constexpr int64_t kParserTimeMs = 10000;

// Reads at most max bytes of the part (a leading part of a larger one).
base::Result<std::string> ReadPrefix(const base::Context& ctx, plugin::EnrichContext& ec,
                                     int64_t index, size_t max) {
  ZUVI_ASSIGN_OR_RETURN(plugin::PartReader r, ec.OpenPart(ctx, index));
  std::string out;
  std::vector<uint8_t> buf(64 * 1024);
  while (out.size() < max) {
    size_t want = std::min(buf.size(), max - out.size());
    auto n = r->Read(std::span<uint8_t>(buf.data(), want));
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return base::Err(n.error());
    }
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  return out;
}

template <typename T>
void AddAnnotation(plugin::EnrichmentResult& res, std::string_view type, const T& payload) {
  auto json = base::json::Marshal(payload);
  if (!json) return;
  res.annotations.push_back({std::string(type), std::move(*json), {}});
}

Deadline ParserDeadline(const base::Context& ctx) {
  int64_t ms = kParserTimeMs;
  if (auto remaining = ctx.Remaining()) ms = std::min(ms, std::max<int64_t>(*remaining, 0));
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

Plugin::Plugin(const AddressPolicy* policy) : policy_(policy) {}

base::Status Plugin::Configure(const Settings& settings) {
  ZUVI_RETURN_IF_ERROR(settings.Validate());
  settings_ = settings.resolve();
  return {};
}

base::Status Plugin::Init(const base::Context&, plugin::Host&, const plugin::Config& config) {
  Settings settings;
  if (auto it = config.find("preview"); it != config.end() && !it->second.is_null()) {
    if (auto st = base::json::Decode(it->second, settings); !st) {
      return base::Err(base::WrapAs(plugin::kErrInvalidConfig, st.error(), "preview"));
    }
  }
  if (auto st = Configure(settings); !st) {
    return base::Err(base::WrapAs(plugin::kErrInvalidConfig, st.error(), kPluginID));
  }
  return {};
}

base::Status Plugin::Start(const base::Context&) { return {}; }
base::Status Plugin::Close(const base::Context&) { return {}; }

plugin::Spec Plugin::Spec() const {
  plugin::Spec spec;
  spec.id = std::string(kPluginID);
  spec.version = "1.0.0";
  spec.api_version = 1;
  spec.capabilities = {"enricher"};
  plugin::EnricherSpec e;
  e.accepts = {"text", "image", "files"};
  e.triggers = {"on_commit", "on_demand", "manual"};
  e.annotations = {std::string(kLinkPreviewType),    std::string(kOTPPreviewType),
                   std::string(kColorPreviewType),   std::string(kJSONPreviewType),
                   std::string(kQRPreviewType),      std::string(kVideoPreviewType),
                   std::string(kArchivePreviewType), std::string(kTablePreviewType)};
  // Up to three page requests of at most 15 seconds each, plus the file readers.
  e.timeout_ms = 60000;
  spec.enricher = std::move(e);
  return spec;
}

base::Status Plugin::Enrich(const base::Context& ctx, plugin::EnrichContext& ec) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  plugin::Item item = ec.Item();
  plugin::EnrichmentResult res;
  res.status = "ok";
  const resolvedSettings& s = settings_;

  if (item.type == "text" && !item.text.empty()) {
    const std::string& text = item.text;
    if (s.OTPPreview) {
      if (auto code = FindVerificationCode(text)) AddAnnotation(res, kOTPPreviewType, *code);
    }
    if (s.ColorPreview) {
      if (auto color = ParseColor(text)) AddAnnotation(res, kColorPreviewType, *color);
    }
    if (s.JSONPreview) {
      if (auto summary = ReadJSONPreview(text)) AddAnnotation(res, kJSONPreviewType, *summary);
    }
    if (s.LinkPreview) {
      if (auto link = SingleWebLink(text);
          link && !IsExcludedHost(HostOf(*link), s.ExcludedDomains)) {
        LinkOptions lo{.policy = policy_,
                       .timeout_ms = s.RequestTimeoutSec * 1000,
                       .fetch_favicon = s.FetchFavicon,
                       .fetch_thumbnail = s.FetchThumbnail};
        // A page that cannot be fetched simply gets no preview.
        if (auto ann = BuildLinkPreview(ctx, *link, lo); ann && *ann) {
          res.annotations.push_back(std::move(**ann));
        }
      }
    }
  }

  std::vector<plugin::ActionPart> parts = ec.Parts();
  if (item.type == "image" && s.QRPreview) {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].file || parts[i].mime != "image/png") continue;
      ZUVI_ASSIGN_OR_RETURN(std::string png,
                            ReadPrefix(ctx, ec, static_cast<int64_t>(i), kMaxImageRead));
      if (auto qr = DecodeQRFromPNG(png)) {
        std::string json;
        base::json::AppendString(json, *qr);
        res.annotations.push_back({std::string(kQRPreviewType), std::move(json), {}});
      }
      break;
    }
  }

  if (item.type == "files") {
    int64_t file_count = 0, video_count = 0, archive_count = 0, table_count = 0;
    int64_t first_video = -1, first_archive = -1, first_table = -1;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].file) continue;
      ++file_count;
      int64_t idx = static_cast<int64_t>(i);
      if (IsVideoFilename(parts[i].name)) {
        if (video_count++ == 0) first_video = idx;
      } else if (!ArchiveFormatFromName(parts[i].name).empty()) {
        if (archive_count++ == 0) first_archive = idx;
      } else if (!TableFormatFromName(parts[i].name).empty()) {
        // The first table of a kind whose preview is on: a delimited file or a spreadsheet.
        if (s.CSVPreview && table_count++ == 0) first_table = idx;
      } else if (!SpreadsheetFormatFromName(parts[i].name).empty()) {
        if (s.SpreadsheetPreview && table_count++ == 0) first_table = idx;
      }
    }
    if (s.VideoPreview && first_video >= 0) {
      const auto& part = parts[static_cast<size_t>(first_video)];
      ZUVI_ASSIGN_OR_RETURN(std::string bytes, ReadPrefix(ctx, ec, first_video, kMaxVideoRead));
      if (auto v = ReadVideoPreview(bytes, part.name, part.size, ParserDeadline(ctx))) {
        v->FileCount = file_count;
        v->VideoCount = video_count;
        AddAnnotation(res, kVideoPreviewType, *v);
      }
    }
    if (s.ArchivePreview && first_archive >= 0) {
      const auto& part = parts[static_cast<size_t>(first_archive)];
      ZUVI_ASSIGN_OR_RETURN(plugin::PartReader r, ec.OpenPart(ctx, first_archive));
      if (auto a = ReadArchivePreview(*r, part.name, ParserDeadline(ctx))) {
        a->FileCount = file_count;
        a->ArchiveCount = archive_count;
        res.search_docs.push_back({"preview", a->SearchTerms()});
        AddAnnotation(res, kArchivePreviewType, *a);
      }
    }
    if (first_table >= 0) {
      const auto& part = parts[static_cast<size_t>(first_table)];
      const bool sheet = !SpreadsheetFormatFromName(part.name).empty();
      ZUVI_ASSIGN_OR_RETURN(
          std::string bytes,
          ReadPrefix(ctx, ec, first_table, sheet ? kMaxSpreadsheetRead : kMaxTableRead));
      if (auto t = sheet ? ReadSpreadsheetPreview(bytes, part.name, ParserDeadline(ctx))
                         : ReadTablePreview(bytes, part.name, part.size)) {
        t->FileCount = file_count;
        res.search_docs.push_back({"preview", t->SearchTerms()});
        AddAnnotation(res, kTablePreviewType, *t);
      }
    }
  }
  return ec.SetResult(std::move(res));
}

}  // namespace zuvi::builtinpreview
