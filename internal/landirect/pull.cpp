// The receiving side of one transfer: the manifest, resume checks, chunk waves and batches into
// the stage, and publishing the roots into the destination.
#include <algorithm>
#include <atomic>
#include <thread>

#include "base/encoding.h"
#include "internal/blake3/blake3.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/protocol.h"
#include "internal/landirect/stage.h"
#include "platform/file_writeback.h"

namespace zuvi::landirect {

namespace {

constexpr int kWaveSize = 4;
constexpr int kChunksPerCheckpoint = 32;
// Batch files flushed together, and the threads that flush them.
constexpr size_t kSyncGroup = 64;
constexpr size_t kSyncThreads = 8;

bool IsEOF(const base::Result<size_t>& r) { return !r && r.error().Is(base::kErrEOF); }

// Reads up to buf.size() bytes, stopping early only at the end of the body.
base::Result<size_t> ReadFullOrEnd(ResponseBody& body, std::span<uint8_t> buf) {
  size_t have = 0;
  while (have < buf.size()) {
    auto n = body.Read(buf.subspan(have));
    if (IsEOF(n)) break;
    if (!n) return base::Err(n.error());
    if (*n == 0) break;
    have += *n;
  }
  return have;
}

// Whether the body has ended (a further byte or a read failure says no).
bool CheckEmpty(ResponseBody& body) {
  uint8_t b;
  auto n = body.Read({&b, 1});
  if (IsEOF(n)) return true;
  return n && *n == 0;
}

struct BodyCloser {
  ResponseBody* body;
  ~BodyCloser() { body->Close(); }
};

bool SourceChangedIn(const Response& resp) {
  auto t = HeaderValue(resp.body->trailers(), kErrorHeader);
  if (!t) t = HeaderValue(resp.headers, kErrorHeader);
  return t && *t == kSourceChanged;
}

std::string LocalPath(std::string_view rel) { return std::string(rel); }

struct ChunkResult {
  std::string digest;
  int64_t index = 0;
  std::optional<base::Error> err;
};

class PullClient {
 public:
  PullClient(const base::Context& ctx, HTTPClient* client, std::string_view transfer_id,
             std::string_view token, std::function<void(int64_t)> notify,
             std::function<base::Status()> before_publish)
      : ctx_(ctx),
        client_(client),
        base_("/v1/transfers/" + std::string(transfer_id)),
        transfer_id_(transfer_id),
        token_(token),
        notify_(std::move(notify)),
        before_publish_(std::move(before_publish)) {}

  base::Result<Response> Send(std::string_view method, std::string_view path, std::string body,
                              std::optional<int64_t> verified) {
    Request req;
    req.ctx = ctx_;
    req.method = std::string(method);
    req.path = base_ + std::string(path);
    req.headers.push_back({"authorization", "Bearer " + token_});
    if (verified)
      req.headers.push_back({std::string(kVerifiedBytesHeader), std::to_string(*verified)});
    if (!body.empty()) req.headers.push_back({"content-type", "application/json"});
    req.body = std::move(body);
    auto resp = client_->Do(std::move(req));
    if (!resp) {
      if (ctx_.Done()) return base::Err(ctx_.Err().error());
      return base::Err(base::WrapAs(kErrPayloadUnavailable, resp.error(), "request"));
    }
    if (resp->status == 200) return resp;
    resp->body->Close();
    if (resp->status == 409 && HeaderValue(resp->headers, kErrorHeader) == kSourceChanged) {
      return base::Err(kErrSourceChanged);
    }
    return base::Err(kErrPayloadUnavailable);
  }

  base::Result<std::vector<Entry>> Manifest(const Destination& dest) {
    ManifestIndex index;
    std::vector<Entry> entries;
    int64_t cursor = 0;
    while (true) {
      ZUVI_ASSIGN_OR_RETURN(Response resp, Send("GET",
                                                "/manifest?cursor=" + std::to_string(cursor) +
                                                    "&limit=" + std::to_string(kMaxPageEntries),
                                                "", std::nullopt));
      BodyCloser closer{resp.body.get()};
      std::string text(kMaxPageBytes + 1, '\0');
      auto n = ReadFullOrEnd(*resp.body, {reinterpret_cast<uint8_t*>(text.data()), text.size()});
      if (!n || *n > kMaxPageBytes) return base::Err(kErrInvalidPayload);
      text.resize(*n);
      ZUVI_ASSIGN_OR_RETURN(ManifestPage page, DecodePage(text));
      const auto count = static_cast<int64_t>(page.entries.size());
      if (count < 1 || count > kMaxPageEntries ||
          (dest.EntryCount != 0 && dest.EntryCount - cursor < count)) {
        return base::Err(kErrInvalidPayload);
      }
      for (const Entry& e : page.entries) {
        ZUVI_RETURN_IF_ERROR(index.Add(e));
        if (index.bytes() > dest.TotalBytes || index.files() > dest.FileCount) {
          return base::Err(kErrInvalidPayload);
        }
        entries.push_back(e);
      }
      if (page.next_cursor == 0) {
        if (index.bytes() != dest.TotalBytes || index.files() != dest.FileCount ||
            (dest.EntryCount != 0 && static_cast<int64_t>(entries.size()) != dest.EntryCount)) {
          return base::Err(kErrInvalidPayload);
        }
        return entries;
      }
      if (page.next_cursor != static_cast<int64_t>(entries.size())) {
        return base::Err(kErrInvalidPayload);
      }
      cursor = page.next_cursor;
    }
  }

  base::Status EnsureStageDirectory(const Entry& e) {
    auto& tree = stage_->tree();
    if (auto st = tree.MkdirBeneath(LocalPath(e.Path), 0700);
        !st && !st.error().Is(base::kErrExist)) {
      return base::Err(DiskWriteError(st.error()));
    }
    auto info = tree.LstatBeneath(LocalPath(e.Path));
    if (!info || !info->IsDir()) return base::Err(kErrPayloadUnavailable);
    return {};
  }

  // Opens the staged file of e read-write with its final length; never through a link.
  base::Result<base::File> OpenStageFile(const Entry& e) {
    auto& tree = stage_->tree();
    auto info = tree.LstatBeneath(LocalPath(e.Path));
    if (info && !info->IsRegular()) return base::Err(kErrPayloadUnavailable);
    if (!info && !info.error().Is(base::kErrNotExist)) return base::Err(kErrPayloadUnavailable);
    auto f = tree.OpenBeneath(
        LocalPath(e.Path),
        base::OpenMode::kReadWrite | base::OpenMode::kCreate | base::OpenMode::kNoFollow, 0600);
    if (!f) return base::Err(DiskWriteError(f.error()));
    if (auto st = f->Truncate(e.Size); !st) return base::Err(DiskWriteError(st.error()));
    return std::move(*f);
  }

  static std::string HashBlock(base::File& f, int64_t offset, int64_t length, CopyBuffer& buf) {
    blake3::Hasher h;
    int64_t done = 0;
    while (done < length) {
      const auto want = static_cast<size_t>(std::min<int64_t>(length - done, buf.size()));
      auto n = f.ReadAt({buf.data(), want}, offset + done);
      if (!n || *n == 0) return "";
      h.Update(std::span<const uint8_t>(buf.data(), *n));
      done += static_cast<int64_t>(*n);
    }
    return blake3::Hex(h.Finalize());
  }

  base::Result<std::string> RemoteDigest(const Entry& e, int64_t index) {
    ZUVI_ASSIGN_OR_RETURN(Response resp, Send("HEAD", ChunkPath(e, index), "", std::nullopt));
    BodyCloser closer{resp.body.get()};
    auto d = HeaderValue(resp.headers, kChunkDigestHeader);
    if (!d) return base::Err(kErrInvalidPayload);
    auto bytes = base::DecodeHex(*d);
    if (!bytes || bytes->size() != 32) return base::Err(kErrInvalidPayload);
    return std::string(*d);
  }

  static std::string ChunkPath(const Entry& e, int64_t index) {
    return "/files/" + std::to_string(e.ID) + "/chunks/" + std::to_string(index);
  }

  base::Status VerifyCheckpoint(const Entry& e, CopyBuffer& buf) {
    auto& chunks = *stage_->state().completed_chunks;
    auto it = chunks.find(e.Path);
    if (it == chunks.end() || it->second.chunks.empty()) return {};
    FileCheckpoint cp = it->second;
    auto f = stage_->tree().OpenBeneath(LocalPath(e.Path),
                                        base::OpenMode::kRead | base::OpenMode::kNoFollow);
    if (!f) {
      it->second.chunks.clear();
      return {};
    }
    const bool inherited = cp.verified_transfer_id != transfer_id_;
    std::map<std::string, std::string> kept;
    for (const auto& [index_text, digest] : cp.chunks) {
      auto index = ParseDecimal(index_text, false);
      if (!index || *index >= ChunkCount(e.Size) || std::to_string(*index) != index_text) {
        continue;
      }
      const int64_t length = ChunkLength(e.Size, *index);
      if (HashBlock(*f, *index * kChunkSize, length, buf) != digest) continue;
      if (inherited) {
        ZUVI_ASSIGN_OR_RETURN(std::string remote, RemoteDigest(e, *index));
        if (remote != digest) continue;
      }
      kept.emplace(index_text, digest);
      stage_->state().verified_bytes += length;
    }
    cp.chunks = std::move(kept);
    cp.verified_transfer_id = transfer_id_;
    chunks[e.Path] = std::move(cp);
    return {};
  }

  base::Status Resume(const std::vector<Entry>& entries) {
    stage_->state().verified_bytes = 0;
    for (const Entry& e : entries) {
      if (e.Directory) ZUVI_RETURN_IF_ERROR(EnsureStageDirectory(e));
    }
    ZUVI_RETURN_IF_ERROR(stage_->TakePriorFiles(entries));
    CopyBuffer buf;
    for (const Entry& e : entries) {
      if (!e.Directory) ZUVI_RETURN_IF_ERROR(VerifyCheckpoint(e, buf));
    }
    if (notify_ && stage_->state().verified_bytes > 0) notify_(stage_->state().verified_bytes);
    return stage_->Save();
  }

  void Complete(const Entry& e, int64_t index, std::string digest) {
    auto& chunks = *stage_->state().completed_chunks;
    auto it = chunks.find(e.Path);
    if (it == chunks.end()) {
      it = chunks.emplace(e.Path, FileCheckpoint{e.Size, e.MtimeNS, {}, transfer_id_}).first;
    }
    it->second.chunks[std::to_string(index)] = std::move(digest);
    stage_->state().verified_bytes += ChunkLength(e.Size, index);
    if (notify_) notify_(stage_->state().verified_bytes);
  }

  bool HasChunk(const Entry& e, int64_t index) {
    auto& chunks = *stage_->state().completed_chunks;
    auto it = chunks.find(e.Path);
    return it != chunks.end() && it->second.chunks.contains(std::to_string(index));
  }

  // One chunk into the staged file; runs on a wave's thread and touches no shared state.
  base::Result<std::string> FetchChunk(const Entry& e, int64_t index, int64_t progress) {
    const int64_t length = ChunkLength(e.Size, index);
    ZUVI_ASSIGN_OR_RETURN(Response resp, Send("GET", ChunkPath(e, index), "", progress));
    BodyCloser closer{resp.body.get()};
    auto f = stage_->tree().OpenBeneath(LocalPath(e.Path),
                                        base::OpenMode::kWrite | base::OpenMode::kNoFollow);
    if (!f) return base::Err(DiskWriteError(f.error()));
    if (auto st = f->Seek(index * kChunkSize, base::SeekFrom::kStart); !st) {
      return base::Err(DiskWriteError(st.error()));
    }
    CopyBuffer buf;
    blake3::Hasher h;
    int64_t done = 0;
    bool copy_failed = false;
    while (done < length) {
      const auto want = static_cast<size_t>(std::min<int64_t>(length - done, buf.size()));
      auto n = resp.body->Read({buf.data(), want});
      if (IsEOF(n) || (n && *n == 0)) break;
      if (!n) {
        copy_failed = true;
        break;
      }
      std::span<const uint8_t> got(buf.data(), *n);
      if (auto st = f->Write(got); !st) return base::Err(DiskWriteError(st.error()));
      h.Update(got);
      done += static_cast<int64_t>(*n);
    }
    // The chunk's pages start for the disk now, so that the next checkpoint's flush finds
    // little left to write; only that flush makes them durable.
    (void)platform::StartWriteback(*f, index * kChunkSize, done);
    const bool ended = copy_failed || done < length ? false : CheckEmpty(*resp.body);
    if (done == length && !copy_failed && !ended) {
      if (SourceChangedIn(resp)) return base::Err(kErrSourceChanged);
      return base::Err(kErrInvalidPayload);
    }
    if (SourceChangedIn(resp)) return base::Err(kErrSourceChanged);
    if (copy_failed || done < length) return base::Err(kErrPayloadUnavailable);
    const std::string digest = blake3::Hex(h.Finalize());
    auto want = HeaderValue(resp.body->trailers(), kChunkDigestHeader);
    if (!want || *want != digest) return base::Err(kErrChecksumMismatch);
    return digest;
  }

  base::Status PullWave(const Entry& e, std::span<const int64_t> indices) {
    int64_t need = 0;
    for (int64_t i : indices) need += ChunkLength(e.Size, i);
    ZUVI_RETURN_IF_ERROR(CheckSpace(stage_->inbox(), need));
    const int64_t progress = stage_->state().verified_bytes;
    std::vector<ChunkResult> results(indices.size());
    {
      std::vector<std::jthread> fetches;
      for (size_t k = 0; k < indices.size(); ++k) {
        fetches.emplace_back([&, k] {
          auto got = FetchChunk(e, indices[k], progress);
          if (!got && got.error().Is(kErrChecksumMismatch))
            got = FetchChunk(e, indices[k], progress);
          results[k].index = indices[k];
          if (got) {
            results[k].digest = std::move(*got);
          } else {
            results[k].err = got.error();
          }
        });
      }
    }
    std::optional<base::Error> winner;
    for (ChunkResult& r : results) {
      if (!r.err) {
        Complete(e, r.index, std::move(r.digest));
      } else if (!winner || (r.err->Is(kErrSourceChanged) && !winner->Is(kErrSourceChanged))) {
        winner = r.err;
      }
    }
    if (winner) return base::Err(*winner);
    return {};
  }

  base::Status Checkpoint(base::File& f) {
    if (auto st = f.Sync(); !st) return base::Err(DiskWriteError(st.error()));
    return stage_->Save();
  }

  base::Status PullLargeFile(const Entry& e) {
    ZUVI_ASSIGN_OR_RETURN(base::File f, OpenStageFile(e));
    std::vector<int64_t> missing;
    for (int64_t i = 0; i < ChunkCount(e.Size); ++i) {
      if (!HasChunk(e, i)) missing.push_back(i);
    }
    int since = 0;
    base::Status last;
    for (size_t at = 0; at < missing.size(); at += kWaveSize) {
      const size_t n = std::min<size_t>(kWaveSize, missing.size() - at);
      last = PullWave(e, std::span<const int64_t>(missing).subspan(at, n));
      since += static_cast<int>(n);
      if (n < kWaveSize) break;  // the last, partial wave gets the final checkpoint below
      if (!last || since >= kChunksPerCheckpoint) {
        ZUVI_RETURN_IF_ERROR(Checkpoint(f));
        if (!last) return last;
        since = 0;
      }
    }
    ZUVI_RETURN_IF_ERROR(Checkpoint(f));
    return last;
  }

  // A batch file written and verified, not yet on disk for sure nor recorded.
  struct ReceivedFile {
    const Entry* entry;
    base::File file;
    std::string digest;
  };

  base::Result<ReceivedFile> ReceiveBatchFile(ResponseBody& body, const Entry& e, CopyBuffer& buf) {
    std::array<uint8_t, kBatchRecordHeaderSize> raw{};
    auto n = ReadFullOrEnd(body, raw);
    if (!n || *n != raw.size()) return base::Err(kErrPayloadUnavailable);
    const BatchRecordHeader h = DecodeBatchRecordHeader(raw);
    if (h.file_id != e.ID) return base::Err(kErrInvalidPayload);
    if (h.status == 1) return base::Err(kErrSourceChanged);
    if (h.status != 0 || h.size != e.Size) return base::Err(kErrInvalidPayload);
    ZUVI_ASSIGN_OR_RETURN(base::File f, OpenStageFile(e));
    blake3::Hasher hasher;
    int64_t done = 0;
    while (done < e.Size) {
      const auto want = static_cast<size_t>(std::min<int64_t>(e.Size - done, buf.size()));
      auto got = body.Read({buf.data(), want});
      if (IsEOF(got) || (got && *got == 0)) break;
      if (!got) return base::Err(kErrPayloadUnavailable);
      std::span<const uint8_t> part(buf.data(), *got);
      if (auto st = f.Write(part); !st) return base::Err(DiskWriteError(st.error()));
      hasher.Update(part);
      done += static_cast<int64_t>(*got);
    }
    if (done < e.Size) return base::Err(kErrPayloadUnavailable);
    (void)platform::StartWriteback(f, 0, done);  // ahead of the group flush, as for chunks
    blake3::Digest sent{};
    auto d = ReadFullOrEnd(body, sent);
    if (!d || *d != sent.size()) return base::Err(kErrPayloadUnavailable);
    const blake3::Digest digest = hasher.Finalize();
    if (digest != sent) return base::Err(kErrChecksumMismatch);
    return ReceivedFile{&e, std::move(f), blake3::Hex(digest)};
  }

  // Flushes received batch files to disk, several at once so that the file system can commit
  // them together rather than one by one, then records them in order up to the first one that
  // could not be flushed. Every file is flushed before it is recorded.
  base::Status RecordReceived(std::vector<ReceivedFile>& files) {
    std::vector<base::Status> synced(files.size());
    {
      std::atomic<size_t> next{0};
      std::vector<std::jthread> flushers;
      for (size_t w = 0; w < std::min(files.size(), kSyncThreads); ++w) {
        flushers.emplace_back([&] {
          for (size_t i = next++; i < files.size(); i = next++) synced[i] = files[i].file.Sync();
        });
      }
    }
    base::Status result;
    for (size_t i = 0; i < files.size(); ++i) {
      if (!synced[i]) {
        result = base::Err(DiskWriteError(synced[i].error()));
        break;
      }
      Complete(*files[i].entry, 0, std::move(files[i].digest));
    }
    files.clear();
    return result;
  }

  base::Status PullBatch(const std::vector<const Entry*>& files) {
    int64_t need = 0;
    std::vector<uint32_t> ids;
    for (const Entry* e : files) {
      need += e->Size;
      ids.push_back(e->ID);
    }
    ZUVI_RETURN_IF_ERROR(CheckSpace(stage_->inbox(), need));
    ZUVI_ASSIGN_OR_RETURN(Response resp, Send("POST", "/batch", EncodeBatchRequest(ids),
                                              stage_->state().verified_bytes));
    BodyCloser closer{resp.body.get()};
    CopyBuffer buf;
    base::Status result;
    std::vector<ReceivedFile> received;
    for (const Entry* e : files) {
      auto got = ReceiveBatchFile(*resp.body, *e, buf);
      if (!got) {
        result = base::Err(got.error());
        break;
      }
      received.push_back(std::move(*got));
      if (received.size() == kSyncGroup) {
        result = RecordReceived(received);
        if (!result) break;
      }
    }
    if (result && !CheckEmpty(*resp.body)) result = base::Err(kErrInvalidPayload);
    // The files received before a failure come first, so their flush failure wins over it.
    if (auto st = RecordReceived(received); !st) result = st;
    if (HeaderValue(resp.body->trailers(), kErrorHeader) == kSourceChanged) {
      result = base::Err(kErrSourceChanged);
    }
    if (auto st = stage_->Save(); !st) result = st;
    return result;
  }

  base::Status Download(const std::vector<Entry>& entries) {
    std::vector<const Entry*> batch;
    int64_t batch_bytes = 0;
    for (const Entry& e : entries) {
      if (e.Directory) continue;
      if (e.Size > kSmallFileThreshold) {
        ZUVI_RETURN_IF_ERROR(PullLargeFile(e));
        continue;
      }
      if (HasChunk(e, 0)) continue;
      if (batch.size() >= kMaxBatchFiles || batch_bytes + e.Size > kMaxBatchBytes) {
        ZUVI_RETURN_IF_ERROR(PullBatch(batch));
        batch.clear();
        batch_bytes = 0;
      }
      batch.push_back(&e);
      batch_bytes += e.Size;
    }
    if (!batch.empty()) ZUVI_RETURN_IF_ERROR(PullBatch(batch));
    return {};
  }

  struct Published {
    ReceivedRoot root;
    base::FileInfo info;
    std::string final_name;
  };

  base::Result<std::string> PublishRoot(const Entry& e) {
    std::string candidate = e.Path;
    for (int64_t n = 1;; ++n) {
      ZUVI_RETURN_IF_ERROR(ctx_.Err());
      if (before_publish_) ZUVI_RETURN_IF_ERROR(before_publish_());
      auto st = stage_->tree().RenameNoReplaceBeneath(e.Path, stage_->inbox(), candidate);
      if (st) return candidate;
      if (!st.error().Is(base::kErrExist)) return base::Err(DiskWriteError(st.error()));
      candidate = CollisionName(e.Path, n);
    }
  }

  void Rollback(const std::vector<Published>& done) {
    for (const Published& p : done) {
      auto info = stage_->inbox().LstatBeneath(p.final_name);
      if (!info || !info->SameFile(p.info)) continue;
      (void)stage_->inbox().RenameNoReplaceBeneath(p.final_name, stage_->tree(), p.root.Name);
    }
  }

  base::Result<std::vector<ReceivedRoot>> Publish(const std::vector<Entry>& entries,
                                                  const std::string& directory) {
    std::vector<Published> done;
    for (const Entry& e : entries) {
      if (e.Path.find('/') != std::string::npos) continue;
      auto info = stage_->tree().LstatBeneath(e.Path);
      if (!info) {
        Rollback(done);
        return base::Err(kErrPayloadUnavailable);
      }
      auto name = PublishRoot(e);
      if (!name) {
        Rollback(done);
        return base::Err(name.error());
      }
      done.push_back(
          {{directory == "/" ? "/" + *name : directory + "/" + *name, e.Path, e.Directory},
           *info,
           *name});
    }
    (void)stage_->Finish();
    std::vector<ReceivedRoot> roots;
    for (Published& p : done) roots.push_back(std::move(p.root));
    return roots;
  }

  void set_stage(ReceiverStage* s) { stage_ = s; }

 private:
  base::Context ctx_;
  HTTPClient* client_;
  std::string base_;
  std::string transfer_id_;
  std::string token_;
  std::function<void(int64_t)> notify_;
  std::function<base::Status()> before_publish_;
  ReceiverStage* stage_ = nullptr;
};

}  // namespace

std::string CollisionName(std::string_view name, int64_t n) {
  std::string_view ext;
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) ext = name.substr(dot);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  const std::string suffix = " (" + std::to_string(n) + ")";
  std::string base;
  std::string appended;
  if (stem.empty() || suffix.size() + ext.size() >= 255) {
    base = std::string(name);
  } else {
    base = std::string(stem);
    appended = std::string(ext);
  }
  while (!base.empty() && base.size() + suffix.size() + appended.size() > 255) {
    // Drop the last whole UTF-8 sequence (an invalid byte counts as one character).
    size_t cut = base.size() - 1;
    size_t back = 0;
    while (cut > 0 && back < 3 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) {
      --cut;
      ++back;
    }
    const auto lead = static_cast<unsigned char>(base[cut]);
    const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (len != back + 1) cut = base.size() - 1;  // not one well-formed sequence: one byte
    base.resize(cut);
  }
  return base + suffix + appended;
}

base::Result<std::vector<ReceivedRoot>> PullWithClock(const base::Context& ctx, HTTPClient* client,
                                                      std::string_view transfer_id,
                                                      std::string_view token,
                                                      std::function<void(int64_t)> notify,
                                                      const Destination& dest, base::Clock& clock) {
  if (!ValidateDestination(dest)) return base::Err(kErrInvalidPayload);
  if (!ValidTransferID(transfer_id) || token.empty() || client == nullptr) {
    return base::Err(kErrInvalidPayload);
  }
  auto lock = DestinationLock::TryAcquire(dest.Directory);
  if (!lock) return base::Err(kErrPayloadUnavailable);
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir inbox, OpenDestination(dest));
  ZUVI_RETURN_IF_ERROR(CheckSpace(inbox, 0));
  PullClient pull(ctx, client, transfer_id, token, std::move(notify), dest.BeforePublish);
  ZUVI_ASSIGN_OR_RETURN(std::vector<Entry> entries, pull.Manifest(dest));
  ZUVI_ASSIGN_OR_RETURN(std::string key, ResumeKey(entries, dest));
  ZUVI_ASSIGN_OR_RETURN(ReceiverStage stage,
                        ReceiverStage::Open(inbox, transfer_id, key, dest, clock));
  pull.set_stage(&stage);
  ZUVI_RETURN_IF_ERROR(pull.Resume(entries));
  ZUVI_RETURN_IF_ERROR(CheckSpace(inbox, dest.TotalBytes - stage.state().verified_bytes));
  ZUVI_RETURN_IF_ERROR(pull.Download(entries));
  return pull.Publish(entries, CleanPath(dest.Directory));
}

base::Result<std::vector<ReceivedRoot>> Pull(const base::Context& ctx, HTTPClient* client,
                                             std::string_view transfer_id, std::string_view token,
                                             std::function<void(int64_t)> notify,
                                             const Destination& dest) {
  return PullWithClock(ctx, client, transfer_id, token, std::move(notify), dest, ctx.clock());
}

}  // namespace zuvi::landirect
