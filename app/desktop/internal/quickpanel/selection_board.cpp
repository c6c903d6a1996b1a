#include "app/desktop/internal/quickpanel/selection_board.h"

#include <vector>

#include "base/fs.h"

namespace zuvi::quickpanel {

namespace {

constexpr size_t kMaxStagedBytes = size_t{256} << 20;

}  // namespace

clip::Snapshot FromSelection(const platform::clipboard::Snapshot& s) {
  clip::Snapshot out;
  out.copy_id = s.copy_id;
  for (const platform::clipboard::Part& p : s.parts) {
    clip::Part part;
    part.format = p.format;
    part.data = p.data;
    out.parts.push_back(std::move(part));
  }
  for (const platform::clipboard::File& f : s.files) {
    clip::File file;
    file.name = f.name;
    file.path = f.path;
    file.size = f.size;
    file.directory = f.directory;
    out.files.push_back(std::move(file));
  }
  return out;
}

base::Result<platform::clipboard::Item> ToSelectionItem(const clip::Snapshot& s) {
  platform::clipboard::Item item;
  for (const clip::Part& p : s.parts) {
    platform::clipboard::Part part;
    part.format = p.format;
    if (!p.path.empty()) {
      ZUVI_ASSIGN_OR_RETURN(std::string bytes, base::ReadFile(p.path, kMaxStagedBytes));
      part.data.assign(bytes.begin(), bytes.end());
    } else {
      part.data = p.data;
    }
    item.parts.push_back(std::move(part));
  }
  for (const clip::File& f : s.files) item.file_paths.push_back(f.path);
  return item;
}

base::Result<std::shared_ptr<SelectionBoard>> SelectionBoard::Open(std::string display) {
  std::shared_ptr<SelectionBoard> board(new SelectionBoard());
  platform::clipboard::Options options;
  options.display = std::move(display);
  SelectionBoard* raw = board.get();
  options.on_change = [raw](platform::clipboard::Snapshot s) { raw->OnChange(std::move(s)); };
  ZUVI_ASSIGN_OR_RETURN(board->selection_,
                        platform::clipboard::X11Clipboard::Open(std::move(options)));
  std::unique_lock lock(board->mu_);
  if (!board->cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                           [&] { return board->latest_.has_value(); })) {
    lock.unlock();
    board->Close();
    return base::Err("clipboard: the selection could not be read");
  }
  return board;
}

SelectionBoard::~SelectionBoard() { Close(); }

void SelectionBoard::Close() {
  if (selection_) selection_->Stop();
}

void SelectionBoard::OnChange(platform::clipboard::Snapshot s) {
  std::function<void()> release;
  std::vector<std::function<void()>> watchers;
  {
    std::lock_guard lock(mu_);
    const bool ours = s.own && s.copy_id == written_copy_id_;
    latest_ = FromSelection(s);
    if (!ours && !written_copy_id_.empty()) {
      written_copy_id_.clear();
      release = std::move(release_);
      release_ = nullptr;
    }
    for (auto& [id, fn] : watchers_) watchers.push_back(fn);
  }
  cv_.notify_all();
  if (release) release();
  for (const auto& fn : watchers) fn();
}

base::Result<clip::Snapshot> SelectionBoard::Read() {
  std::lock_guard lock(mu_);
  if (!latest_) return base::Err("clipboard: not read yet");
  return *latest_;
}

base::Status SelectionBoard::Write(const clip::Snapshot& snapshot) {
  return WriteWithRelease(snapshot, nullptr);
}

base::Status SelectionBoard::WriteWithRelease(const clip::Snapshot& snapshot,
                                              std::function<void()> release) {
  ZUVI_ASSIGN_OR_RETURN(platform::clipboard::Item item, ToSelectionItem(snapshot));
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kWaitMs);
  std::function<void()> replaced;
  {
    // A write replaces the previous one: its content is no longer served.
    std::lock_guard lock(mu_);
    replaced = std::move(release_);
    release_ = nullptr;
    written_copy_id_.clear();
  }
  if (replaced) replaced();
  ZUVI_ASSIGN_OR_RETURN(platform::clipboard::Applied applied, selection_->Apply(ctx, item));
  std::unique_lock lock(mu_);
  written_copy_id_ = applied.copy_id;
  release_ = std::move(release);
  // Reads after the write see it: wait until the watcher has reported this very write.
  const bool seen = cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                 [&] { return latest_ && latest_->copy_id == applied.copy_id; });
  if (!seen) return base::Err("clipboard: the write was not reported");
  return {};
}

std::function<void()> SelectionBoard::WatchChanges(std::function<void()> on_change) {
  std::lock_guard lock(mu_);
  const int id = next_watcher_++;
  watchers_[id] = std::move(on_change);
  std::weak_ptr<SelectionBoard> weak = weak_from_this();
  return [weak, id] {
    if (std::shared_ptr<SelectionBoard> self = weak.lock()) {
      std::lock_guard lock(self->mu_);
      self->watchers_.erase(id);
    }
  };
}

}  // namespace zuvi::quickpanel
