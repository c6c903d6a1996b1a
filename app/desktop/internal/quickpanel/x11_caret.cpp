#include "app/desktop/internal/quickpanel/x11_caret.h"

#include <utility>

namespace zuvi::quickpanel {
namespace {

struct Reply {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<CaretAnswer> answer;
};

}  // namespace

struct CaretProber::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::pair<CaretRequest, std::shared_ptr<Reply>>> pending;
  bool stop = false;
  bool done = false;
};

CaretAnswer ChooseCaret(const std::vector<CaretFinding>& findings, const CaretRequest& request) {
  for (const CaretFinding& f : findings) {
    bool ok = false;
    if (f.kind == AnchorKind::kCaret) {
      ok = CaretRectPlausible(f.rect, request.has_window, request.window);
    } else if (f.kind == AnchorKind::kInput) {
      ok = InputControlRectPlausible(f.rect, f.dpi, request.has_window, request.window);
    }
    if (ok) return CaretAnswer{f.kind, f.rect};
  }
  return {};
}

CaretProber::CaretProber(std::shared_ptr<CaretSource> source, std::chrono::milliseconds wait)
    : source_(std::move(source)), wait_(wait), shared_(std::make_shared<Shared>()) {}

CaretProber::~CaretProber() { Close(); }

bool CaretProber::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

CaretAnswer CaretProber::Probe(CaretRequest request) {
  if (!source_) return {};
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    if (!started_) {
      started_ = true;
      // Detached: a source stuck in a slow application must not hold up Close.
      std::thread([shared = shared_, source = source_] {
        source->Start();
        for (;;) {
          std::pair<CaretRequest, std::shared_ptr<Reply>> job;
          {
            std::unique_lock lock(shared->mu);
            shared->cv.wait(lock, [&] { return shared->stop || shared->pending.has_value(); });
            if (shared->stop) break;
            job = std::move(*shared->pending);
            shared->pending.reset();
          }
          CaretAnswer answer;
          if (std::chrono::steady_clock::now() < job.first.deadline) {
            answer = ChooseCaret(source->Find(job.first), job.first);
          }
          std::lock_guard lock(job.second->mu);
          job.second->answer = answer;
          job.second->cv.notify_all();
        }
        source->Stop();
        std::lock_guard lock(shared->mu);
        shared->done = true;
        shared->cv.notify_all();
      }).detach();
    }
  }
  auto reply = std::make_shared<Reply>();
  request.deadline = std::chrono::steady_clock::now() + wait_;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->pending.has_value()) return {};  // one request already waits
    shared_->pending.emplace(request, reply);
    shared_->cv.notify_all();
  }
  std::unique_lock lock(reply->mu);
  if (!reply->cv.wait_until(lock, request.deadline, [&] { return reply->answer.has_value(); })) {
    return {};
  }
  return *reply->answer;
}

void CaretProber::Close() {
  bool was_started = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    was_started = started_;
  }
  if (!was_started) return;
  std::unique_lock lock(shared_->mu);
  shared_->stop = true;
  shared_->cv.notify_all();
  shared_->cv.wait_for(lock, kCaretCloseWait, [&] { return shared_->done; });
}

}  // namespace zuvi::quickpanel
