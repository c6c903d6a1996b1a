#include "gui/image_loader.h"

#include <algorithm>
#include <new>

#include "base/error.h"

namespace zuvi::gui {

ImageLoader::ImageLoader(ImageLoaderOptions options)
    : options_(std::move(options)), cache_(options_.cache_bytes, options_.max_waiting) {
  for (int i = 0; i < options_.threads; ++i) {
    threads_.emplace_back([this](std::stop_token stop) { Worker(stop); });
  }
}

ImageLoader::~ImageLoader() {
  for (std::jthread& t : threads_) t.request_stop();
  threads_.clear();  // joins; a decode in progress ends first
}

std::string ImageLoader::JobKey(const ImageRequest& r) {
  std::string k = r.key;
  k.push_back('\0');
  k += std::to_string(r.box_width);
  k.push_back('x');
  k += std::to_string(r.box_height);
  k.push_back('/');
  k += std::to_string(int(r.fit));
  return k;
}

ImageLookup ImageLoader::Get(const ImageRequest& request, FrameScheduler* wake) {
  if (request.key.empty()) {
    return ImageLookup{ImageStatus::kFailed, nullptr,
                       base::Error(kErrBadImage, "gui: bad image: a request without a key")};
  }
  DecodeOptions options = options_.limits;
  options.box_width = request.box_width;
  options.box_height = request.box_height;
  options.fit = request.fit;

  std::lock_guard lock(mu_);
  if (std::optional<RasterSize> source = cache_.SourceSize(request.key)) {
    RasterSize want = TargetRasterSize(source->w, source->h, options);
    if (auto image = cache_.Find(request.key, want)) {
      return ImageLookup{ImageStatus::kReady, std::move(image), std::nullopt};
    }
  }
  if (auto f = failures_.find(request.key); f != failures_.end()) {
    return ImageLookup{ImageStatus::kFailed, nullptr, f->second.error};
  }
  std::shared_ptr<Job>& slot = jobs_[JobKey(request)];
  if (!slot) {
    slot = std::make_shared<Job>();
    slot->request = request;
    slot->options = options;
    ++waiting_;
    work_cv_.notify_one();
  }
  std::shared_ptr<Job> job = slot;  // the slot may go with a dropped job below
  job->wanted = ++sequence_;
  if (wake && std::find(job->waiters.begin(), job->waiters.end(), wake) == job->waiters.end()) {
    job->waiters.push_back(wake);
  }
  if (waiting_ > options_.max_waiting) {
    // The queue is full: the request nobody asked for the longest goes (its view asks again if
    // it still shows the picture). The one just asked for is the newest, so it stays.
    auto oldest = jobs_.end();
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (!it->second->running &&
          (oldest == jobs_.end() || it->second->wanted < oldest->second->wanted)) {
        oldest = it;
      }
    }
    if (oldest != jobs_.end()) {
      jobs_.erase(oldest);
      --waiting_;
      ++dropped_;
    }
  }
  return ImageLookup{ImageStatus::kLoading, cache_.AnySize(request.key), std::nullopt};
}

void ImageLoader::Detach(FrameScheduler* wake) {
  std::lock_guard lock(mu_);
  for (auto& [key, job] : jobs_) {
    std::erase(job->waiters, wake);
  }
}

void ImageLoader::Forget(std::string_view key) {
  std::lock_guard lock(mu_);
  cache_.Erase(key);
  failures_.erase(std::string(key));
  for (auto& [k, job] : jobs_) {
    if (job->request.key == key) job->stale = true;
  }
}

std::shared_ptr<ImageLoader::Job> ImageLoader::TakeNextLocked() {
  std::shared_ptr<Job> best;
  for (auto& [key, job] : jobs_) {
    if (!job->running && (!best || job->wanted > best->wanted)) best = job;
  }
  if (best) {
    best->running = true;
    --waiting_;
    ++running_;
  }
  return best;
}

void ImageLoader::Run(const std::shared_ptr<Job>& job) {
  const ImageRequest& r = job->request;
  base::Result<std::shared_ptr<const Image>> result = base::Err(kErrBadImage);
  try {
    result = r.source.is_file()
                 ? DecodeImageFile(r.source.path(), job->options, options_.max_file_bytes)
                 : DecodeImage(r.source.bytes(), job->options);
  } catch (const std::bad_alloc&) {
    result = base::Err(kErrImageTooLarge, "gui: image too large: out of memory");
  }
  std::lock_guard lock(mu_);
  --running_;
  ++decoded_;
  if (!job->stale) {
    if (result) {
      cache_.Insert(r.key, std::move(*result));
    } else {
      RememberFailureLocked(r.key, std::move(result).error());
    }
  }
  for (FrameScheduler* w : job->waiters) w->Wake();
  if (auto it = jobs_.find(JobKey(r)); it != jobs_.end() && it->second == job) jobs_.erase(it);
  idle_cv_.notify_all();
}

void ImageLoader::RememberFailureLocked(const std::string& key, base::Error error) {
  uint64_t seq = ++sequence_;
  failures_.insert_or_assign(key, Failure{std::move(error), seq});
  failure_order_.emplace_back(key, seq);
  while (failure_order_.size() > options_.max_failures) {
    auto& [old_key, old_seq] = failure_order_.front();
    if (auto f = failures_.find(old_key); f != failures_.end() && f->second.seq == old_seq) {
      failures_.erase(f);
    }
    failure_order_.pop_front();
  }
}

void ImageLoader::Worker(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!work_cv_.wait(lock, stop, [&] { return waiting_ > 0; }) || stop.stop_requested()) {
      return;  // what still waits is dropped with the loader
    }
    std::shared_ptr<Job> job = TakeNextLocked();
    if (!job) continue;
    lock.unlock();
    Run(job);
    lock.lock();
  }
}

size_t ImageLoader::RunPending() {
  size_t ran = 0;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard lock(mu_);
      job = TakeNextLocked();
    }
    if (!job) return ran;
    Run(job);
    ++ran;
  }
}

void ImageLoader::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] { return running_ == 0 && (waiting_ == 0 || threads_.empty()); });
}

ImageLoaderStats ImageLoader::stats() const {
  std::lock_guard lock(mu_);
  return ImageLoaderStats{cache_.size(), cache_.bytes(), waiting_, running_, decoded_, dropped_};
}

}  // namespace zuvi::gui
