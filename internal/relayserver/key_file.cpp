#include "internal/relayserver/key_file.h"

#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "platform/file_watch.h"

namespace zuvi::relay {
namespace {

constexpr size_t kMaxKeyFileBytes = 1 << 20;

// Lines of text, without their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t nl = std::min(text.find('\n', pos), text.size());
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// The hashes of the state file, or nullopt when there is none yet.
base::Result<std::optional<std::set<std::string>>> ReadState(const std::filesystem::path& path) {
  auto text = base::ReadFile(path.string(), kMaxKeyFileBytes * 2);
  if (!text) {
    if (text.error().Is(base::kErrNotExist)) return std::optional<std::set<std::string>>();
    return base::Err(text.error());
  }
  std::set<std::string> out;
  for (std::string_view line : Lines(*text)) {
    line = base::TrimSpace(line);
    if (!line.empty()) out.emplace(line);
  }
  return std::optional<std::set<std::string>>(std::move(out));
}

}  // namespace

base::Result<std::set<std::string>> ParseKeyFile(std::string_view text) {
  std::set<std::string> out;
  size_t number = 0;
  for (std::string_view line : Lines(text)) {
    ++number;
    line = base::TrimSpace(line);
    if (line.empty() || line.starts_with('#')) continue;
    for (char c : line) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
        return base::Err("relay: key file line " + std::to_string(number) + " is not one key");
      }
    }
    out.insert(relaycrypto::TokenHash(line));
  }
  return out;
}

KeyFile::KeyFile(std::filesystem::path path, std::filesystem::path state_path, Store& store)
    : path_(std::move(path)), state_path_(std::move(state_path)), store_(store) {}

KeyFile::~KeyFile() { Stop(); }

base::Status KeyFile::Sync(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  auto text = base::ReadFile(path_.string(), kMaxKeyFileBytes);
  if (!text) return base::Err("relay: key file: " + text.error().message());
  ZUVI_ASSIGN_OR_RETURN(std::set<std::string> now, ParseKeyFile(*text));
  ZUVI_ASSIGN_OR_RETURN(std::optional<std::set<std::string>> before, ReadState(state_path_));
  for (const std::string& hash : now) {
    if (!before || !before->contains(hash)) ZUVI_RETURN_IF_ERROR(store_.AddKey(ctx, hash, 0));
  }
  if (before) {
    for (const std::string& hash : *before) {
      if (!now.contains(hash)) ZUVI_RETURN_IF_ERROR(store_.RevokeKey(ctx, hash));
    }
  }
  std::string state;
  for (const std::string& hash : now) state += hash + "\n";
  ZUVI_RETURN_IF_ERROR(base::AtomicReplace(state_path_.string(), state, 0600));
  ++syncs_;
  synced_.notify_all();
  return {};
}

base::Status KeyFile::Watch(const base::Context& ctx,
                            std::function<void(const base::Error&)> on_error) {
  std::filesystem::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  ZUVI_ASSIGN_OR_RETURN(watcher_, platform::DirWatcher::Open(dir.string()));
  const std::string name = path_.filename().string();
  thread_ = std::thread([this, ctx, name, on_error = std::move(on_error)] {
    while (!stopping_) {
      auto names = watcher_->Next();
      if (stopping_) return;
      if (!names) continue;
      bool touched = false;
      for (const std::string& n : *names) touched = touched || n == name;
      if (!touched) continue;
      if (auto st = Sync(ctx); !st && on_error) on_error(st.error());
    }
  });
  return {};
}

void KeyFile::Stop() {
  stopping_ = true;
  if (watcher_) watcher_->Wake();
  if (thread_.joinable()) thread_.join();
}

uint64_t KeyFile::syncs() const {
  std::lock_guard lock(mu_);
  return syncs_;
}

bool KeyFile::WaitSyncs(const base::Context& ctx, uint64_t seen) const {
  std::unique_lock lock(mu_);
  return ctx.Wait(lock, synced_, [&] { return syncs_ > seen; }).has_value();
}

}  // namespace zuvi::relay
