#include "engine/peer/lan_catalog.h"

#include <limits>
#include <utility>

#include "engine/content/content_io.h"
#include "engine/content/content_reader.h"
#include "engine/core/error.h"
#include "engine/received/directory_manifest.h"
#include "internal/directory/directory.h"
#include "internal/wire/wire.h"

namespace zuvi::engine::peer {
namespace {

constexpr int64_t kMaxEntries = 4294967295;

// An engine stream seen as the transfer library's positional reader.
class ReadAtAdapter final : public landirect::ReadAtCloser {
 public:
  explicit ReadAtAdapter(std::unique_ptr<ReadCloser> rc) : rc_(std::move(rc)) {}
  ~ReadAtAdapter() override { Close(); }
  base::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
    auto n = rc_->ReadAt(buf, offset);
    if (!n && n.error().Is(base::kErrEOF)) return size_t{0};
    return n;
  }
  void Close() override {
    if (rc_) (void)rc_->Close();
    rc_.reset();
  }

 private:
  std::unique_ptr<ReadCloser> rc_;
};

std::string JoinPath(const std::string& root, std::string_view rel) {
  std::string out = root;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view el = rel.substr(i, j - i);
    if (!el.empty() && el != ".") {
      out += "/";
      out += el;
    }
    i = j + 1;
  }
  return out;
}

class Planner {
 public:
  Planner(const base::Context& ctx, std::shared_ptr<ContentObj> c) : ctx_(ctx), c_(std::move(c)) {}

  base::Result<LanCatalog> Run() {
    ZUVI_ASSIGN_OR_RETURN(std::optional<directory::Manifest> manifest, DirectoryManifest(*c_));
    if (manifest) {
      ZUVI_RETURN_IF_ERROR(AddSnapshot(*manifest));
    } else {
      for (const PartRec& p : c_->parts) {
        if (p.desc.kind != part_kinds::kFile) continue;
        const std::string root = RootName(p.desc.name);
        if (p.desc.mime == kDirectoryReferenceMIME) {
          auto dir = std::dynamic_pointer_cast<DirectorySource>(p.src);
          if (!dir) return Fail(codes::kUnsupported, "LAN Direct directory source is unavailable");
          ZUVI_RETURN_IF_ERROR(AddDirectory(root, *dir));
          continue;
        }
        const PartRec* part = &p;
        ZUVI_RETURN_IF_ERROR(
            Add(root, p.desc.size, false,
                [c = c_, part](const base::Context& ctx) { return engine::OpenPart(ctx, *part); }));
      }
    }
    return std::move(cat_);
  }

 private:
  std::string RootName(std::string_view name) {
    const std::string safe = wire::SafeName(name);
    std::string candidate = safe;
    for (int n = 1;; ++n) {
      std::string key = directory::Key(candidate);
      if (!cat_.used.contains(key)) {
        cat_.used.insert(std::move(key));
        break;
      }
      candidate = std::to_string(n) + "-" + safe;
    }
    cat_.root = cat_.used.size() == 1 ? candidate : std::string(kLanMultiRootName);
    return candidate;
  }

  base::Status AddSnapshot(const directory::Manifest& m) {
    std::vector<std::string> roots;
    for (const directory::Root& r : m.roots) roots.push_back(RootName(r.name));
    const std::vector<const PartRec*> files = FileParts(std::as_const(*c_));
    for (const directory::Entry& e : m.entries) {
      if (e.root < 0 || static_cast<size_t>(e.root) >= roots.size()) {
        return Fail(codes::kInvalidArgument, "invalid directory manifest");
      }
      LanCatalog::Opener open;
      if (!e.directory) {
        if (e.file < 0 || static_cast<size_t>(e.file) >= files.size()) {
          return Fail(codes::kInvalidArgument, "invalid directory manifest");
        }
        const PartRec* part = files[static_cast<size_t>(e.file)];
        open = [c = c_, part](const base::Context& ctx) { return engine::OpenPart(ctx, *part); };
      }
      ZUVI_RETURN_IF_ERROR(
          Add(JoinPath(roots[static_cast<size_t>(e.root)], e.path), e.size, e.directory, open));
    }
    return {};
  }

  base::Status AddDirectory(const std::string& root, DirectorySource& dir) {
    auto listing = dir.ReadDirectory(ctx_);
    if (!listing) return base::Err(SourceErr(ctx_, listing.error()));
    for (const DirectoryEntry& e : listing->entries) {
      const std::string path = JoinPath(root, e.path);
      LanCatalog::Opener open;
      if (!e.directory) {
        if (!e.source) return Fail(codes::kInvalidArgument, "LAN Direct file source is missing");
        ZUVI_ASSIGN_OR_RETURN(open, DirectoryFileOpener(e.size, e.source));
      }
      ZUVI_RETURN_IF_ERROR(Add(path, e.directory ? 0 : e.size, e.directory, std::move(open)));
    }
    if (listing->verify) {
      if (auto st = listing->verify(ctx_); !st) return base::Err(SourceErr(ctx_, st.error()));
    }
    return {};
  }

  // An opener that hands out the file only while its size and version are what the listing saw.
  base::Result<LanCatalog::Opener> DirectoryFileOpener(int64_t size,
                                                       std::shared_ptr<FileSource> src) {
    auto first = src->Open(ctx_);
    if (!first) return base::Err(SourceErr(ctx_, first.error()));
    (void)first->reader->Close();
    if (first->meta.size != size) return Fail(codes::kSourceChanged, "LAN Direct source changed");
    return LanCatalog::Opener([src, meta = first->meta](const base::Context& ctx)
                                  -> base::Result<std::unique_ptr<ReadCloser>> {
      auto f = src->Open(ctx);
      if (!f) return base::Err(f.error());
      if (f->meta != meta) {
        (void)f->reader->Close();
        return base::Err(base::Error(landirect::kErrSourceChanged));
      }
      return std::move(f->reader);
    });
  }

  base::Status Add(const std::string& path, int64_t size, bool is_dir, LanCatalog::Opener open) {
    if (ctx_.Done()) return base::Err(CtxErr(ctx_.Err().error()));
    if (size < 0 || size > std::numeric_limits<int64_t>::max() - cat_.total ||
        static_cast<int64_t>(cat_.entries.size()) >= kMaxEntries) {
      return Fail(codes::kLimitExceeded, "LAN Direct manifest is too large");
    }
    landirect::Entry e;
    e.ID = static_cast<uint32_t>(cat_.entries.size() + 1);
    e.Path = path;
    e.Size = is_dir ? 0 : size;
    e.Directory = is_dir;
    if (is_dir) {
      cat_.is_dir = true;
    } else {
      ZUVI_RETURN_IF_ERROR(Inspect(open));
      ++cat_.files;
      cat_.total += size;
      cat_.openers[e.ID] = std::move(open);
    }
    cat_.entries.push_back(std::move(e));
    return {};
  }

  base::Status Inspect(const LanCatalog::Opener& open) {
    auto rc = open(ctx_);
    if (!rc) return base::Err(SourceErr(ctx_, rc.error()));
    const bool random = (*rc)->CanReadAt();
    (void)(*rc)->Close();
    if (!random) {
      return Fail(codes::kUnsupported, "LAN Direct requires a random-access file source");
    }
    return {};
  }

  const base::Context& ctx_;
  std::shared_ptr<ContentObj> c_;
  LanCatalog cat_;
};

}  // namespace

base::Result<std::unique_ptr<landirect::ReadAtCloser>> LanCatalog::Open(const base::Context& ctx,
                                                                        uint32_t id) const {
  auto it = openers.find(id);
  if (it == openers.end()) return base::Err(base::Error(landirect::kErrInvalidPayload));
  auto rc = it->second(ctx);
  if (!rc) return base::Err(base::Error(landirect::kErrSourceChanged));
  if (!(*rc)->CanReadAt()) {
    (void)(*rc)->Close();
    return base::Err(base::Error(landirect::kErrSourceChanged));
  }
  return std::unique_ptr<landirect::ReadAtCloser>(new ReadAtAdapter(std::move(*rc)));
}

base::Result<LanCatalog> PlanLANFiles(const base::Context& ctx, std::shared_ptr<ContentObj> c) {
  return Planner(ctx, std::move(c)).Run();
}

}  // namespace zuvi::engine::peer
