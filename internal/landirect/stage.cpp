#include "internal/landirect/stage.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "base/encoding.h"
#include "base/json.h"
#include "base/random.h"
#include "base/rfc3339.h"
#include "internal/landirect/json_fields.h"
#include "internal/landirect/json_state.h"
#include "internal/landirect/protocol.h"
#include "internal/landirect/testing.h"

namespace zuvi::landirect {

namespace {

constexpr std::string_view kStageSuffix = ".zarnpart";
constexpr std::string_view kOwnerFile = ".owner";
constexpr std::string_view kDataDir = "data";

std::mutex& LockMu() {
  static std::mutex mu;
  return mu;
}
std::set<std::string>& LockSet() {
  static std::set<std::string> set;
  return set;
}

std::function<base::Result<uint64_t>(const base::RootedDir&)>& FreeBytesOverride() {
  static std::function<base::Result<uint64_t>(const base::RootedDir&)> fn;
  return fn;
}

bool IsHexName(std::string_view s) {
  for (char c : s) {
    if (base::HexDigitValue(c) < 0) return false;
  }
  return true;
}

bool ValidStateFileName(std::string_view name) {
  return name.size() == 37 && name.substr(32) == ".json" && IsHexName(name.substr(0, 32));
}

bool ValidState(const ResumeState& s, std::string_view file_name) {
  return s.transfer_id == file_name.substr(0, 32) && ValidStageName(s.temporary_directory) &&
         !s.directory.empty() && s.directory.front() == '/' && s.total_bytes >= 0 &&
         s.verified_bytes >= 0 && s.verified_bytes <= s.total_bytes && !s.key.empty() &&
         !s.peer_id.empty() && s.completed_chunks.has_value();
}

std::string StatePath(std::string_view dir, std::string_view transfer_id) {
  return std::string(dir) + "/" + std::string(transfer_id) + ".json";
}

base::Result<ResumeState> ReadState(std::string_view dir, std::string_view file_name) {
  auto text = base::ReadFile(std::string(dir) + "/" + std::string(file_name), 64 << 20);
  if (!text) return base::Err(text.error());
  auto s = base::json::Unmarshal<ResumeState>(*text);
  if (!s) return base::Err(s.error());
  if (!ValidState(*s, file_name)) return base::Err(kErrInvalidPayload);
  return s;
}

base::Status WriteState(std::string_view dir, const ResumeState& s) {
  auto text = base::json::Marshal(s);
  if (!text) return base::Err(DiskWriteError(text.error()));
  *text += '\n';
  // The atomic replace writes a temporary file beside the target, flushes it and renames it over.
  if (auto st = base::AtomicReplace(StatePath(dir, s.transfer_id), *text, 0600); !st) {
    return base::Err(DiskWriteError(st.error()));
  }
  return {};
}

// Opens name inside inbox as one of our stages: a real directory whose ".owner" holds its name.
base::Result<base::RootedDir> OpenOwnedStage(base::RootedDir& inbox, std::string_view name) {
  if (!ValidStageName(name)) return base::Err(kErrInvalidPayload);
  auto info = inbox.LstatBeneath(name);
  if (!info || !info->IsDir()) return base::Err(kErrPayloadUnavailable);
  auto dir = inbox.OpenDirBeneath(name);
  if (!dir) return base::Err(kErrPayloadUnavailable);
  auto self = dir->Stat();
  if (!self || !self->SameFile(*info)) return base::Err(kErrPayloadUnavailable);
  auto marker = dir->OpenBeneath(kOwnerFile, base::OpenMode::kRead | base::OpenMode::kNoFollow);
  if (!marker) return base::Err(kErrPayloadUnavailable);
  std::string got(name.size() + 1, '\0');
  size_t have = 0;
  while (have < got.size()) {
    auto n = marker->Read({reinterpret_cast<uint8_t*>(got.data()) + have, got.size() - have});
    if (!n && n.error().Is(base::kErrEOF)) break;
    if (!n) return base::Err(kErrPayloadUnavailable);
    if (*n == 0) break;
    have += *n;
  }
  if (std::string_view(got.data(), have) != name) return base::Err(kErrPayloadUnavailable);
  return std::move(*dir);
}

base::Status RemoveOwnedStage(base::RootedDir& inbox, std::string_view name) {
  {
    auto dir = OpenOwnedStage(inbox, name);
    if (!dir) return base::Err(dir.error());
  }
  if (!inbox.RemoveAllBeneath(name)) return base::Err(kErrPayloadUnavailable);
  return {};
}

struct NewStage {
  std::string name;
  base::RootedDir dir;
};

base::Result<NewStage> CreateOwnedStage(base::RootedDir& inbox) {
  std::string name = std::string(kStagePrefix) + base::RandomHex(16) + std::string(kStageSuffix);
  if (auto st = inbox.MkdirBeneath(name, 0700); !st) return base::Err(DiskWriteError(st.error()));
  auto dir = inbox.OpenDirBeneath(name);
  if (!dir) {
    (void)inbox.RemoveAllBeneath(name);
    return base::Err(kErrPayloadUnavailable);
  }
  base::Status st;
  if (auto f = dir->CreateBeneath(kOwnerFile, 0600); !f) {
    st = base::Err(f.error());
  } else {
    st = f->Write({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    if (st) st = f->Close();
  }
  if (st) st = dir->MkdirBeneath(kDataDir, 0700);
  if (!st) {
    dir->Close();
    (void)inbox.RemoveAllBeneath(name);
    return base::Err(DiskWriteError(st.error()));
  }
  return NewStage{std::move(name), std::move(*dir)};
}

}  // namespace

namespace testing {
void SetFreeBytesForTesting(std::function<base::Result<uint64_t>(const base::RootedDir&)> fn) {
  FreeBytesOverride() = std::move(fn);
}
}  // namespace testing

base::Error DiskWriteError(const base::Error& err) {
  const int e = base::ErrnoOf(err);
  if (e == ENOSPC || e == EDQUOT) return base::WrapAs(kErrInsufficientSpace, err, "stage");
  return base::WrapAs(kErrPayloadUnavailable, err, "stage");
}

std::string CleanPath(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

bool ValidStageName(std::string_view name) {
  return name.size() == 51 && name.substr(0, kStagePrefix.size()) == kStagePrefix &&
         name.substr(42) == kStageSuffix && IsHexName(name.substr(10, 32));
}


bool StateExpired(const ResumeState& s, int64_t now_ms) {
  auto at = base::ParseRFC3339(s.expires_at);
  return !at || *at < now_ms;
}

base::Status ValidateDestination(const Destination& d) {
  if (d.PeerID.empty() || d.Directory.empty() || d.Directory.front() != '/' ||
      d.StateDirectory.empty() || d.StateDirectory.front() != '/' || d.TotalBytes < 0 ||
      d.FileCount < 0 || d.EntryCount < 0 || (d.EntryCount != 0 && d.EntryCount < d.FileCount)) {
    return base::Err(kErrInvalidPayload);
  }
  return {};
}

base::Result<base::RootedDir> OpenDestination(const Destination& dest) {
  auto dir = base::RootedDir::Open(dest.Directory);
  if (!dir) return base::Err(base::WrapAs(kErrPayloadUnavailable, dir.error(), "destination"));
  if (dest.DirectoryIdentity) {
    auto self = dir->Stat();
    if (!self || !self->SameFile(*dest.DirectoryIdentity)) {
      return base::Err(kErrPayloadUnavailable);
    }
  }
  return std::move(*dir);
}

base::Status CheckSpace(const base::RootedDir& dir, int64_t need) {
  auto free = FreeBytesOverride() ? FreeBytesOverride()(dir) : dir.FreeBytes();
  if (!free) return base::Err(kErrPayloadUnavailable);
  if (need < 0) return base::Err(kErrInsufficientSpace);
  if (*free < static_cast<uint64_t>(need) + static_cast<uint64_t>(kFreeSpaceReserve)) {
    return base::Err(kErrInsufficientSpace);
  }
  return {};
}

std::optional<DestinationLock> DestinationLock::TryAcquire(std::string_view directory) {
  std::string key = CleanPath(directory);
  std::lock_guard lock(LockMu());
  if (!LockSet().insert(key).second) return std::nullopt;
  return DestinationLock(std::move(key));
}

DestinationLock::DestinationLock(DestinationLock&& other) noexcept : key_(std::move(other.key_)) {
  other.key_.clear();
}

DestinationLock::~DestinationLock() {
  if (key_.empty()) return;
  std::lock_guard lock(LockMu());
  LockSet().erase(key_);
}

base::Result<std::string> ResumeKey(const std::vector<Entry>& entries, const Destination& dest) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return base::Err(kErrPayloadUnavailable);
  }
  auto feed = [&](const std::string& text) {
    return EVP_DigestUpdate(md.get(), text.data(), text.size()) == 1 &&
           EVP_DigestUpdate(md.get(), "\n", 1) == 1;
  };
  auto peer = base::json::Marshal(dest.PeerID);
  if (!peer || !feed(*peer)) return base::Err(kErrPayloadUnavailable);
  for (Entry e : entries) {
    e.ID = 0;
    if (!feed(EncodeEntry(e))) return base::Err(kErrPayloadUnavailable);
  }
  uint8_t out[32];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(md.get(), out, &len) != 1 || len != 32) {
    return base::Err(kErrPayloadUnavailable);
  }
  return base::EncodeHex(std::span<const uint8_t>(out, 32));
}

std::vector<ResumeState> ReadResumeStates(std::string_view dir) {
  std::vector<ResumeState> out;
  auto entries = base::ReadDir(dir);
  if (!entries) return out;
  for (const base::DirEntry& e : *entries) {
    if (e.type != base::FileType::kRegular || !ValidStateFileName(e.name)) continue;
    if (auto s = ReadState(dir, e.name)) out.push_back(std::move(*s));
  }
  return out;
}

base::Status CheckDestinationAt(const Destination& dest, base::Clock& clock) {
  ZUVI_RETURN_IF_ERROR(ValidateDestination(dest));
  ZUVI_ASSIGN_OR_RETURN(base::RootedDir inbox, OpenDestination(dest));
  const std::string directory = CleanPath(dest.Directory);
  const int64_t now = clock.Now();
  int64_t need = dest.TotalBytes;
  for (const ResumeState& s : ReadResumeStates(dest.StateDirectory)) {
    if (s.directory != directory || s.peer_id != dest.PeerID || StateExpired(s, now)) continue;
    if (!OpenOwnedStage(inbox, s.temporary_directory)) continue;
    need = std::min(need, std::max<int64_t>(0, dest.TotalBytes - s.verified_bytes));
  }
  return CheckSpace(inbox, need);
}

base::Status CheckDestination(const Destination& dest) {
  return CheckDestinationAt(dest, base::RealClock());
}

base::Result<ReceiverStage> ReceiverStage::Open(base::RootedDir& inbox,
                                                std::string_view transfer_id, std::string_view key,
                                                const Destination& dest, base::Clock& clock) {
  if (auto st = base::MkdirAll(dest.StateDirectory, 0700); !st) {
    return base::Err(DiskWriteError(st.error()));
  }
  const std::string directory = CleanPath(dest.Directory);
  const std::vector<ResumeState> states = ReadResumeStates(dest.StateDirectory);
  for (const ResumeState& s : states) {
    if (s.transfer_id == transfer_id && (s.key != key || s.directory != directory)) {
      return base::Err(kErrInvalidPayload);
    }
  }
  const int64_t now = clock.Now();
  ReceiverStage stage;
  stage.inbox_ = &inbox;
  stage.state_dir_ = dest.StateDirectory;
  stage.clock_ = &clock;
  bool found = false;
  const ResumeState* best = nullptr;
  for (const ResumeState& s : states) {
    if (s.key != key || s.directory != directory || s.peer_id != dest.PeerID ||
        StateExpired(s, now)) {
      continue;
    }
    if (best != nullptr && s.verified_bytes <= best->verified_bytes) continue;
    auto dir = OpenOwnedStage(inbox, s.temporary_directory);
    if (!dir) continue;
    best = &s;
    stage.directory_ = std::move(*dir);
    found = true;
  }
  bool created = false;
  if (found) {
    stage.state_ = *best;
  } else {
    ZUVI_ASSIGN_OR_RETURN(NewStage fresh, CreateOwnedStage(inbox));
    created = true;
    stage.directory_ = std::move(fresh.dir);
    stage.state_.key = std::string(key);
    stage.state_.directory = directory;
    stage.state_.peer_id = dest.PeerID;
    stage.state_.total_bytes = dest.TotalBytes;
    stage.state_.temporary_directory = fresh.name;
    stage.state_.completed_chunks.emplace();
  }
  const std::string previous = stage.state_.transfer_id;
  stage.state_.transfer_id = std::string(transfer_id);
  auto cleanup = [&] {
    stage.CloseHandles();
    if (created) (void)inbox.RemoveAllBeneath(stage.state_.temporary_directory);
  };
  auto tree = stage.directory_.OpenDirBeneath(kDataDir);
  if (!tree) {
    cleanup();
    return base::Err(kErrPayloadUnavailable);
  }
  stage.tree_ = std::move(*tree);
  if (auto st = stage.Save(); !st) {
    cleanup();
    return base::Err(st.error());
  }
  if (!previous.empty() && previous != transfer_id) {
    (void)base::Remove(StatePath(dest.StateDirectory, previous));
  }
  return stage;
}

base::Status ReceiverStage::Save() {
  state_.expires_at = base::FormatRFC3339(clock_->Now() + kStateLifetimeMs);
  return WriteState(state_dir_, state_);
}

void ReceiverStage::CloseHandles() {
  tree_.Close();
  directory_.Close();
}

base::Status ReceiverStage::Finish() {
  CloseHandles();
  ZUVI_RETURN_IF_ERROR(RemoveOwnedStage(*inbox_, state_.temporary_directory));
  (void)base::Remove(StatePath(state_dir_, state_.transfer_id));
  return {};
}

base::Status ReceiverStage::TakePriorFiles(const std::vector<Entry>& entries) {
  std::vector<const Entry*> pending;
  for (const Entry& e : entries) {
    if (e.Directory) continue;
    auto it = state_.completed_chunks->find(e.Path);
    if (it == state_.completed_chunks->end() || it->second.chunks.empty()) pending.push_back(&e);
  }
  const int64_t now = clock_->Now();
  for (const ResumeState& other : ReadResumeStates(state_dir_)) {
    if (pending.empty()) break;
    if (other.transfer_id == state_.transfer_id ||
        other.temporary_directory == state_.temporary_directory ||
        other.directory != state_.directory || other.peer_id != state_.peer_id ||
        StateExpired(other, now)) {
      continue;
    }
    ZUVI_ASSIGN_OR_RETURN(pending, TakeFiles(other, std::move(pending)));
  }
  return {};
}

base::Result<std::vector<const Entry*>> ReceiverStage::TakeFiles(
    const ResumeState& other_in, std::vector<const Entry*> pending) {
  auto other_dir = OpenOwnedStage(*inbox_, other_in.temporary_directory);
  if (!other_dir) return pending;
  auto other_tree = other_dir->OpenDirBeneath(kDataDir);
  if (!other_tree) return pending;
  ResumeState other = other_in;
  std::vector<const Entry*> still;
  bool took = false;
  for (const Entry* e : pending) {
    auto it = other.completed_chunks->find(e->Path);
    bool ok = it != other.completed_chunks->end() && !it->second.chunks.empty() &&
              it->second.size == e->Size && it->second.mtime_ns == e->MtimeNS;
    if (ok) {
      auto info = other_tree->LstatBeneath(e->Path);
      ok = info && info->IsRegular() &&
           other_tree->RenameNoReplaceBeneath(e->Path, tree_, e->Path).has_value();
    }
    if (!ok) {
      still.push_back(e);
      continue;
    }
    for (const auto& [index, digest] : it->second.chunks) {
      auto i = ParseDecimal(index, false);
      if (!i || *i >= ChunkCount(e->Size)) continue;
      other.verified_bytes = std::max<int64_t>(0, other.verified_bytes - ChunkLength(e->Size, *i));
    }
    (*state_.completed_chunks)[e->Path] = it->second;
    other.completed_chunks->erase(it);
    took = true;
  }
  if (took) {
    ZUVI_RETURN_IF_ERROR(Save());
    ZUVI_RETURN_IF_ERROR(WriteState(state_dir_, other));
  }
  return still;
}

base::Status SweepAt(std::string_view state_directory, base::Clock& clock) {
  const int64_t now = clock.Now();
  std::vector<base::Error> failures;
  for (const ResumeState& s : ReadResumeStates(state_directory)) {
    if (!StateExpired(s, now)) continue;
    auto lock = DestinationLock::TryAcquire(s.directory);
    if (!lock) continue;
    const std::string file = s.transfer_id + ".json";
    auto fresh_text = base::ReadFile(StatePath(state_directory, s.transfer_id), 64 << 20);
    if (!fresh_text) {
      if (!fresh_text.error().Is(base::kErrNotExist)) failures.push_back(kErrPayloadUnavailable);
      continue;
    }
    auto fresh = base::json::Unmarshal<ResumeState>(*fresh_text);
    if (!fresh || !ValidState(*fresh, file) ||
        fresh->temporary_directory != s.temporary_directory || !StateExpired(*fresh, now)) {
      continue;
    }
    auto inbox = base::RootedDir::Open(s.directory);
    if (!inbox) {
      failures.push_back(base::Error(kErrPayloadUnavailable,
                                     "LAN direct payload unavailable: " + inbox.error().message()));
      continue;
    }
    auto info = inbox->LstatBeneath(s.temporary_directory);
    if (!(!info && info.error().Is(base::kErrNotExist))) {
      if (auto st = RemoveOwnedStage(*inbox, s.temporary_directory); !st) {
        failures.push_back(st.error());
        continue;
      }
    }
    if (auto st = base::Remove(StatePath(state_directory, s.transfer_id));
        !st && !st.error().Is(base::kErrNotExist)) {
      failures.push_back(kErrPayloadUnavailable);
    }
  }
  if (failures.empty()) return {};
  return base::Err(base::Join(std::move(failures)));
}

base::Status Sweep(std::string_view state_directory) {
  return SweepAt(state_directory, base::RealClock());
}

}  // namespace zuvi::landirect
