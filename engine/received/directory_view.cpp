#include "engine/received/directory_view.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/random.h"
#include "engine/content/content_io.h"
#include "engine/content/content_reader.h"
#include "engine/core/error.h"
#include "engine/core/inbox.h"
#include "engine/received/directory_manifest.h"

namespace zuvi::engine {
namespace {

namespace fs = std::filesystem;

base::Error ViewErr() { return NewErr(codes::kUnavailable, "cannot materialize directory"); }
base::Error PayloadErr() {
  return NewErr(codes::kUnavailable, "cannot materialize directory payload");
}

// path relative to base when it lies inside it; empty otherwise.
std::string InsideOf(const std::string& base, const std::string& path) {
  const fs::path rel =
      fs::path(path).lexically_normal().lexically_relative(fs::path(base).lexically_normal());
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return {};
  return rel.string();
}

// Link failures after which a copy is the only way.
bool NoLinkPossible(const base::Error& err) {
  if (err.Is(base::kErrEscapes) || err.Is(base::kErrUnsupported)) return true;
  const int e = base::ErrnoOf(err);
  return e == EXDEV || e == EOPNOTSUPP || e == EPERM || e == ENOSYS;
}

// Removes write permission from a view file that shares its inode with stored content.
bool MakeReadOnly(base::RootedDir& view, const std::string& rel) {
  auto f = view.OpenBeneath(rel, base::OpenMode::kRead | base::OpenMode::kNoFollow);
  if (!f) return false;
  const bool ok = f->SetMode(0400).has_value();
  (void)f->Close();
  return ok;
}

// Gives the object a working directory directly inside the inbox if it has none.
base::Status EnsureWorkDir(ContentStore& content, const std::string& inbox_dir, ContentObj& c) {
  {
    std::lock_guard lock(content.mu());
    if (!c.dir.empty()) return {};
  }
  if (!base::MkdirAll(inbox_dir, 0700)) return base::Err(ViewErr());
  std::string dir;
  for (;;) {
    dir = (fs::path(inbox_dir) / (std::string(kContentDirPrefix) + base::RandomHex(8))).string();
    base::Status made = base::Mkdir(dir, 0700);
    if (made) break;
    if (!made.error().Is(base::kErrExist)) return base::Err(ViewErr());
  }
  // Dropping the object reads dir under the store lock.
  std::lock_guard lock(content.mu());
  c.dir = std::move(dir);
  return {};
}

// One view build; on failure the destructor takes back the view and its charge.
class ViewBuild {
 public:
  // content and the directories must outlive the build.
  ViewBuild(ContentStore& content, const std::string& data_dir, const std::string& inbox_dir,
            ContentObj& c)
      : content_(content), data_dir_(data_dir), inbox_dir_(inbox_dir), c_(c) {}
  ~ViewBuild() {
    view_.Close();
    data_.Close();
    if (committed_ || !started_) return;
    if (charged_ != 0) content_.ReturnReserved(charged_);
    if (auto work = base::RootedDir::Open(c_.dir)) (void)work->RemoveAllBeneath(kDirectoryViewName);
  }
  ViewBuild(const ViewBuild&) = delete;
  ViewBuild& operator=(const ViewBuild&) = delete;

  base::Result<std::vector<std::string>> Run(const base::Context& ctx,
                                             const directory::Manifest& m) {
    ZUVI_RETURN_IF_ERROR(EnsureWorkDir(content_, inbox_dir_, c_));
    {
      auto work = base::RootedDir::Open(c_.dir);
      if (!work || !work->RemoveAllBeneath(kDirectoryViewName) ||
          !work->MkdirBeneath(kDirectoryViewName, 0700)) {
        return base::Err(ViewErr());
      }
      started_ = true;
      auto view = work->OpenDirBeneath(kDirectoryViewName);
      if (!view) return base::Err(ViewErr());
      view_ = std::move(*view);
    }
    auto data = base::RootedDir::Open(data_dir_);
    if (!data) return Fail(codes::kUnavailable, "directory storage unavailable");
    data_ = std::move(*data);
    const std::string view_path = (fs::path(c_.dir) / kDirectoryViewName).string();

    std::vector<std::string> roots;
    std::vector<std::string> prefixes;
    roots.reserve(m.roots.size());
    prefixes.reserve(m.roots.size());
    for (size_t i = 0; i < m.roots.size(); ++i) {
      std::string sub = fmt::format("r{}", i);
      if (!view_.MkdirBeneath(sub, 0700)) return base::Err(ViewErr());
      roots.push_back((fs::path(view_path) / sub / m.roots[i].name).string());
      prefixes.push_back(sub + "/" + m.roots[i].name);
    }
    const std::vector<const PartRec*> files = FileParts(std::as_const(c_));
    for (const directory::Entry& e : m.entries) {
      if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
      std::string rel = prefixes[static_cast<size_t>(e.root)];
      if (!e.path.empty()) rel += "/" + e.path;
      if (e.directory) {
        if (!view_.MkdirBeneath(rel, 0700)) return base::Err(ViewErr());
        continue;
      }
      ZUVI_RETURN_IF_ERROR(AddFile(ctx, *files[static_cast<size_t>(e.file)], e.size, rel,
                                   (fs::path(view_path) / rel).string()));
    }
    std::lock_guard lock(content_.mu());
    c_.owned += charged_;
    committed_ = true;
    return roots;
  }

 private:
  base::Status AddFile(const base::Context& ctx, const PartRec& part, int64_t size,
                       const std::string& rel, const std::string& target) {
    if (part.path.empty()) {
      return Fail(codes::kUnsupported, "host tree paths require materialization");
    }
    auto info = base::Lstat(part.path);
    if (!info || !info->IsRegular() || info->size != size) {
      return Fail(codes::kResourceExpired, "directory payload unavailable");
    }
    const std::string from = InsideOf(data_dir_, part.path);
    const std::string to = InsideOf(data_dir_, target);
    if (!from.empty() && !to.empty()) {
      base::Status linked = data_.LinkBeneath(from, to);
      if (linked) {
        if (MakeReadOnly(view_, rel)) return {};
        // A shared inode that stays writable would let the view change history: copy instead.
        if (!view_.RemoveBeneath(rel)) return base::Err(PayloadErr());
      } else if (!NoLinkPossible(linked.error())) {
        return base::Err(PayloadErr());
      }
    }
    StoredBudget* budget = content_.budget();
    if (budget == nullptr || !budget->ReserveStored(size, false)) {
      return Fail(codes::kResourceExhausted, "not enough directory view storage");
    }
    charged_ += size;
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ReadCloser> rc, OpenPart(ctx, part));
    base::Status copied = CopyDirectoryView(ctx, view_, rel, *rc, size);
    (void)rc->Close();
    return copied;
  }

  ContentStore& content_;
  const std::string& data_dir_;
  const std::string& inbox_dir_;
  ContentObj& c_;
  base::RootedDir view_;
  base::RootedDir data_;
  int64_t charged_ = 0;
  bool started_ = false;
  bool committed_ = false;
};

// The leased object with one more reference, dropped on destruction.
class HeldContent {
 public:
  HeldContent(ContentStore& store, std::shared_ptr<ContentObj> c)
      : store_(store), c_(std::move(c)) {}
  ~HeldContent() { store_.Unref(*c_); }
  HeldContent(const HeldContent&) = delete;
  HeldContent& operator=(const HeldContent&) = delete;
  ContentObj& operator*() const { return *c_; }
  ContentObj* operator->() const { return c_.get(); }

 private:
  ContentStore& store_;
  std::shared_ptr<ContentObj> c_;
};

}  // namespace

base::Status CopyDirectoryView(const base::Context& ctx, base::RootedDir& view,
                               std::string_view rel, base::Reader& r, int64_t size) {
  auto created = view.CreateBeneath(rel, 0600);
  if (!created) return base::Err(PayloadErr());
  base::File f = std::move(*created);
  CtxReader cr(ctx, r);
  std::array<uint8_t, 64 * 1024> buf;
  int64_t left = size;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, buf.size()));
    auto n = cr.Read(std::span<uint8_t>(buf.data(), want));
    if (!n) {
      (void)f.Close();
      return base::Err(InputErr(ctx, n.error()));
    }
    if (!f.Write(std::span<const uint8_t>(buf.data(), *n))) {
      (void)f.Close();
      return base::Err(PayloadErr());
    }
    left -= static_cast<int64_t>(*n);
  }
  if (!f.Close()) return base::Err(PayloadErr());
  return ExpectEOF(ctx, r);
}

base::Result<std::vector<std::string>> DirectoryViews::Paths(const base::Context& ctx,
                                                             std::string_view lease_id) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, gate_.Enter(ctx));
  ContentStore& store = content_;
  auto found = store.LookupContent(lease_id, true);
  if (!found || *found == nullptr) {
    return Fail(codes::kResourceExpired, "directory lease expired");
  }
  HeldContent c(store, std::move(*found));
  std::lock_guard tree(c->tree_mu);
  if (!c->tree_paths.empty()) return c->tree_paths;
  ZUVI_ASSIGN_OR_RETURN(std::optional<directory::Manifest> m, DirectoryManifest(*c));
  if (!m) return Fail(codes::kUnsupported, "content is not a directory snapshot");
  ViewBuild build(content_, data_dir_, inbox_dir_, *c);
  ZUVI_ASSIGN_OR_RETURN(std::vector<std::string> roots, build.Run(ctx, *m));
  c->tree_paths = roots;
  return roots;
}

base::Result<std::vector<std::string>> DirectoryViews::References(const base::Context& ctx,
                                                                  std::string_view lease_id) {
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  // This call skips the call gate, so it checks for a closed engine itself.
  if (gate_.Closed()) return base::Err(ErrClosed());
  ContentStore& store = content_;
  std::lock_guard lock(store.mu());
  auto leased = store.LeasedLocked(lease_id, "p1");
  if (!leased) {
    // A lease on content without parts cannot exist; any failure means the lease is gone.
    return Fail(codes::kResourceExpired, "directory lease expired");
  }
  for (const PartRec& p : leased->c->parts) {
    if (!p.tree_roots.empty()) return p.tree_roots;
  }
  return std::vector<std::string>();
}

}  // namespace zuvi::engine
