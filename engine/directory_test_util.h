// A migration-mode engine with one sync backend for the folder tests, host folders that list
// and verify as told, and builders for selections and stored snapshots.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/content_hash.h"
#include "engine/content/content_test_util.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/received/folder_listing.h"
#include "internal/directory/directory.h"

namespace zuvi::engine::testing {

// A host folder: a fixed listing (verify counts its calls and may fail), and a folder page.
class FakeFolder final : public DirectorySource, public FolderLister {
 public:
  base::Result<OpenedFile> Open(const base::Context&) override {
    return OpenedFile{std::make_unique<CountingStream>("", nullptr), FileMeta{0, "dir-v1"}};
  }
  std::string PersistentRef() const override { return "host:folder"; }
  base::Result<DirectoryListing> ReadDirectory(const base::Context&) override {
    DirectoryListing l;
    l.entries = entries;
    if (with_verify) {
      l.verify = [this](const base::Context&) -> base::Status {
        ++verifies;
        if (verify_error) return base::Err(*verify_error);
        return {};
      };
    }
    return l;
  }
  base::Result<FolderListing> ListFolder(const base::Context&, int64_t limit) override {
    last_limit = limit;
    return page;
  }

  // Adds a file entry with its own source and returns the source.
  std::shared_ptr<FakeSource> AddFile(std::string path, std::string bytes) {
    auto src = std::make_shared<FakeSource>(std::move(bytes), "v1");
    entries.push_back({std::move(path), false, static_cast<int64_t>(src->bytes.size()), src});
    return src;
  }
  void AddDir(std::string path) { entries.push_back({std::move(path), true, 0, nullptr}); }

  std::vector<DirectoryEntry> entries{{"", true, 0, nullptr}};
  bool with_verify = true;
  std::optional<base::Error> verify_error;
  int verifies = 0;
  FolderListing page;
  int64_t last_limit = -1;
};

// One file of a stored snapshot: its place and bytes.
struct SnapFile {
  int64_t root = 0;
  std::string path;
  std::string bytes;
};

inline std::string Sha256Hex(std::string_view bytes) {
  ContentSha256 h;
  h.Update(bytes);
  return h.FinalHex();
}

class FolderEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.migration_mode = true;
    o.clock = &clock_;
    o.extra_backends = {"peer"};
    if (tweak_) tweak_(o);
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o)));
  }
  void TearDown() override { engine_.Close(ctx_); }

  Core& C() { return engine_->core(); }
  void EditSettings(const std::function<void(Settings&)>& edit) {
    std::lock_guard lock(C().mu());
    edit(C().settings->MutableValueLocked());
  }
  // The object behind a lease (no reference taken: the lease keeps it).
  std::shared_ptr<ContentObj> Obj(const std::string& lease) {
    auto c = C().content->LookupContent(lease, false);
    EXPECT_TRUE(c && *c) << (c ? "" : c.error().message());
    return c ? *c : nullptr;
  }
  // A selection of host sources, one file part each.
  ContentHandle ImportSelection(
      std::vector<std::pair<std::string, std::shared_ptr<FileSource>>> in) {
    ContentInput input;
    for (auto& [name, src] : in) {
      auto* file = dynamic_cast<FakeSource*>(src.get());
      const int64_t size = file != nullptr ? static_cast<int64_t>(file->bytes.size()) : 0;
      input.files.push_back({name, "", size, nullptr, src});
    }
    auto h = engine_->ImportContent(ctx_, input);
    EXPECT_TRUE(h) << h.error().message();
    return h ? *h : ContentHandle{};
  }
  // A snapshot as it would arrive: the manifest (real digests) and staged file parts.
  ContentHandle ImportSnapshot(const std::vector<directory::Root>& roots,
                               const std::vector<std::string>& dirs,
                               const std::vector<SnapFile>& files) {
    auto h = TryImportSnapshot(roots, dirs, files);
    EXPECT_TRUE(h) << h.error().message();
    return h ? *h : ContentHandle{};
  }

  base::Result<ContentHandle> TryImportSnapshot(const std::vector<directory::Root>& roots,
                                                const std::vector<std::string>& dirs,
                                                const std::vector<SnapFile>& files) {
    directory::Manifest m;
    m.roots = roots;
    for (size_t r = 0; r < roots.size(); ++r) {
      if (roots[r].directory) m.entries.push_back({static_cast<int64_t>(r), "", true, 0, 0, ""});
    }
    for (const std::string& d : dirs) m.entries.push_back({0, d, true, 0, 0, ""});
    std::vector<ScriptedReader> readers;
    readers.reserve(files.size());
    ContentInput input;
    for (size_t i = 0; i < files.size(); ++i) {
      const SnapFile& f = files[i];
      m.entries.push_back({f.root, f.path, false, static_cast<int64_t>(i),
                           static_cast<int64_t>(f.bytes.size()), Sha256Hex(f.bytes)});
      readers.emplace_back(f.bytes);
      const std::string name = f.path.empty() ? roots[static_cast<size_t>(f.root)].name
                                              : f.path.substr(f.path.rfind('/') + 1);
      input.files.push_back(
          {name, "", static_cast<int64_t>(f.bytes.size()), &readers.back(), nullptr});
    }
    json_ = directory::Encode(m);
    ScriptedReader manifest(json_);
    input.representations.push_back(
        {std::string(kDirectoryManifestMIME), static_cast<int64_t>(json_.size()), &manifest});
    return engine_->ImportContent(ctx_, input);
  }

  std::function<void(Options&)> tweak_;
  TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  FixtureEngine engine_;
  std::string json_;
};

}  // namespace zuvi::engine::testing
