#include "internal/observability/capture_client.h"

#include <vector>

#include "base/encoding.h"
#include "base/random.h"
#include "internal/observability/exceptions.h"

namespace zuvi::observability {

namespace {

using base::json::Value;

// A random version-4 UUID in its usual text form.
std::string RandomUuid() {
  std::vector<uint8_t> b = base::RandomBytes(16);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = base::EncodeHex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

bool Has(const Value& object, std::string_view key) {
  for (const Value::Member& m : object.members()) {
    if (m.key == key) return true;
  }
  return false;
}

}  // namespace

// The lock and wake-ups of the sender, shared with the flush timer so that a timer firing while
// the client is destroyed finds nothing to touch.
struct CaptureClient::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool tick = false;
};

CaptureClient::CaptureClient(CaptureSettings settings)
    : s_(std::move(settings)), url_(s_.origin + "/batch/"), shared_(std::make_shared<Shared>()) {
  if (s_.clock == nullptr) s_.clock = &base::RealClock();
  if (s_.flush_interval_ms <= 0) s_.flush_interval_ms = 5000;
  if (s_.batch_size == 0) s_.batch_size = 1;
  if (!s_.now_nanos) {
    s_.now_nanos = [clock = s_.clock] { return clock->Now() * 1'000'000; };
  }
  std::lock_guard<std::mutex> lock(shared_->mu);
  ArmLocked();
  sender_ = std::thread([this] { Run(); });
}

CaptureClient::~CaptureClient() { Close(base::Context::Background()); }

void CaptureClient::ArmLocked() {
  timer_ = s_.clock->AfterFunc(s_.flush_interval_ms, [weak = std::weak_ptr<Shared>(shared_)] {
    if (auto sh = weak.lock()) {
      std::lock_guard<std::mutex> lock(sh->mu);
      sh->tick = true;
      sh->cv.notify_all();
    }
  });
}

bool CaptureClient::Enqueue(Value message) {
  if (message.kind() != Value::Kind::kObject) return false;
  auto& members = message.mutable_members();
  members.insert(members.begin(), Value::Member{"type", Value::String("capture")});
  if (!Has(message, "uuid")) members.push_back({"uuid", Value::String(RandomUuid())});
  if (!Has(message, "timestamp")) {
    members.push_back({"timestamp", Value::String(FormatTimestamp(Timestamp{s_.now_nanos()}))});
  }
  std::lock_guard<std::mutex> lock(shared_->mu);
  if (closing_ || queue_.size() >= s_.queue_capacity) return false;
  queue_.push_back(std::move(message));
  shared_->cv.notify_all();
  return true;
}

void CaptureClient::Close(const base::Context& ctx) {
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (!closing_) {
      closing_ = true;
      close_ctx_ = ctx;
    }
    shared_->cv.notify_all();
  }
  if (sender_.joinable()) sender_.join();
}

void CaptureClient::SendOne(std::unique_lock<std::mutex>& lock, const base::Context& ctx) {
  std::vector<Value> batch;
  while (!queue_.empty() && batch.size() < s_.batch_size) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  if (batch.empty()) return;
  size_t n = batch.size();
  lock.unlock();
  Value body = Value::Object(
      {{"api_key", Value::String(s_.api_key)}, {"batch", Value::Array(std::move(batch))}});
  auto [limited, release] = base::WithTimeout(ctx, s_.upload_timeout_ms);
  base::Result<int> sent = s_.transport ? s_.transport(limited, url_, body.ToJson())
                                        : base::Result<int>(base::Err("no capture transport"));
  release();
  std::optional<base::Error> failed;
  if (!sent) {
    failed = sent.error();
  } else if (*sent < 200 || *sent > 299) {
    failed = base::Error("capture answered with HTTP status " + std::to_string(*sent));
  }
  for (size_t i = 0; i < n; ++i) {
    if (failed) {
      if (s_.failure) s_.failure(*failed);
    } else if (s_.success) {
      s_.success();
    }
  }
  lock.lock();
}

void CaptureClient::Run() {
  base::Context send_ctx = base::Context::Background(*s_.clock);
  std::unique_lock<std::mutex> lock(shared_->mu);
  for (;;) {
    shared_->cv.wait(lock,
                     [&] { return closing_ || shared_->tick || queue_.size() >= s_.batch_size; });
    if (closing_) break;
    if (shared_->tick) {
      shared_->tick = false;
      while (!queue_.empty() && !closing_) SendOne(lock, send_ctx);
      if (!closing_) ArmLocked();
    } else {
      SendOne(lock, send_ctx);
    }
  }
  if (timer_) timer_->Stop();
  base::Context ctx = close_ctx_;
  while (!queue_.empty() && !ctx.Done()) SendOne(lock, ctx);
  std::deque<Value> left = std::move(queue_);
  queue_.clear();
  lock.unlock();
  base::Status why = ctx.Err();
  base::Error err = why ? base::Error("capture client closed") : why.error();
  for (size_t i = 0; i < left.size(); ++i) {
    if (s_.failure) s_.failure(err);
  }
  lock.lock();
  done_ = true;
}

}  // namespace zuvi::observability
