// The archive download: attempts with range resumption and an idle timer, retries with back-off,
// the switch from a mirror to the release origin, and the Open of both sources.
#include <array>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/desktopupdate/http.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopupdate {

namespace {

// Cancels the attempt when no body bytes arrived for the idle time; restarted with every read
// that brings bytes. Fires on a thread of its own and does nothing else.
class IdleTimer {
 public:
  IdleTimer(int64_t ms, base::CancelFunc cancel)
      : ms_(ms),
        cancel_(std::move(cancel)),
        deadline_(Clock::now() + std::chrono::milliseconds(ms)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~IdleTimer() { Stop(); }
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;

  void Restart() {
    std::lock_guard lock(mu_);
    deadline_ = Clock::now() + std::chrono::milliseconds(ms_);
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (Clock::now() >= deadline_) {
        cancel_();
        cv_.wait(lock, [this] { return stop_; });
        return;
      }
      cv_.wait_until(lock, deadline_);
    }
  }

  const int64_t ms_;
  base::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point deadline_;  // guarded by mu_
  bool stop_ = false;           // guarded by mu_
  std::thread thread_;
};

struct Attempt {
  base::Status status;
  bool retryable = false;
  bool mirror = false;
};

Attempt Fail(const base::ErrorKind& kind, bool retryable, bool mirror) {
  return Attempt{base::Err(kind), retryable, mirror};
}

Attempt Receive(api::Response& reply, ArchiveStage& stage, IdleTimer& timer, bool mirror) {
  const int status = reply.status;
  const std::string encoding = reply.Header("Content-Encoding");
  if ((status == 200 || status == 206) && !encoding.empty() &&
      !base::EqualFoldAscii(encoding, "identity")) {
    return Fail(kErrInvalidEncoding, false, false);
  }
  const int64_t limit = stage.limit();
  const int64_t length = reply.ContentLength();
  if (status == 200) {
    if (base::Status st = stage.Reset(); !st) return Attempt{st, false, false};
  } else if (status == 206) {
    const int64_t n = stage.size();
    const std::string want = fmt::format("bytes {}-{}/{}", n, limit - 1, limit);
    if (n <= 0 || !base::EqualFoldAscii(reply.Header("Content-Range"), want) ||
        (length >= 0 && length != limit - n)) {
      return Fail(kErrInvalidRange, false, false);
    }
  } else {
    const bool retry = status == 408 || status == 429 || status >= 500;
    return Attempt{
        base::Err(base::Error(kErrHTTPStatus, fmt::format("update HTTP status {}", status))), retry,
        mirror};
  }
  const int64_t missing = limit - stage.size();
  if (length >= 0 && length > missing) return Fail(kErrVerification, false, false);

  // At most one byte more than is missing, so that an oversized body is caught by the stage.
  int64_t quota = missing + 1;
  std::array<uint8_t, 64 * 1024> buf{};
  base::Status copied;
  bool interrupted = false;
  while (quota > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(quota, buf.size()));
    base::Result<size_t> n = reply.Read(std::span<uint8_t>(buf.data(), want));
    if (!n) {
      if (!n.error().Is(base::kErrEOF)) interrupted = true;
      break;
    }
    timer.Restart();
    quota -= static_cast<int64_t>(*n);
    copied = stage.Write(std::span<const uint8_t>(buf.data(), *n));
    if (!copied) break;
  }
  if (interrupted || (copied && stage.size() < limit)) {
    return Fail(kErrInterrupted, true, mirror);
  }
  return Attempt{copied, false, false};
}

Attempt FetchOnce(const base::Context& ctx, const Settings& settings, ArchiveStage& stage,
                  const std::string& url) {
  auto [attempt, cancel] = base::WithCancel(ctx);
  IdleTimer timer(settings.idle_ms, cancel);
  internal::Headers headers{{"Accept-Encoding", "identity"}};
  if (stage.size() > 0) headers.emplace_back("Range", fmt::format("bytes={}-", stage.size()));
  bool mirror = false;
  base::Result<internal::Fetched> got = internal::Get(attempt, settings, url, headers, &mirror);
  if (!got) {
    if (got.error().Is(kErrUnsafeRedirect)) return Fail(kErrUnsafeRedirect, false, false);
    timer.Stop();
    cancel();
    return Fail(kErrInterrupted, true, mirror);
  }
  timer.Restart();
  Attempt out = Receive(*got->reply, stage, timer, got->mirror);
  got->reply->Close();
  timer.Stop();
  cancel();
  return out;
}

}  // namespace

namespace internal {

base::Status DownloadArchive(const base::Context& ctx, const Settings& settings,
                             ArchiveStage& stage, std::string_view url, std::string_view fallback) {
  if (!AllowedURL(url)) return base::Err(kErrNotHTTPS);
  auto [download, cancel] = base::WithTimeout(ctx, settings.download_ms);
  std::string current(url);
  for (int i = 0; i < 3; ++i) {
    Attempt a = FetchOnce(download, settings, stage, current);
    if (download.Done()) return download.Err();
    if (a.status || i == 2) return a.status;
    if (a.mirror && !fallback.empty() && fallback != current) {
      ZUVI_RETURN_IF_ERROR(stage.Reset());
      current = std::string(fallback);
      continue;
    }
    if (!a.retryable) return a.status;
    if (stage.size() == stage.limit()) ZUVI_RETURN_IF_ERROR(stage.Reset());
    ZUVI_RETURN_IF_ERROR(download.SleepFor(settings.retry_base_ms << i));
  }
  return base::Err(kErrInterrupted);  // not reached: the third attempt returns
}

}  // namespace internal

base::Result<std::unique_ptr<ArchiveFile>> Source::Open(const base::Context& ctx,
                                                        std::string_view url) {
  const Selection sel = Copy();
  if (url != sel.selected.DownloadURL || sel.selected.Size <= 0) {
    return base::Err(kErrNotSelected);
  }
  const std::string fallback =
      OriginFallback(url, Base, sel.version, sel.build, settings.official_origin);
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<ArchiveFile> file,
                        StageVerified(
                            Key,
                            [&](ArchiveStage& stage) {
                              return internal::DownloadArchive(ctx, settings, stage, url, fallback);
                            },
                            sel.selected, settings.temp_dir));
  ZUVI_RETURN_IF_ERROR(CheckReleaseIdentity(file->file(), sel.version, sel.build, Target));
  ZUVI_RETURN_IF_ERROR(file->Seek(0, base::SeekFrom::kStart));
  return file;
}

base::Result<std::unique_ptr<ArchiveFile>> DaemonSource::Open(const base::Context& ctx,
                                                              std::string_view url) {
  std::string token;
  Artifact artifact;
  std::shared_ptr<Source> direct;
  {
    std::lock_guard lock(mu_);
    token = token_;
    artifact = artifact_;
    direct = direct_;
  }
  if (token.empty() || url != artifact.DownloadURL) return base::Err(kErrNotSelected);
  if (direct) return direct->Open(ctx, url);
  base::Result<std::unique_ptr<api::Response>> stream = client_->OpenDesktopUpdate(ctx, token);
  if (!stream) return base::Err(kErrDaemonArchive);
  base::Result<std::unique_ptr<ArchiveFile>> out =
      CopyVerified(**stream, key_, artifact, settings_.temp_dir);
  (*stream)->Close();
  return out;
}

}  // namespace zuvi::desktopupdate
