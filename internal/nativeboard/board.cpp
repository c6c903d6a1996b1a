#include <filesystem>

#include "internal/imagecapture/imagecapture.h"
#include "internal/nativeboard/nativeboard.h"
#include "internal/nativeboard/source_app.h"
#include "platform/clipboard/formats.h"

namespace zuvi::nativeboard {
namespace {

namespace pc = platform::clipboard;
namespace ic = imagecapture;

base::Error Unavailable() { return ic::ToError(ic::Codes::kUnavailable); }

bool NoData(const base::Error& e) { return e.Is(pc::kErrNoData); }

// A path without "." and ".." steps or a trailing separator.
std::string CleanPath(std::string_view path) {
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// The file list the owner offers, or an empty list when it offers none.
base::Result<std::vector<clip::File>> ReadFiles(Access& access, const base::Context& ctx,
                                                const std::vector<pc::ReadStep>& steps) {
  std::vector<clip::File> files;
  for (const pc::ReadStep& step : steps) {
    if (step.format != "text/uri-list") continue;
    base::Result<std::vector<uint8_t>> bytes = access.Read(ctx, step.target, kMaxFileListBytes);
    if (!bytes) {
      if (NoData(bytes.error())) return files;
      return base::Err(std::move(bytes).error());
    }
    std::vector<uint8_t> list = pc::DecodeTarget(step.decode, std::move(*bytes));
    std::vector<std::string> paths;
    for (const std::string& p : pc::ParseUriList(base::AsText(list))) {
      if (!p.starts_with('/')) continue;  // only absolute paths name a local file
      paths.push_back(CleanPath(p));
    }
    for (const pc::File& f : pc::DescribeFiles(paths)) {
      clip::File file;
      file.name = f.name;
      file.path = f.path;
      if (f.exists) {
        file.size = f.directory ? 0 : f.size;
        file.directory = f.directory;
      }
      files.push_back(std::move(file));
    }
  }
  return files;
}

// One text row: its target read, decoded and kept when non-empty and within the limit. "HTML
// Format" (another platform's HTML block) comes before the plain text/html target.
base::Status ReadTextParts(Access& access, const base::Context& ctx,
                           const std::vector<std::string>& targets,
                           const std::vector<pc::ReadStep>& steps, clip::Snapshot& snap) {
  auto add = [&](std::string_view format, base::Result<std::vector<uint8_t>> bytes,
                 auto decode) -> base::Status {
    if (!bytes) {
      if (NoData(bytes.error()) || bytes.error().Is(pc::kErrTooLarge)) return {};
      return base::Err(std::move(bytes).error());
    }
    std::vector<uint8_t> data = decode(std::move(*bytes));
    if (data.empty() || data.size() > kMaxTextBytes) return {};
    clip::Part part;
    part.format = std::string(format);
    part.data = std::move(data);
    snap.parts.push_back(std::move(part));
    return {};
  };
  for (const pc::ReadStep& step : steps) {
    if (step.format != "text/plain") continue;
    ZUVI_RETURN_IF_ERROR(
        add("text/plain", access.Read(ctx, step.target, kMaxTextBytes),
            [&](std::vector<uint8_t> b) { return pc::DecodeTarget(step.decode, std::move(b)); }));
  }
  bool block = std::find(targets.begin(), targets.end(), "HTML Format") != targets.end();
  base::Result<std::vector<uint8_t>> html =
      block ? access.Read(ctx, "HTML Format", kMaxTextBytes) : base::Err(pc::kErrNoData);
  if (html || !NoData(html.error())) {
    return add("text/html", std::move(html), DecodeClipboardHTML);
  }
  for (const pc::ReadStep& step : steps) {
    if (step.format != "text/html") continue;
    ZUVI_RETURN_IF_ERROR(
        add("text/html", access.Read(ctx, step.target, kMaxTextBytes),
            [&](std::vector<uint8_t> b) { return pc::DecodeTarget(step.decode, std::move(b)); }));
  }
  return {};
}

// At most one image, proven complete; an image that cannot be captured fails the read.
base::Status ReadImagePart(Access& access, const base::Context& ctx,
                           const std::vector<std::string>& targets, clip::Snapshot& snap) {
  std::vector<ic::Offer> offers;
  for (const std::string& t : targets) offers.push_back(ic::Offer{t});
  ic::Choice choice = ic::Choose(offers, AcceptedImageTypes(), /*keep_first=*/false,
                                 /*derived_bitmap_available=*/false, /*byte_limit=*/0);
  if (choice.kind == ic::kKindReject) return base::Err(ic::ToError(choice.code));
  if (choice.kind != ic::kKindReadEncoded) return {};
  if (ctx.Done()) return base::Err(Unavailable());
  base::Result<std::vector<uint8_t>> bytes =
      access.Read(ctx, choice.token, static_cast<size_t>(choice.limit));
  if (!bytes) {
    if (bytes.error().Is(pc::kErrTooLarge)) {
      return base::Err(ic::ToError(ic::Codes::kLimitExceeded));
    }
    if (NoData(bytes.error())) return base::Err(Unavailable());
    return base::Err(std::move(bytes).error());
  }
  base::BytesReader r(*bytes);
  ic::Code code = ic::ValidateComplete(choice.mime, r, static_cast<int64_t>(bytes->size()));
  if (!code.empty()) return base::Err(ic::ToError(code));
  clip::Part part;
  part.format = std::string(choice.mime);
  part.data = std::move(*bytes);
  snap.parts.push_back(std::move(part));
  return {};
}

base::Result<clip::Snapshot> ReadSnapshot(Access& access, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(Source source, ClipboardSource(access, ctx));
  clip::Snapshot snap;
  snap.copy_id = source.generation;
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> targets, access.Targets(ctx));
  std::vector<pc::ReadStep> steps = pc::PlanReads(targets);
  ZUVI_ASSIGN_OR_RETURN(snap.files, ReadFiles(access, ctx, steps));
  if (snap.files.empty()) {
    ZUVI_RETURN_IF_ERROR(ReadTextParts(access, ctx, targets, steps, snap));
    ZUVI_RETURN_IF_ERROR(ReadImagePart(access, ctx, targets, snap));
  }
  // The same owner that took the selection again, or another one, means mixed content.
  if (access.Changes() != source.changes) return base::Err(kErrChangedDuringRead);
  ZUVI_ASSIGN_OR_RETURN(std::optional<pc::OwnerState> now, access.Owner(ctx, false));
  if ((now ? now->copy_id : std::string()) != source.generation) {
    return base::Err(kErrChangedDuringRead);
  }
  snap.source_application = std::move(source.application);
  return snap;
}

}  // namespace

const std::vector<std::string>& AcceptedImageTypes() {
  static const std::vector<std::string> types{"image/png", "image/jpeg", "image/tiff", "image/webp",
                                              "image/gif", "image/heic", "image/heif"};
  return types;
}

base::Result<Source> ClipboardSource(Access& access, const base::Context& ctx) {
  Source source;
  source.changes = access.Changes();
  ZUVI_ASSIGN_OR_RETURN(std::optional<pc::OwnerState> owner, access.Owner(ctx, true));
  if (!owner) return source;
  source.generation = owner->copy_id;
  if (owner->source) source.application = ApplicationOf(*owner->source, DataDirs());
  return source;
}

Board Board::WithAccess(AccessOpener opener) { return Board(std::move(opener)); }

base::Result<std::unique_ptr<Access>> Board::Open() const {
  base::Result<std::unique_ptr<Access>> access = opener_();
  if (!access) return base::Err(ic::ToError(ic::Codes::kUnavailable));
  return access;
}

base::Result<clip::Snapshot> Board::Read() const {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Access> access, Open());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kReadDeadlineMs);
  return ReadSnapshot(*access, ctx);
}

base::Result<std::string> Board::ClipboardGeneration() const {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Access> access, Open());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kReadDeadlineMs);
  ZUVI_ASSIGN_OR_RETURN(std::optional<pc::OwnerState> owner, access->Owner(ctx, false));
  return owner ? owner->copy_id : std::string();
}

base::Result<Source> Board::ClipboardSource() const {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<Access> access, Open());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kReadDeadlineMs);
  return nativeboard::ClipboardSource(*access, ctx);
}

}  // namespace zuvi::nativeboard
