#include "internal/curlrun/curlrun.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace zuvi::curlrun {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Pool::Pool() : share_(curl_share_init()) {
  GlobalInit();
  if (share_ == nullptr) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Pool::~Pool() {
  for (Handles& h : free_) {
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }
  if (share_ != nullptr) curl_share_cleanup(share_);
}

Pool::Handles Pool::Take() {
  Handles h;
  {
    std::lock_guard lock(free_mu_);
    if (!free_.empty()) {
      h = free_.back();
      free_.pop_back();
    }
  }
  if (h.easy == nullptr) h = {curl_easy_init(), curl_multi_init()};
  return h;
}

void Pool::Give(Handles h) {
  if (h.easy == nullptr || h.multi == nullptr) {
    if (h.easy != nullptr) curl_easy_cleanup(h.easy);
    if (h.multi != nullptr) curl_multi_cleanup(h.multi);
    return;
  }
  curl_easy_reset(h.easy);
  {
    std::lock_guard lock(free_mu_);
    if (free_.size() < kMaxFree) {
      free_.push_back(h);
      return;
    }
  }
  curl_easy_cleanup(h.easy);
  curl_multi_cleanup(h.multi);
}

void Pool::Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Pool*>(user)->mu_[Index(data)].lock();
}

void Pool::Unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Pool*>(user)->mu_[Index(data)].unlock();
}

size_t Pool::Index(curl_lock_data data) {
  return std::min(static_cast<size_t>(data), static_cast<size_t>(CURL_LOCK_DATA_LAST));
}

size_t AppendBounded(char* data, size_t size, size_t count, void* sink) {
  auto* s = static_cast<BodySink*>(sink);
  const size_t n = size * count;
  const size_t room = s->max - s->body.size();
  if (n > room) {
    s->body.append(data, room);
    s->truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  s->body.append(data, n);
  return n;
}

base::Result<CURLcode> Run(const base::Context& ctx, CURLM* m, CURL* h, std::string_view prefix) {
  if (CURLMcode mc = curl_multi_add_handle(m, h); mc != CURLM_OK) {
    return base::Err(std::string(prefix) + ": " + curl_multi_strerror(mc));
  }
  // The callback may run on another thread after this call returned, so what it touches is
  // shared, and it wakes the handle only while this call still owns it.
  struct Waker {
    std::mutex mu;
    CURLM* multi = nullptr;
  };
  auto waker = std::make_shared<Waker>();
  waker->multi = m;
  auto on_done = ctx.OnDone([waker] {
    std::lock_guard lock(waker->mu);
    if (waker->multi != nullptr) curl_multi_wakeup(waker->multi);
  });
  int running = 1;
  CURLMcode mc = CURLM_OK;
  while (running > 0 && !ctx.Done()) {
    mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK || running == 0) break;
    mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) break;
  }
  {
    std::lock_guard lock(waker->mu);
    waker->multi = nullptr;
  }
  on_done.Stop();
  const bool finished = running == 0;
  CURLcode result = CURLE_OK;
  if (finished) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
  }
  curl_multi_remove_handle(m, h);
  if (!finished) {
    if (auto st = ctx.Err(); !st) return base::Err(std::move(st).error());
    return base::Err(std::string(prefix) + ": " + curl_multi_strerror(mc));
  }
  return result;
}

}  // namespace zuvi::curlrun
