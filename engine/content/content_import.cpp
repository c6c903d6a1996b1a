#include "engine/content/content_import.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"
#include "engine/content/content_image.h"
#include "engine/content/content_io.h"
#include "engine/core/error.h"
#include "internal/clip/clip.h"
#include "internal/imagecapture/imagecapture.h"
#include "internal/wire/wire.h"

namespace zuvi::engine {
namespace {

constexpr std::string_view kPNG = "image/png";
constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr size_t kPNGHeadBytes = 4096;

constexpr std::array<std::string_view, 9> kSupportedFormats = {
    "text/plain", "text/html", "image/png",  "image/tiff", "image/jpeg",
    "image/webp", "image/gif", "image/heic", "image/heif"};

bool Supported(std::string_view mime) {
  return mime == kDirectoryManifestMIME ||
         std::find(kSupportedFormats.begin(), kSupportedFormats.end(), mime) !=
             kSupportedFormats.end();
}

std::string NormalizeMIME(std::string_view mime) { return base::AsciiLower(base::TrimSpace(mime)); }

bool IsPNGHeader(std::span<const uint8_t> bytes) {
  return imagecapture::HeaderMIME(bytes.first(std::min(bytes.size(), kPNGHeadBytes)),
                                  static_cast<int64_t>(bytes.size())) == kPNG;
}

// More than kMaxContentParts parts are allowed only for a list of host-owned persistent files.
bool ManyPartsAllowed(const ContentInput& in) {
  if (!in.representations.empty() || !in.file_image_png.empty()) return false;
  return std::all_of(in.files.begin(), in.files.end(), [](const FileInput& f) {
    return f.reader == nullptr && dynamic_cast<PersistentFileSource*>(f.source.get()) != nullptr;
  });
}

bool IsText(std::string_view mime) { return mime == "text/plain" || mime == "text/html"; }

// The bytes of rep the size limit counts: a text made valid UTF-8 by the bytes its source gave,
// unless making those valid could not have lengthened them so far (each invalid byte becoming the
// three of U+FFFD at most); any other by its size.
int64_t CountedSize(const RepresentationInput& rep, std::string_view mime) {
  constexpr int64_t kMostGrowth = 3;
  if (rep.given <= 0 || !IsText(mime)) return rep.size;
  const bool possible = rep.given >= (rep.size + kMostGrowth - 1) / kMostGrowth;
  return possible ? rep.given : rep.size;
}

// What validation found out, for the later phases.
struct Checked {
  std::vector<std::string> rep_mimes;
  std::vector<std::string> file_mimes;
  std::vector<std::string> safe_names;
  int64_t stored = 0;  // representations plus streamed files
  int64_t total = 0;   // every declared size
};

base::Result<Checked> Validate(const ContentInput& in, int64_t max_total_bytes) {
  if (!sourceapp::Validate(in.source_application)) {
    return Fail(codes::kInvalidArgument, "invalid source application metadata");
  }
  if (in.representations.empty() && in.files.empty()) {
    return Fail(codes::kInvalidArgument, "the content is empty");
  }
  const size_t parts = in.representations.size() + in.files.size();
  if (parts > static_cast<size_t>(kMaxContentParts) && !ManyPartsAllowed(in)) {
    return Fail(codes::kLimitExceeded, "too many parts");
  }
  Checked out;
  const auto add_total = [&](int64_t size) -> base::Status {
    if (__builtin_add_overflow(out.total, size, &out.total)) {
      return Fail(codes::kLimitExceeded, "the content is over the size limit");
    }
    return {};
  };
  std::set<std::string, std::less<>> seen;
  out.rep_mimes.reserve(in.representations.size());
  for (const RepresentationInput& rep : in.representations) {
    std::string mime = NormalizeMIME(rep.mime);
    if (!Supported(mime)) return Fail(codes::kUnsupported, "unsupported format");
    if (!seen.insert(mime).second) {
      return Fail(codes::kInvalidArgument, "a format appears twice");
    }
    if (rep.reader == nullptr || rep.size < 1) {
      return Fail(codes::kInvalidArgument, "a representation is empty");
    }
    if (CountedSize(rep, mime) > RepresentationLimit(mime)) {
      return Fail(codes::kLimitExceeded, "a representation is over the size limit");
    }
    ZUVI_RETURN_IF_ERROR(add_total(rep.size));
    out.stored += rep.size;
    out.rep_mimes.push_back(std::move(mime));
  }
  out.file_mimes.reserve(in.files.size());
  out.safe_names.reserve(in.files.size());
  for (const FileInput& f : in.files) {
    if (base::TrimSpace(f.name).empty() || f.name.size() > kMaxFileNameBytes) {
      return Fail(codes::kInvalidArgument, "a file needs a name of at most 255 bytes");
    }
    if ((f.reader == nullptr) == (f.source == nullptr)) {
      return Fail(codes::kInvalidArgument, "give a file either a Reader or a Source");
    }
    if (f.size < 0) return Fail(codes::kInvalidArgument, "negative file size");
    if (f.reader != nullptr && f.size > kMaxStreamedFileBytes) {
      return Fail(codes::kLimitExceeded, "a file is over the size limit");
    }
    ZUVI_RETURN_IF_ERROR(add_total(f.size));
    out.safe_names.push_back(wire::SafeName(f.name));
    std::string mime = NormalizeMIME(f.mime);
    out.file_mimes.push_back(mime.empty() ? std::string(kOctetStream) : std::move(mime));
    if (f.reader != nullptr) out.stored += f.size;  // cannot overflow: bounded by total
  }
  if (out.stored > kMaxStoredContentBytes || out.stored > max_total_bytes) {
    return Fail(codes::kLimitExceeded, "the content is over the size limit");
  }
  return out;
}

// Reads one in-memory representation and checks what its format requires.
base::Result<std::vector<uint8_t>> ReadRepresentation(const base::Context& ctx,
                                                      const RepresentationInput& rep,
                                                      std::string_view mime) {
  std::vector<uint8_t> data(static_cast<size_t>(rep.size));
  CtxReader cr(ctx, *rep.reader);
  if (base::Status st = base::ReadFull(cr, data); !st) {
    return base::Err(InputErr(ctx, st.error()));
  }
  ZUVI_RETURN_IF_ERROR(ExpectEOF(ctx, *rep.reader));
  if (mime == kPNG && !IsPNGHeader(data)) {
    return Fail(codes::kInvalidArgument, "the image is not a valid PNG");
  }
  if (IsText(mime) && !base::ValidUTF8(base::AsText(data))) {
    return Fail(codes::kInvalidArgument, "text is not valid UTF-8");
  }
  return data;
}

// Releases what a failed build holds: cache pins, the reservation and the staging directory.
class BuildGuard {
 public:
  BuildGuard(ContentStore& store, ContentObj& c) : store_(store), c_(c) {}
  ~BuildGuard() {
    if (committed_) return;
    if (!c_.cached.empty() && store_.cache() != nullptr) store_.cache()->Release(c_.cached);
    store_.ReturnReserved(c_.owned);
    if (!c_.dir.empty()) (void)base::RemoveAll(c_.dir);
  }
  void Commit() { committed_ = true; }

 private:
  ContentStore& store_;
  ContentObj& c_;
  bool committed_ = false;
};

base::Result<PartRec> BuildSourceFile(ContentStore& store, const base::Context& ctx, ContentObj& c,
                                      const FileInput& f, PartRec p) {
  const bool directory = dynamic_cast<DirectorySource*>(f.source.get()) != nullptr;
  if (directory) {
    if (f.size != 0) {
      return Fail(codes::kInvalidArgument, "directory reference size must be zero");
    }
    p.desc.mime = std::string(kDirectoryReferenceMIME);
  }
  auto opened = f.source->Open(ctx);
  if (!opened) return base::Err(SourceErr(ctx, opened.error()));
  if (opened->reader) (void)opened->reader->Close();
  if (opened->meta.size != f.size) {
    return Fail(codes::kInvalidArgument, "a file's size differs from the declared size");
  }
  p.src = f.source;
  p.meta = std::move(opened->meta);
  p.desc.referenced = true;
  if (const auto* persistent = dynamic_cast<const PersistentFileSource*>(f.source.get());
      persistent != nullptr && store.cache() != nullptr) {
    if (auto id = store.cache()->PinPath(persistent->PersistentRef())) {
      p.cache = *id;
      c.cached.push_back(std::move(*id));
    }
  }
  return p;
}

base::Result<PartRec> BuildStreamedFile(ContentStore& store, const base::Context& ctx,
                                        ContentObj& c, const FileInput& f, size_t file_index,
                                        std::string_view safe_name, PartRec p) {
  ZUVI_RETURN_IF_ERROR(store.EnsureContentDir(c));
  const std::filesystem::path sub = std::filesystem::path(c.dir) / fmt::format("f{}", file_index);
  if (!base::Mkdir(sub.string(), 0700)) return Fail(codes::kUnavailable, "cannot store the file");
  p.path = (sub / safe_name).string();
  ZUVI_RETURN_IF_ERROR(CopyIn(ctx, p.path, *f.reader, f.size));
  return p;
}

}  // namespace

int64_t RepresentationLimit(std::string_view mime) {
  return clip::IsOriginalImage(mime) ? kMaxOriginalImageBytes : kMaxRepresentationBytes;
}

base::Result<ContentHandle> ImportToStore(ContentStore& store, const base::Context& ctx,
                                          const ContentInput& in, const ImportEnv& env) {
  ZUVI_ASSIGN_OR_RETURN(Checked checked, Validate(in, env.max_total_bytes));

  // Reservation, before any byte is read.
  StoredBudget* budget = store.budget();
  if (budget == nullptr) return Fail(codes::kInternal, "internal error");
  int64_t reservation =
      checked.stored + static_cast<int64_t>(sourceapp::Encode(in.source_application).size());
  if (!budget->ReserveStored(reservation, false)) {
    return base::Err(
        NewRetryableErr(codes::kResourceExhausted, "not enough storage for this content"));
  }
  std::vector<uint8_t> picture;
  const int64_t picture_size = static_cast<int64_t>(in.file_image_png.size());
  if (in.files.size() == 1 && picture_size >= 1 && picture_size <= kMaxFileImageBytes &&
      env.wants_file_image && env.wants_file_image() &&
      dynamic_cast<DirectorySource*>(in.files[0].source.get()) == nullptr &&
      IsPNGHeader(in.file_image_png) && budget->TryReserveStored(picture_size)) {
    picture = in.file_image_png;
    reservation += picture_size;
  }

  auto c = std::make_shared<ContentObj>();
  c->source = sourceapp::Clone(in.source_application);
  c->copy_id = in.observation_key;
  c->id = store.NewID();
  c->total = checked.total;
  c->owned = reservation;
  c->file_image_png = std::move(picture);
  BuildGuard guard(store, *c);

  c->parts.reserve(in.representations.size() + in.files.size());
  for (size_t i = 0; i < in.representations.size(); ++i) {
    const RepresentationInput& rep = in.representations[i];
    const std::string& mime = checked.rep_mimes[i];
    const std::string part_id = fmt::format("p{}", c->parts.size() + 1);
    if (clip::IsOriginalImage(mime)) {
      ZUVI_ASSIGN_OR_RETURN(
          PartRec p, ImportOriginalImage(store, ctx, *c, part_id, mime, rep.size, *rep.reader));
      c->parts.push_back(std::move(p));
      continue;
    }
    ZUVI_ASSIGN_OR_RETURN(std::vector<uint8_t> data, ReadRepresentation(ctx, rep, mime));
    PartRec p;
    p.desc = {part_id, std::string(part_kinds::kRepresentation), mime, "", rep.size, false};
    p.data = std::move(data);
    c->parts.push_back(std::move(p));
  }
  for (size_t i = 0; i < in.files.size(); ++i) {
    const FileInput& f = in.files[i];
    PartRec p;
    p.desc = {fmt::format("p{}", c->parts.size() + 1),
              std::string(part_kinds::kFile),
              checked.file_mimes[i],
              checked.safe_names[i],
              f.size,
              false};
    auto built = f.source
                     ? BuildSourceFile(store, ctx, *c, f, std::move(p))
                     : BuildStreamedFile(store, ctx, *c, f, i, checked.safe_names[i], std::move(p));
    if (!built) return base::Err(built.error());
    c->parts.push_back(std::move(*built));
  }

  guard.Commit();
  return store.RegisterWithLease(std::move(c));
}

base::Result<ContentHandle> ContentImporter::Import(const base::Context& ctx,
                                                    const ContentInput& input) const {
  ImportEnv env;
  env.max_total_bytes = policy_.MaxTotalBytes();
  env.wants_file_image = [this] { return policy_.WantsFileImage(); };
  return ImportToStore(store_, ctx, input, env);
}

}  // namespace zuvi::engine
