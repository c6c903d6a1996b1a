#include "internal/observability/logs.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace zuvi::observability {

namespace {

constexpr std::string_view kPrefix = "segment-";
constexpr std::string_view kSuffix = ".jsonl";

struct Candidate {
  std::string name;
  int64_t created = 0;
  int64_t size = 0;
};

// Releases the retention lock on every way out of a step.
class LockHold {
 public:
  explicit LockHold(platform::FileLock& lock) : lock_(lock) {}
  ~LockHold() { (void)lock_.Unlock(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  platform::FileLock& lock_;
};

}  // namespace

bool LooksLikeSegment(std::string_view name) {
  return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

std::optional<int64_t> SegmentNumber(std::string_view name) {
  if (!LooksLikeSegment(name)) return std::nullopt;
  std::string_view mid = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (mid.empty()) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(mid.data(), mid.data() + mid.size(), value);
  if (ec != std::errc() || ptr != mid.data() + mid.size()) return std::nullopt;
  return value;
}

base::Status PruneLogs(base::RootedDir& logs, int64_t incoming, int64_t now_nanos) {
  ZUVI_ASSIGN_OR_RETURN(std::vector<base::DirEntry> entries, logs.ReadDirBeneath("."));
  std::vector<Candidate> candidates;
  int64_t total = 0;
  for (const base::DirEntry& e : entries) {
    if (!LooksLikeSegment(e.name)) continue;
    std::optional<int64_t> number = SegmentNumber(e.name);
    if (!number) continue;
    auto info = logs.LstatBeneath(e.name);
    if (!info) {
      if (info.error().Is(base::kErrNotExist)) continue;  // removed meanwhile by another process
      return base::Err(info.error());
    }
    // A directory or link that carries a segment's name is left alone: it is not ours to remove
    // and must not stop every process of the profile from logging.
    if (!info->IsRegular()) continue;
    candidates.push_back({e.name, *number, info->size});
    total += info->size;
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.created < b.created; });
  for (const Candidate& c : candidates) {
    bool too_old = now_nanos - c.created > kLogsMaxAgeNanos;
    if (incoming + total <= kLogsBudgetBytes && !too_old) continue;
    auto removed = logs.RemoveBeneath(c.name);
    if (!removed && !removed.error().Is(base::kErrNotExist)) return removed;
    total -= c.size;
  }
  return {};
}

SegmentWriter::SegmentWriter(base::RootedDir logs, std::string lock_path,
                             std::function<int64_t()> now_nanos, base::Context cancel)
    : logs_(std::move(logs)),
      lock_(std::move(lock_path)),
      now_nanos_(std::move(now_nanos)),
      cancel_(std::move(cancel)) {}

void SegmentWriter::CloseSegment() {
  (void)segment_.Close();
  segment_ = base::File();
  name_.clear();
  written_ = 0;
}

base::Status SegmentWriter::Write(std::string_view line) {
  ZUVI_RETURN_IF_ERROR(lock_.Lock(cancel_));
  LockHold hold(lock_);
  int64_t now = now_nanos_();
  if (segment_.is_open() && (written_ + static_cast<int64_t>(line.size()) > kSegmentMaxBytes ||
                             now - opened_nanos_ >= kLogsMaxAgeNanos)) {
    CloseSegment();
  }
  ZUVI_RETURN_IF_ERROR(PruneLogs(logs_, static_cast<int64_t>(line.size()), now));
  if (segment_.is_open()) {
    auto by_name = logs_.LstatBeneath(name_);
    auto by_handle = segment_.Stat();
    if (!by_name || !by_handle || !by_name->SameFile(*by_handle)) CloseSegment();
  }
  if (!segment_.is_open()) {
    std::string name = std::string(kPrefix) + std::to_string(now) + std::string(kSuffix);
    ZUVI_ASSIGN_OR_RETURN(base::File created, logs_.CreateBeneath(name, 0600));
    segment_ = std::move(created);
    name_ = std::move(name);
    opened_nanos_ = now;
    written_ = 0;
  }
  auto status = segment_.Write(base::AsBytes(line));
  // A failed write may still have put part of the line on disk; the count follows the file.
  if (auto info = segment_.Stat()) {
    written_ = info->size;
  } else if (status) {
    written_ += static_cast<int64_t>(line.size());
  }
  return status;
}

base::Status SegmentWriter::Prune() {
  ZUVI_RETURN_IF_ERROR(lock_.Lock(cancel_));
  LockHold hold(lock_);
  return PruneLogs(logs_, 0, now_nanos_());
}

base::Status SegmentWriter::Sync() {
  if (!segment_.is_open()) return {};
  return segment_.Sync();
}

}  // namespace zuvi::observability
