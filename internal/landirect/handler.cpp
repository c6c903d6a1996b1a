// The sender's handler of one transfer: manifest pages, chunks with their BLAKE3 digests, and
// batches of small files.
#include <algorithm>
#include <map>
#include <vector>

#include "internal/blake3/blake3.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/protocol.h"

namespace zuvi::landirect {

namespace {

constexpr std::string_view kTransfersPrefix = "/v1/transfers/";

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of a query parameter of a "k=v&k=v" query, or nullopt.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

void Answer(ResponseWriter& w, int status) { w.WriteHeader(status); }

void AnswerSourceChanged(ResponseWriter& w) {
  w.header().push_back({std::string(kErrorHeader), std::string(kSourceChanged)});
  w.WriteHeader(409);
}

class PayloadHandler final : public Handler {
 public:
  PayloadHandler(std::string prefix, std::string token, Source source, std::vector<Entry> sorted,
                 std::map<uint32_t, Entry> files, int64_t total)
      : prefix_(std::move(prefix)),
        token_(std::move(token)),
        source_(std::move(source)),
        entries_(std::move(sorted)),
        files_(std::move(files)),
        total_bytes_(total) {}

  void ServeHTTP(const Request& req, ResponseWriter& w) override {
    auto auth = HeaderValue(req.headers, "authorization");
    if (HeaderCount(req.headers, "authorization") != 1 ||
        !ConstantTimeEqual(*auth, "Bearer " + token_)) {
      return Answer(w, 401);
    }
    std::string_view path = req.path;
    std::string_view query;
    if (size_t q = path.find('?'); q != std::string_view::npos) {
      query = path.substr(q + 1);
      path = path.substr(0, q);
    }
    if (path.substr(0, std::min(path.size(), prefix_.size())) != prefix_) return Answer(w, 404);
    std::string_view rest = path.substr(prefix_.size());
    if (rest == "/manifest" && req.method == "GET") return ServeManifest(query, w);
    if (rest == "/batch" && req.method == "POST") return ServeBatch(req, w);
    if (rest.starts_with("/files/") && (req.method == "GET" || req.method == "HEAD")) {
      return ServeChunk(req, rest.substr(7), req.method == "HEAD", w);
    }
    Answer(w, 404);
  }

 private:
  void ServeManifest(std::string_view query, ResponseWriter& w) {
    auto cursor_text = QueryValue(query, "cursor");
    auto limit_text = QueryValue(query, "limit");
    auto cursor = cursor_text ? ParseDecimal(*cursor_text, false) : std::nullopt;
    auto limit = limit_text ? ParseDecimal(*limit_text, false) : std::nullopt;
    const auto n = static_cast<int64_t>(entries_.size());
    if (!cursor || *cursor > n || !limit || *limit < 1 || *limit > kMaxPageEntries) {
      return Answer(w, 400);
    }
    ManifestPage page;
    const int64_t end = std::min(n, *cursor + *limit);
    page.entries.assign(entries_.begin() + *cursor, entries_.begin() + end);
    if (end < n) page.next_cursor = end;
    const std::string body = EncodePage(page);
    w.header().push_back({"content-type", "application/json"});
    w.WriteHeader(200);
    (void)w.Write({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
  }

  bool ReportVerifiedProgress(const Request& req) {
    if (HeaderCount(req.headers, kVerifiedBytesHeader) != 1) return false;
    auto v = ParseDecimal(*HeaderValue(req.headers, kVerifiedBytesHeader), false);
    if (!v || *v > total_bytes_) return false;
    if (source_.VerifiedProgress) source_.VerifiedProgress(*v);
    return true;
  }

  base::Result<std::unique_ptr<ReadAtCloser>> CheckedSource(const base::Context& ctx, uint32_t id) {
    if (!source_.Verify(ctx, id)) return base::Err(kErrSourceChanged);
    auto r = source_.Open(ctx, id);
    if (!r) return base::Err(kErrSourceChanged);
    if (*r == nullptr) return base::Err(kErrPayloadUnavailable);
    return std::move(*r);
  }

  // Copies length bytes at offset to the hasher and, when w is given, to the body. Returns how
  // many bytes were copied, or an error of the read or the write.
  static base::Result<int64_t> Copy(ReadAtCloser& src, int64_t offset, int64_t length,
                                    CopyBuffer& buf, blake3::Hasher& hasher, ResponseWriter* w) {
    int64_t done = 0;
    while (done < length) {
      const auto want = static_cast<size_t>(std::min<int64_t>(length - done, buf.size()));
      auto n = src.ReadAt({buf.data(), want}, offset + done);
      if (!n) return base::Err(n.error());
      if (*n == 0) break;
      std::span<const uint8_t> got(buf.data(), *n);
      hasher.Update(got);
      if (w != nullptr) {
        if (auto st = w->Write(got); !st) return base::Err(st.error());
      }
      done += static_cast<int64_t>(*n);
    }
    return done;
  }

  void ServeChunk(const Request& req, std::string_view rest, bool head, ResponseWriter& w) {
    size_t sep = rest.find("/chunks/");
    if (sep == std::string_view::npos) return Answer(w, 404);
    auto id = ParseDecimal(rest.substr(0, sep), false);
    auto index = ParseDecimal(rest.substr(sep + 8), false);
    if (!id || *id > UINT32_MAX || !index) return Answer(w, 404);
    auto it = files_.find(static_cast<uint32_t>(*id));
    if (it == files_.end() || *index >= ChunkCount(it->second.Size)) return Answer(w, 404);
    const Entry& e = it->second;
    if (!head) {
      if (e.Size <= kSmallFileThreshold) return Answer(w, 404);
      if (!ReportVerifiedProgress(req)) return Answer(w, 400);
    }
    auto src = CheckedSource(req.ctx, e.ID);
    if (!src) return AnswerSourceChanged(w);
    w.header().push_back({"content-type", "application/octet-stream"});
    if (!head) w.header().push_back({"trailer", "X-Chunk-Blake3, X-Zuvi-Error"});
    const int64_t length = ChunkLength(e.Size, *index);
    CopyBuffer buf;
    blake3::Hasher hasher;
    if (!head) w.WriteHeader(200);
    auto copied = Copy(**src, *index * kChunkSize, length, buf, hasher, head ? nullptr : &w);
    const bool ok = copied && *copied == length && source_.Verify(req.ctx, e.ID).has_value();
    (*src)->Close();
    if (!ok) {
      if (head) return AnswerSourceChanged(w);
      w.SetTrailer(kErrorHeader, kSourceChanged);
      return;
    }
    const std::string digest = blake3::Hex(hasher.Finalize());
    if (head) {
      w.header().push_back({std::string(kChunkDigestHeader), digest});
      w.WriteHeader(200);
      return;
    }
    w.SetTrailer(kChunkDigestHeader, digest);
    if (source_.Activity) source_.Activity();
  }

  void ServeBatch(const Request& req, ResponseWriter& w) {
    if (req.body.size() > kMaxBatchRequestBytes) return Answer(w, 400);
    auto ids = DecodeBatchRequest(req.body);
    if (!ids || ids->empty() || ids->size() > kMaxBatchFiles) return Answer(w, 400);
    std::vector<const Entry*> wanted;
    int64_t sum = 0;
    for (uint32_t id : *ids) {
      auto it = files_.find(id);
      if (it == files_.end() || it->second.Size > kSmallFileThreshold) return Answer(w, 400);
      if (std::find(wanted.begin(), wanted.end(), &it->second) != wanted.end()) {
        return Answer(w, 400);
      }
      sum += it->second.Size;
      if (sum > kMaxBatchBytes) return Answer(w, 400);
      wanted.push_back(&it->second);
    }
    if (!ReportVerifiedProgress(req)) return Answer(w, 400);
    w.header().push_back({"content-type", "application/octet-stream"});
    w.header().push_back({"trailer", "X-Zuvi-Error"});
    w.WriteHeader(200);
    CopyBuffer buf;
    for (const Entry* e : wanted) {
      if (!WriteBatchFile(req.ctx, *e, buf, w)) {
        w.SetTrailer(kErrorHeader, kSourceChanged);
        return;
      }
    }
  }

  // One record; false when the batch has to stop.
  bool WriteBatchFile(const base::Context& ctx, const Entry& e, CopyBuffer& buf,
                      ResponseWriter& w) {
    auto src = CheckedSource(ctx, e.ID);
    if (!src) {
      auto header = EncodeBatchRecordHeader({e.ID, 1, 0});
      if (w.Write(header)) {
        const std::array<uint8_t, 32> zeros{};
        (void)w.Write(zeros);
      }
      return false;
    }
    auto header = EncodeBatchRecordHeader({e.ID, 0, e.Size});
    if (!w.Write(header)) {
      (*src)->Close();
      return false;
    }
    blake3::Hasher hasher;
    auto copied = Copy(**src, 0, e.Size, buf, hasher, &w);
    const bool ok = copied && *copied == e.Size && source_.Verify(ctx, e.ID).has_value();
    if (!ok) {
      (*src)->Close();
      return false;
    }
    const blake3::Digest digest = hasher.Finalize();
    const bool written = w.Write(digest).has_value();
    if (written && source_.Activity) source_.Activity();
    (*src)->Close();
    return written;
  }

  const std::string prefix_;
  const std::string token_;
  const Source source_;
  const std::vector<Entry> entries_;
  const std::map<uint32_t, Entry> files_;
  const int64_t total_bytes_;
};

}  // namespace

base::Result<std::shared_ptr<Handler>> NewHandler(std::string_view transfer_id,
                                                  std::string_view token, Source source) {
  if (!ValidTransferID(transfer_id) || token.empty() || !source.Open || !source.Verify) {
    return base::Err(kErrInvalidPayload);
  }
  std::vector<Entry> sorted = source.Entries;
  std::sort(sorted.begin(), sorted.end(),
            [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
  if (sorted.empty()) return base::Err(kErrInvalidPayload);
  ManifestIndex index;
  std::map<uint32_t, Entry> files;
  for (const Entry& e : sorted) {
    ZUVI_RETURN_IF_ERROR(index.Add(e));
    if (!e.Directory) files.emplace(e.ID, e);
  }
  source.Entries.clear();
  return std::make_shared<PayloadHandler>(std::string(kTransfersPrefix) + std::string(transfer_id),
                                          std::string(token), std::move(source), std::move(sorted),
                                          std::move(files), index.bytes());
}

}  // namespace zuvi::landirect
