#include <thread>

#include "app/desktop/internal/desktopprocess/bounds.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopprocess/identity.h"
#include "app/desktop/internal/desktopprocess/ipc.h"
#include "app/desktop/internal/desktopprocess/retire.h"
#include "internal/localpaths/localpaths.h"
#include "internal/servicelaunch/servicelaunch.h"
#include "platform/unix_socket.h"

namespace zuvi::desktopprocess {

namespace {

constexpr int kMaxConnections = 32;

// Takes tray.lock from a helper of an older build that still serves the old "tray" socket.
base::Result<Unlock> AcquireHelperAfterUpgrade(const base::Context& parent, int64_t wait_ms,
                                               const std::string& runtime_dir,
                                               const std::string& lock_path, const Info& owner) {
  auto [ctx, cancel] = base::WithTimeout(parent, wait_ms);
  Unlock unlock;
  base::Status st = servicelaunch::Wait(ctx, [&]() -> base::Result<bool> {
    base::Result<Unlock> lock = LockFile(lock_path);
    if (lock) {
      unlock = std::move(*lock);
      return true;
    }
    if (!lock.error().Is(kErrAlreadyRunning)) return base::Err(std::move(lock).error());
    base::Result<Info> probed = Probe(ctx, owner.profile, "helper");
    if (probed) return base::Err(kErrAlreadyRunning);
    if (!probed.error().Is(kErrUnavailable)) return base::Err(std::move(probed).error());
    base::Result<std::unique_ptr<platform::UnixConn>> old = DialRole(ctx, runtime_dir, "tray");
    if (!old) return false;
    base::Result<bool> retired = RetireStalePeer(ctx, **old, owner);
    (*old)->Close();
    if (!retired) return base::Err(std::move(retired).error());
    if (!*retired) return base::Err("the previous desktop background role is still running");
    return false;
  });
  if (!st) return base::Err(std::move(st).error());
  return unlock;
}

}  // namespace

Reply ReplyWithCompletion(std::string json, std::function<void(bool)> after) {
  return Reply{std::move(json), std::move(after)};
}

Reply ReplyAfter(std::string json, std::function<void()> fn) {
  return Reply{std::move(json), [fn = std::move(fn)](bool delivered) {
                 if (delivered) fn();
               }};
}

base::Result<std::unique_ptr<Owner>> Acquire(const base::Context& ctx, std::string_view state_dir,
                                             std::string_view role, Handler handler) {
  return AcquireWithin(Bounds{}, ctx, state_dir, role, std::move(handler));
}

base::Result<std::unique_ptr<Owner>> AcquireWithin(const Bounds& bounds, const base::Context& ctx,
                                                   std::string_view state_dir,
                                                   std::string_view role, Handler handler) {
  ZUVI_ASSIGN_OR_RETURN(Info info, Identity(state_dir, role));
  ZUVI_ASSIGN_OR_RETURN(std::string runtime, RuntimeDir(info.profile));
  const std::string lock_path = RoleLockPath(runtime, role);
  base::Result<Unlock> unlock = LockFile(lock_path);
  if (!unlock && unlock.error().Is(kErrAlreadyRunning)) {
    if (role == "helper") {
      unlock = AcquireHelperAfterUpgrade(ctx, bounds.holder_wait_ms, runtime, lock_path, info);
      if (!unlock) return base::Err(std::move(unlock).error());
    } else {
      // The holder may still be starting: wait until it answers, so that the caller can forward
      // its command to it.
      auto [wait_ctx, cancel] = base::WithTimeout(ctx, bounds.holder_wait_ms);
      base::Status st = servicelaunch::Wait(wait_ctx, [&]() -> base::Result<bool> {
        base::Result<Info> probed = Probe(wait_ctx, info.profile, role);
        if (probed) return true;
        if (probed.error().Is(kErrUnavailable)) return false;
        return base::Err(std::move(probed).error());
      });
      if (!st) return base::Err(std::move(st).error());
      return base::Err(kErrAlreadyRunning);
    }
  }
  if (!unlock) return base::Err(std::move(unlock).error());

  // Only the lock holder may replace a socket file left by a holder that died.
  base::Result<std::unique_ptr<platform::UnixListener>> listener =
      platform::UnixListener::Listen(Endpoint(runtime, role));
  if (!listener) {
    (*unlock)();
    return base::Err(std::move(listener).error());
  }
  std::unique_ptr<Owner> owner(new Owner());
  owner->info_ = std::move(info);
  owner->handler_ = std::move(handler);
  owner->listener_ = std::move(*listener);
  owner->unlock_ = std::move(*unlock);
  auto [owner_ctx, cancel] = base::WithCancel(ctx);
  owner->ctx_ = owner_ctx;
  owner->cancel_ = cancel;
  Owner* raw = owner.get();
  owner->stop_listener_ = owner->ctx_.OnDone([raw] { raw->CloseListener(); });
  owner->workers_.Add(1);
  std::thread([raw] { raw->Serve(); }).detach();
  return owner;
}

void Owner::CloseListener() {
  std::call_once(listener_once_, [this] { listener_->Close(); });
}

base::Status Owner::Close() {
  std::call_once(close_once_, [this] {
    stop_listener_.Stop();
    CloseListener();
    cancel_();
    (void)workers_.Wait(base::Context::Background());
    if (unlock_) unlock_();
  });
  return {};
}

Owner::~Owner() { (void)Close(); }

void Owner::Serve() {
  for (;;) {
    base::Result<std::unique_ptr<platform::UnixConn>> conn = listener_->Accept();
    if (!conn) break;
    if (slots_.fetch_add(1) >= kMaxConnections) {
      slots_.fetch_sub(1);
      (*conn)->Close();
      continue;
    }
    workers_.Add(1);
    std::thread([this, c = std::move(*conn)]() mutable {
      HandleConnection(std::move(c));
    }).detach();
  }
  workers_.Done();
}

void Owner::HandleConnection(std::unique_ptr<platform::UnixConn> owned) {
  std::function<void(bool)> after;
  bool delivered = false;
  {
    // Shared with the watch, which may still be running when the connection is done.
    std::shared_ptr<platform::UnixConn> conn = std::move(owned);
    base::CallbackHandle watch = ctx_.OnDone([conn] { conn->Close(); });
    conn->SetDeadline(ExchangeDeadline(base::Context::Background()));
    base::Result<int> caller_pid = VerifyPeer(*conn, true, info_);
    base::Result<std::string> text =
        caller_pid ? ReadRecord(*conn) : base::Result<std::string>(base::Err("unverified"));
    base::Result<Request> req =
        text ? DecodeRequest(*text) : base::Result<Request>(base::Err("unreadable"));
    if (req) {
      Response resp;
      resp.identity = info_;
      if (SameIdentity(req->identity, info_) && req->identity.pid == *caller_pid) {
        if (req->command == kProbeCommand) {
          resp.result.text = EncodeInfo(info_);
        } else if (!handler_) {
          resp.error = "desktop role command unavailable";
        } else {
          const std::string payload = req->payload.text.empty() ? "null" : req->payload.text;
          base::Result<Reply> reply = handler_(ctx_, req->command, payload);
          if (!reply) {
            resp.error = reply.error().message();
            if (reply.error().Is(kErrUnavailable)) resp.error_code = "unavailable";
          } else {
            after = std::move(reply->after);
            if (reply->json.empty() || !base::json::Parse(reply->json)) {
              resp.error = "desktop IPC result encoding failed";
            } else {
              resp.result.text = std::move(reply->json);
            }
          }
        }
      } else {
        resp.error = "desktop IPC identity mismatch";
      }
      delivered = WriteRecord(*conn, EncodeResponse(resp)).has_value() && resp.error.empty();
    }
    watch.Stop();
    conn->Close();
  }
  slots_.fetch_sub(1);
  if (after) std::thread([after = std::move(after), delivered] { after(delivered); }).detach();
  workers_.Done();
}

}  // namespace zuvi::desktopprocess
