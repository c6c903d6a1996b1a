#include "internal/observability/analytics_identity.h"

#include <algorithm>
#include <cstdio>

#include "base/fs.h"
#include "base/json.h"
#include "base/random.h"
#include "base/rooted_dir.h"

namespace zuvi::observability {

namespace {

constexpr std::string_view kIdentityFile = "analytics-id";
constexpr std::string_view kDisabled = "disabled";

struct Marker {
  std::string identity;
  std::string day;
};

// Reads at most max bytes of f (less at the end of the file).
base::Result<std::string> ReadUpTo(base::File& f, size_t max) {
  std::string out(max, '\0');
  size_t got = 0;
  while (got < max) {
    auto n = f.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + got, max - got));
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return base::Err(n.error());
    }
    got += *n;
  }
  out.resize(got);
  return out;
}

// Opens an examined regular file read-only and checks that it is the file examined.
base::Result<base::File> OpenSame(base::RootedDir& dir, std::string_view name,
                                  const base::FileInfo& seen, base::OpenMode mode) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, dir.OpenBeneath(name, mode | base::OpenMode::kNoFollow));
  auto opened = f.Stat();
  if (!opened || !opened->SameFile(seen)) return base::Err("same-file check failed");
  return f;
}

bool Hex16(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Writes bytes under an exclusive temporary name, flushed, and renames it to name. The temporary
// file never outlives the call.
base::Status WriteReplacing(base::RootedDir& dir, const std::string& temp, std::string_view name,
                            std::string_view bytes) {
  ZUVI_ASSIGN_OR_RETURN(base::File f, dir.CreateBeneath(temp, 0600));
  base::Status st = f.WriteAll(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (st) st = f.Sync();
  base::Status closed = f.Close();
  if (st && !closed) st = closed;
  if (st) st = dir.RenameBeneath(temp, name);
  if (!st) (void)dir.RemoveBeneath(temp);
  return st;
}

base::Result<base::RootedDir> OpenProfile(const std::string& path) {
  return base::RootedDir::Open(path);
}

}  // namespace

}  // namespace zuvi::observability

namespace zuvi::base::json {
template <>
struct Fields<zuvi::observability::Marker> {
  using R = zuvi::observability::Marker;
  static constexpr auto kList = FieldList{Field("identity", &R::identity), Field("day", &R::day)};
};
}  // namespace zuvi::base::json

namespace zuvi::observability {

base::Result<std::string> AnalyticsIdentity(const std::string& profile_dir) {
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir dir, OpenProfile(profile_dir));
  for (;;) {
    auto seen = dir.LstatBeneath(kIdentityFile);
    if (!seen && seen.error().Is(base::kErrNotExist)) {
      std::string identity = base::RandomHex(16);
      ZUVI_RETURN_IF_ERROR(WriteReplacing(dir, ".analytics-" + identity, kIdentityFile, identity));
      return identity;
    }
    if (!seen) return base::Err(seen.error());
    if (!seen->IsRegular()) return base::Err("invalid identity file");
    auto f = OpenSame(dir, kIdentityFile, *seen, base::OpenMode::kRead);
    if (!f) {
      if (f.error().message() == "same-file check failed") return base::Err("invalid identity file");
      return base::Err(f.error());
    }
    ZUVI_ASSIGN_OR_RETURN(std::string content, ReadUpTo(*f, 65));
    (void)f->Close();
    if (content == kDisabled) {
      ZUVI_RETURN_IF_ERROR(dir.RemoveBeneath(kIdentityFile));
      continue;
    }
    if (Hex16(content)) return content;
    return base::Err("invalid identity");
  }
}

base::Status ClearAnalyticsIdentity(const std::string& profile_dir) {
  auto dir = OpenProfile(profile_dir);
  if (!dir) return dir.error().Is(base::kErrNotExist) ? base::Status() : base::Err(dir.error());
  auto seen = dir->LstatBeneath(kIdentityFile);
  if (!seen) return seen.error().Is(base::kErrNotExist) ? base::Status() : base::Err(seen.error());
  if (seen->IsRegular()) {
    // Overwritten first, so that an identity whose removal fails is replaced at the next start.
    // Emptied only once it is known to be the file examined, never a file swapped in meanwhile.
    auto f = OpenSame(*dir, kIdentityFile, *seen, base::OpenMode::kWrite);
    if (!f) {
      if (f.error().message() == "same-file check failed") return base::Err("identity changed");
      return base::Err(f.error());
    }
    base::Status st = f->Truncate(0);
    if (st) st = f->WriteAll(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(kDisabled.data()), kDisabled.size()));
    if (st) st = f->Sync();
    base::Status closed = f->Close();
    if (!st) return st;
    if (!closed) return closed;
  }
  auto removed = dir->RemoveBeneath(kIdentityFile);
  if (!removed && !removed.error().Is(base::kErrNotExist)) return removed;
  return {};
}

base::Status ClearDailyMarkers(const std::string& profile_dir) {
  auto dir = OpenProfile(profile_dir);
  if (!dir) return dir.error().Is(base::kErrNotExist) ? base::Status() : base::Err(dir.error());
  base::Status first;
  for (std::string_view name : {".analytics-remote-day.tmp", "analytics-remote-day",
                                ".analytics-active-day.tmp", "analytics-active-day"}) {
    auto st = dir->RemoveBeneath(name);
    if (!st && !st.error().Is(base::kErrNotExist) && first) first = st;
  }
  return first;
}

bool ValidDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  auto digits = [&](size_t from, size_t n, int* out) {
    *out = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      *out = *out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y, m, d;
  if (!digits(0, 4, &y) || !digits(5, 2, &m) || !digits(8, 2, &d)) return false;
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int max = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  return d <= max;
}

std::string UtcDay(int64_t unix_ms) {
  // Days from the civil calendar (proleptic Gregorian), valid for any 64-bit time.
  int64_t days = unix_ms >= 0 ? unix_ms / 86'400'000 : (unix_ms - 86'399'999) / 86'400'000;
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return buf;
}

DailyMarkers::DailyMarkers(std::string profile_dir, std::string identity,
                           std::function<int64_t()> now_ms,
                           std::function<void(size_t, const std::string&)> send,
                           std::function<void()> drop, std::function<void()> first)
    : dir_(std::move(profile_dir)),
      identity_(std::move(identity)),
      now_ms_(std::move(now_ms)),
      send_(std::move(send)),
      drop_(std::move(drop)),
      first_(std::move(first)) {
  slots_[kRemote].marker = "analytics-remote-day";
  slots_[kRemote].temp = ".analytics-remote-day.tmp";
  slots_[kActive].marker = "analytics-active-day";
  slots_[kActive].temp = ".analytics-active-day.tmp";
  Load();
  busy_ = first_ != nullptr;
  worker_ = std::thread([this] { Run(); });
}

DailyMarkers::~DailyMarkers() { Stop(); }

void DailyMarkers::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    active_ = false;
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void DailyMarkers::Load() {
  auto dir = OpenProfile(dir_);
  if (!dir) {
    for (Slot& s : slots_) s.failed = true;
    drop_();
    return;
  }
  for (Slot& s : slots_) LoadSlot(s, *dir);
}

void DailyMarkers::LoadSlot(Slot& slot, base::RootedDir& dir) {
  auto fail = [&] {
    slot.failed = true;
    drop_();
  };
  auto removed = dir.RemoveBeneath(slot.temp);
  if (!removed && !removed.error().Is(base::kErrNotExist)) return fail();
  auto seen = dir.LstatBeneath(slot.marker);
  if (!seen && seen.error().Is(base::kErrNotExist)) return;
  if (!seen || !seen->IsRegular()) return fail();
  auto f = OpenSame(dir, slot.marker, *seen, base::OpenMode::kRead);
  if (!f) return fail();
  auto content = ReadUpTo(*f, 256);
  if (!content) return fail();
  auto m = base::json::Unmarshal<Marker>(*content);
  if (!m || !ValidDay(m->day)) return fail();
  if (m->identity == identity_) slot.marked = m->day;
}

base::Status DailyMarkers::Persist(const Slot& slot, const std::string& day) {
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir dir, OpenProfile(dir_));
  ZUVI_ASSIGN_OR_RETURN(std::string json, base::json::Marshal(Marker{identity_, day}));
  return WriteReplacing(dir, slot.temp, slot.marker, json + "\n");
}

void DailyMarkers::Notify(size_t slot, std::string event) {
  if (slot >= slots_.size()) return;
  std::string day = UtcDay(now_ms_());
  std::lock_guard<std::mutex> lock(mu_);
  Slot& s = slots_[slot];
  if (!active_ || s.failed || day <= s.marked || day <= s.pending) return;
  s.pending = std::move(day);
  s.event = std::move(event);
  wake_ = true;
  cv_.notify_all();
}

void DailyMarkers::Settle() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return stop_ || (!wake_ && !busy_); });
}

std::string DailyMarkers::marked(size_t slot) {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.at(slot).marked;
}

bool DailyMarkers::failed(size_t slot) {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.at(slot).failed;
}

void DailyMarkers::Run() {
  if (first_) first_();
  std::unique_lock<std::mutex> lock(mu_);
  busy_ = false;
  cv_.notify_all();
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || wake_; });
    if (stop_) break;
    wake_ = false;
    busy_ = true;
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& s = slots_[i];
      std::string day = std::move(s.pending);
      std::string event = std::move(s.event);
      s.pending.clear();
      s.event.clear();
      bool proceed = active_ && !s.failed && !day.empty() && day > s.marked;
      if (!proceed) continue;
      // Marked at once: a marker that cannot be written costs this day's event, never repeats it.
      s.marked = day;
      Slot copy = s;
      lock.unlock();
      if (Persist(copy, day)) {
        send_(i, event);
      } else {
        drop_();
      }
      lock.lock();
    }
    busy_ = false;
    cv_.notify_all();
  }
  busy_ = false;
  cv_.notify_all();
}

}  // namespace zuvi::observability
