// Where the plaintext of a relay transfer of several chunks waits for its commit. Every byte lies
// at its plaintext offset in one staging file, except the bodies of large file parts once the
// chunk holding the clip header arrived: each of those is written straight into a staging file of
// its own, which the commit moves into place (wire::StagedBodies) instead of copying the body out
// of the plaintext, so that such a body is written to disk once. The first chunks stored before
// chunk 0 wait in memory and go where chunk 0's header places them when it comes; the bytes of a
// body that later ones put in the one file are copied into its file then.
//
// Thread safety: none; the assembly makes every call under its lock, or after it closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/wire/wire.h"

namespace zuvi::engine::relay {

class PlaintextStage {
 public:
  // Creates the staging file "relay-*" in dir, which must exist. chunk_size > 0.
  static base::Result<std::unique_ptr<PlaintextStage>> Create(std::string dir, int64_t chunk_size);
  // Removes every staging file that was not moved away.
  ~PlaintextStage();
  PlaintextStage(const PlaintextStage&) = delete;
  PlaintextStage& operator=(const PlaintextStage&) = delete;

  // Stores the plaintext of chunk index at offset index × chunk size; chunk 0 lays out the file
  // parts its header announces. Each chunk is stored once. Nothing is recorded when a write fails,
  // except when chunk 0 was stored and a chunk held for it could not be: that chunk counts as
  // stored already, so the stage has lost it and fails every call from then on (failure()).
  base::Status Write(int64_t index, std::span<const uint8_t> plain);
  // Why the stage lost a chunk it took; the receive cannot complete.
  const std::optional<base::Error>& failure() const { return failure_; }

  // The first plain_bytes bytes of the plaintext from its start, less the bodies held in files of
  // their own; it reads this stage, which must outlive it and take no Write meanwhile.
  std::unique_ptr<base::Reader> Open(int64_t plain_bytes) const;
  // The files holding file parts' bodies, by part index.
  const wire::StagedBodies& Bodies() const { return bodies_; }
  // The staging file of the rest.
  const std::string& path() const { return path_; }

 private:
  // A file part's body [begin, end) in the plaintext, held in the file at path.
  struct Direct {
    int64_t begin = 0;
    int64_t end = 0;
    std::string path;
  };

  PlaintextStage(std::string dir, int64_t chunk_size, base::File file)
      : dir_(std::move(dir)), chunk_size_(chunk_size), path_(file.name()), file_(std::move(file)) {}
  // Reads the header from chunk 0 and gives each file part of at least one chunk that follows
  // only representations and files a staging file of its own, with what earlier chunks stored of
  // its body. Without a header that chunk 0 holds whole, or when a file cannot be made or filled,
  // everything stays in the one file.
  void LayOut(std::span<const uint8_t> chunk0);
  // Copies [from, to) of the one file into d's file; false when a read or write fails.
  bool CopyRange(const Direct& d, int64_t from, int64_t to);
  base::Status WriteDirect(const Direct& d, int64_t at, std::span<const uint8_t> bytes);
  // Writes chunk index's bytes where the layout puts them.
  base::Status Place(int64_t index, std::span<const uint8_t> plain);

  std::string dir_;
  int64_t chunk_size_;
  std::string path_;
  base::File file_;
  bool laid_out_ = false;
  // Chunks stored before chunk 0: the first ones by index with their plaintext, waiting for it;
  // the ranges of the rest, written to the one file, [begin, end).
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> held_;
  std::vector<std::pair<int64_t, int64_t>> early_;
  std::optional<base::Error> failure_;
  std::vector<Direct> direct_;  // ascending, disjoint
  wire::StagedBodies bodies_;
};

}  // namespace zuvi::engine::relay
