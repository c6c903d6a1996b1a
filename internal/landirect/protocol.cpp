#include "internal/landirect/protocol.h"

#include <limits>

#include "base/encoding.h"
#include "base/json.h"
#include "internal/directory/directory.h"
#include "internal/landirect/json_fields.h"

namespace zuvi::landirect {

namespace {

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
    if (out.size() > kMaxPathComponents) break;
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

base::Status ManifestIndex::Add(const Entry& e) {
  if (e.ID == 0 || e.Size < 0 || e.Path.size() > kMaxPathBytes || (e.Directory && e.Size != 0)) {
    return base::Err(kErrInvalidPayload);
  }
  const std::vector<std::string_view> parts = SplitPath(e.Path);
  if (parts.size() > kMaxPathComponents) return base::Err(kErrInvalidPayload);
  for (std::string_view part : parts) {
    if (!directory::ValidName(part)) return base::Err(kErrInvalidPayload);
  }
  if (StartsWith(directory::Key(parts.front()), kStagePrefix)) {
    return base::Err(kErrInvalidPayload);
  }
  std::string key = directory::Key(e.Path);
  if (paths_.contains(key) || entries_.contains(e.ID)) return base::Err(kErrInvalidPayload);
  if (size_t slash = e.Path.rfind('/'); slash != std::string::npos) {
    const std::string parent = e.Path.substr(0, slash);
    auto it = paths_.find(directory::Key(parent));
    if (it == paths_.end() || !it->second.Directory || it->second.Path != parent) {
      return base::Err(kErrInvalidPayload);
    }
  }
  if (!e.Directory && e.Size > std::numeric_limits<int64_t>::max() - bytes_) {
    return base::Err(kErrInvalidPayload);
  }
  paths_.emplace(std::move(key), e);
  entries_.emplace(e.ID, e);
  if (!e.Directory) {
    bytes_ += e.Size;
    ++files_;
  }
  return {};
}

const Entry* ManifestIndex::ByID(uint32_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string EncodePage(const ManifestPage& page) {
  // Every member is a plain value, so marshalling cannot fail.
  std::string out = base::json::Marshal(page).value_or("{\"entries\":[]}");
  out += '\n';
  return out;
}

base::Result<ManifestPage> DecodePage(std::string_view body) {
  auto page = base::json::Unmarshal<ManifestPage>(body, base::json::kStrict);
  if (!page) return base::Err(base::WrapAs(kErrInvalidPayload, page.error(), "manifest page"));
  return page;
}

std::string EncodeBatchRequest(std::span<const uint32_t> file_ids) {
  BatchRequestBody body{{file_ids.begin(), file_ids.end()}};
  return base::json::Marshal(body).value_or("{}");
}

base::Result<std::vector<uint32_t>> DecodeBatchRequest(std::string_view body) {
  auto req = base::json::Unmarshal<BatchRequestBody>(body, base::json::kStrict);
  if (!req) return base::Err(base::WrapAs(kErrInvalidPayload, req.error(), "batch request"));
  return std::move(req->file_ids);
}

std::array<uint8_t, kBatchRecordHeaderSize> EncodeBatchRecordHeader(const BatchRecordHeader& h) {
  std::array<uint8_t, kBatchRecordHeaderSize> out{};
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(h.file_id >> (24 - 8 * i));
  out[4] = h.status;
  const auto size = static_cast<uint64_t>(h.size);
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
  return out;
}

BatchRecordHeader DecodeBatchRecordHeader(std::span<const uint8_t, kBatchRecordHeaderSize> b) {
  BatchRecordHeader h;
  for (int i = 0; i < 4; ++i) h.file_id = (h.file_id << 8) | b[i];
  h.status = b[4];
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size = (size << 8) | b[5 + i];
  h.size = static_cast<int64_t>(size);
  return h;
}

int64_t ChunkCount(int64_t size) { return size <= 0 ? 1 : (size - 1) / kChunkSize + 1; }

int64_t ChunkLength(int64_t size, int64_t index) {
  const int64_t start = index * kChunkSize;
  if (index < 0 || start >= size) return 0;
  return std::min(size - start, kChunkSize);
}

bool ValidTransferID(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (base::HexDigitValue(c) < 0) return false;
  }
  return true;
}

std::optional<std::array<uint8_t, 32>> DecodeLANSecret(std::string_view text) {
  if (text.size() != 43) return std::nullopt;
  auto bytes = base::DecodeBase64(text, base::kBase64RawUrl);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::optional<int64_t> ParseDecimal(std::string_view text, bool allow_negative) {
  bool negative = false;
  if (allow_negative && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

std::string EncodeEntry(const Entry& e) { return base::json::Marshal(e).value_or("{}"); }

}  // namespace zuvi::landirect
