// Test-only: an SQLite file system over the default one that keeps, for every database file it
// opens, the bytes the file held at its last flush. CutPower then copies a data directory as a
// crash of the whole system would leave it: every database file as of its last flush (a file
// never flushed is gone), the shared-memory index dropped, every other file as it stands (the
// engine flushes its blobs before any row names them). A file counts as flushed as it stood when
// first opened.
//
// While one exists it is the process's default file system; one at a time.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zuvi::store::testing {

class PowerCutFS {
 public:
  PowerCutFS() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "zuvi-power-cut";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &Open;
    vfs_.xDelete = &Delete;
    vfs_.pNext = nullptr;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~PowerCutFS() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  PowerCutFS(const PowerCutFS&) = delete;
  PowerCutFS& operator=(const PowerCutFS&) = delete;

  // From now on every flush fails (with fail false, they work again).
  void FailFlushes(bool fail) { fail_.store(fail); }

  // Copies from (a directory) to to (which must not exist) as the disk would hold it if the
  // power went now. False when a file cannot be copied or written.
  bool CutPower(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) return false;
    std::lock_guard lock(mu_);
    const fs::path root = fs::weakly_canonical(from);
    for (const std::string& path : opened_) {
      const fs::path rel = fs::path(path).lexically_relative(root);
      if (rel.empty() || rel.native().starts_with("..")) continue;
      const fs::path dest = fs::path(to) / rel;
      auto it = flushed_.find(path);
      if (it == flushed_.end()) {
        fs::remove(dest, ec);
        continue;
      }
      std::ofstream out(dest, std::ios::binary | std::ios::trunc);
      out.write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
      if (!out) return false;
    }
    for (const auto& entry : fs::recursive_directory_iterator(to)) {
      if (entry.path().native().ends_with("-shm")) fs::remove(entry.path(), ec);
    }
    return true;
  }

 private:
  // Placed by SQLite; the base file system's own file follows it.
  struct File {
    sqlite3_file file;
    PowerCutFS* fs;
    const char* path;  // SQLite keeps the name valid until the file closes; null for temp files
    sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* Base(sqlite3_file* f) { return Of(f)->base(); }

  // Read in one piece: a stream iterator's byte at a time took most of a sanitized test's time.
  void Flushed(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes;
    if (const std::streamoff size = in ? std::streamoff(in.tellg()) : -1; size > 0) {
      bytes.resize(static_cast<size_t>(size));
      in.seekg(0);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<size_t>(in.gcount()));
    }
    std::lock_guard lock(mu_);
    flushed_[path] = std::move(bytes);
  }

  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                  int* out_flags) {
    auto* self = static_cast<PowerCutFS*>(vfs->pAppData);
    File* f = Of(file);
    f->file.pMethods = nullptr;
    f->fs = self;
    f->path = name;
    const int rc = self->base_->xOpen(self->base_, name, f->base(), flags, out_flags);
    if (rc != SQLITE_OK) return rc;
    f->file.pMethods = &kMethods;
    if (name != nullptr) {
      // What a file held when first opened was on the disk before (a new file is empty).
      bool first = false;
      {
        std::lock_guard lock(self->mu_);
        first = self->opened_.insert(name).second || !self->flushed_.contains(name);
      }
      if (first) self->Flushed(name);
    }
    return SQLITE_OK;
  }
  static int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
    auto* self = static_cast<PowerCutFS*>(vfs->pAppData);
    {
      std::lock_guard lock(self->mu_);
      self->flushed_.erase(name);
    }
    return self->base_->xDelete(self->base_, name, sync_dir);
  }

  static int Close(sqlite3_file* f) {
    sqlite3_file* b = Base(f);
    return b->pMethods != nullptr ? b->pMethods->xClose(b) : SQLITE_OK;
  }
  static int Sync(sqlite3_file* f, int flags) {
    File* file = Of(f);
    if (file->fs->fail_.load()) return SQLITE_IOERR_FSYNC;
    sqlite3_file* b = Base(f);
    const int rc = b->pMethods->xSync(b, flags);
    if (rc == SQLITE_OK && file->path != nullptr) file->fs->Flushed(file->path);
    return rc;
  }

  // The rest goes to the base file system's file unchanged.
  static inline const sqlite3_io_methods kMethods = {
      3,
      &Close,
      [](sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
        return Base(f)->pMethods->xRead(Base(f), p, n, off);
      },
      [](sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
        return Base(f)->pMethods->xWrite(Base(f), p, n, off);
      },
      [](sqlite3_file* f, sqlite3_int64 size) {
        return Base(f)->pMethods->xTruncate(Base(f), size);
      },
      &Sync,
      [](sqlite3_file* f, sqlite3_int64* size) {
        return Base(f)->pMethods->xFileSize(Base(f), size);
      },
      [](sqlite3_file* f, int lock) { return Base(f)->pMethods->xLock(Base(f), lock); },
      [](sqlite3_file* f, int lock) { return Base(f)->pMethods->xUnlock(Base(f), lock); },
      [](sqlite3_file* f, int* out) { return Base(f)->pMethods->xCheckReservedLock(Base(f), out); },
      [](sqlite3_file* f, int op, void* arg) {
        return Base(f)->pMethods->xFileControl(Base(f), op, arg);
      },
      [](sqlite3_file* f) { return Base(f)->pMethods->xSectorSize(Base(f)); },
      [](sqlite3_file* f) { return Base(f)->pMethods->xDeviceCharacteristics(Base(f)); },
      [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return Base(f)->pMethods->xShmMap(Base(f), region, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) {
        return Base(f)->pMethods->xShmLock(Base(f), offset, n, flags);
      },
      [](sqlite3_file* f) { Base(f)->pMethods->xShmBarrier(Base(f)); },
      [](sqlite3_file* f, int del) { return Base(f)->pMethods->xShmUnmap(Base(f), del); },
      [](sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
        return Base(f)->pMethods->xFetch(Base(f), off, n, out);
      },
      [](sqlite3_file* f, sqlite3_int64 off, void* p) {
        return Base(f)->pMethods->xUnfetch(Base(f), off, p);
      },
  };

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  std::atomic<bool> fail_{false};
  std::mutex mu_;
  std::set<std::string> opened_;                // every named file opened
  std::map<std::string, std::string> flushed_;  // path -> bytes at its last flush
};

}  // namespace zuvi::store::testing
