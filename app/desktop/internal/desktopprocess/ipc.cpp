#include "app/desktop/internal/desktopprocess/ipc.h"

#include <openssl/sha.h>

#include <chrono>

#include "app/desktop/internal/desktopprocess/identity.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "internal/localpaths/localpaths.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

namespace zuvi::base::json {
template <>
struct Fields<desktopprocess::Request> {
  using R = desktopprocess::Request;
  static constexpr auto kList =
      FieldList{Field("identity", &R::identity), Field("command", &R::command),
                Field("payload", &R::payload)};
};
template <>
struct Fields<desktopprocess::Response> {
  using R = desktopprocess::Response;
  static constexpr auto kList = FieldList{
      Field("identity", &R::identity), Field("result", &R::result, kOmitEmpty),
      Field("error", &R::error, kOmitEmpty), Field("error_code", &R::error_code, kOmitEmpty)};
};
}  // namespace zuvi::base::json

namespace zuvi::desktopprocess {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An empty or null result carries nothing for the caller.
bool EmptyJson(const base::json::Raw& raw) { return raw.text.empty() || raw.text == "null"; }

}  // namespace

std::string EncodeInfo(const Info& info) { return base::json::Marshal(info).value_or("null"); }

base::Result<Info> DecodeInfo(std::string_view json) {
  Info out;
  ZUVI_RETURN_IF_ERROR(base::json::UnmarshalInto(json, out));
  return out;
}

std::string EncodeRequest(const Request& r) { return base::json::Marshal(r).value_or(""); }
std::string EncodeResponse(const Response& r) { return base::json::Marshal(r).value_or(""); }

base::Result<Request> DecodeRequest(std::string_view json) {
  return base::json::Unmarshal<Request>(json);
}

base::Result<Response> DecodeResponse(std::string_view json) {
  return base::json::Unmarshal<Response>(json);
}

base::Result<std::string> ReadRecord(platform::UnixConn& conn, size_t max) {
  std::string buf;
  uint8_t chunk[4096];
  for (;;) {
    base::Result<size_t> n = conn.Read(chunk);
    if (!n) {
      if (n.error().Is(base::kErrEOF) && !buf.empty()) {
        if (std::optional<size_t> len = base::json::FirstValueLength(buf, true)) {
          return buf.substr(0, *len);
        }
        return base::Err(base::kErrUnexpectedEOF);
      }
      return base::Err(std::move(n).error());
    }
    buf.append(reinterpret_cast<const char*>(chunk), *n);
    if (std::optional<size_t> len = base::json::FirstValueLength(buf, false); len && *len <= max) {
      return buf.substr(0, *len);
    }
    if (buf.size() > max) return base::Err("desktop IPC record exceeds 1048576 bytes");
  }
}

base::Status WriteRecord(platform::UnixConn& conn, const std::string& json) {
  return conn.Write(base::AsBytes(json + "\n"));
}

bool IsPeerClosed(const base::Error& err) {
  return err.Is(base::kErrEOF) || err.Is(base::kErrUnexpectedEOF) ||
         err.Is(platform::kErrSocketClosed) || err.Is(platform::kErrConnReset);
}

base::Result<std::string> RuntimeDir(std::string_view state_dir) {
  const std::string path = std::string(state_dir) + "/" + std::string(kRuntimeDirName);
  base::Status made = base::Mkdir(path, 0700);
  if (!made && !made.error().Is(base::kErrExist)) return base::Err(std::move(made).error());
  ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, base::Lstat(path));
  if (!info.IsDir() || info.IsSymlink()) {
    return base::Err("desktop runtime directory must not be a symlink");
  }
  // Owner-only, whatever an earlier umask or another program left.
  ZUVI_ASSIGN_OR_RETURN(
      base::File dir,
      base::File::Open(path, base::OpenMode::kRead | base::OpenMode::kDirectory |
                                 base::OpenMode::kNoFollow));
  if ((info.mode & 0777) != 0700) ZUVI_RETURN_IF_ERROR(dir.SetMode(0700));
  return path;
}

std::string Endpoint(std::string_view runtime_dir, std::string_view role) {
  // Case is kept: file names differ by case here, so profiles that do must not share sockets.
  const std::string hashed = localpaths::CleanPath(runtime_dir);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(hashed.data()), hashed.size(), digest);
  const std::string name = "duvi-rererid-" +
                           base::EncodeHex(std::span<const uint8_t>(digest, 16)) + "-" +
                           std::string(role);
  std::string dir = hashed;
  const std::string xdg = platform::GetEnv("XDG_RUNTIME_DIR");
  if (!xdg.empty() && xdg[0] == '/') {
    if (base::Result<base::FileInfo> info = base::Stat(xdg); info && info->IsDir()) dir = xdg;
  }
  return dir + "/" + name;
}

bool EndpointPresent(std::string_view state_dir, std::string_view role) {
  const std::string runtime = std::string(state_dir) + "/" + std::string(kRuntimeDirName);
  base::Result<base::FileInfo> info = base::Lstat(Endpoint(runtime, role));
  return info && info->type == base::FileType::kSocket;
}

std::string RoleLockPath(const std::string& runtime_dir, std::string_view role) {
  return runtime_dir + "/" + (role == "helper" ? std::string("tray") : std::string(role)) +
         ".lock";
}

base::Result<Unlock> LockFile(const std::string& path) {
  auto lock = std::make_shared<platform::FileLock>(path);
  base::Status st = lock->TryLock();
  if (!st) {
    if (st.error().Is(platform::kErrLocked)) return base::Err(kErrAlreadyRunning);
    return base::Err(std::move(st).error());
  }
  return Unlock([lock] { (void)lock->Unlock(); });
}

base::Result<std::unique_ptr<platform::UnixConn>> DialRole(const base::Context& ctx,
                                                            const std::string& runtime_dir,
                                                            std::string_view role) {
  base::Result<std::unique_ptr<platform::UnixConn>> conn =
      platform::UnixConn::Dial(ctx, Endpoint(runtime_dir, role));
  if (!conn) {
    return base::Err(
        base::WrapAs(kErrUnavailable, std::move(conn).error(), kErrUnavailable.text()));
  }
  return conn;
}

int64_t ExchangeDeadline(const base::Context& ctx) {
  int64_t deadline = NowMs() + kExchangeDeadlineMs;
  if (std::optional<int64_t> left = ctx.Remaining()) {
    deadline = std::min(deadline, NowMs() + *left);
  }
  return deadline;
}

base::Status CallOnce(const base::Context& ctx, std::string_view state_dir, std::string_view role,
                      std::string_view command, std::optional<std::string_view> payload,
                      std::string* result, bool* reached) {
  *reached = false;
  ZUVI_ASSIGN_OR_RETURN(Info self, Identity(state_dir, role));
  ZUVI_ASSIGN_OR_RETURN(std::string runtime, RuntimeDir(self.profile));
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<platform::UnixConn> conn, DialRole(ctx, runtime, role));
  conn->SetDeadline(ExchangeDeadline(ctx));
  // Shared with the watch, which may still be running when the exchange returns.
  base::CallbackHandle watch = ctx.OnDone([conn] { conn->Close(); });
  ZUVI_ASSIGN_OR_RETURN(int owner_pid, VerifyPeer(*conn, false, self));
  *reached = true;

  Request req;
  req.identity = self;
  req.command = std::string(command);
  req.payload.text = payload ? std::string(*payload) : "null";
  if (payload) {
    base::Result<base::json::Value> parsed = base::json::Parse(*payload);
    if (!parsed) return base::Err(base::Wrap(std::move(parsed).error(), "desktop IPC payload"));
  }
  if (req.payload.text.size() > kMaxPayloadBytes) return base::Err("desktop IPC payload too large");
  ZUVI_RETURN_IF_ERROR(WriteRecord(*conn, EncodeRequest(req)));
  ZUVI_ASSIGN_OR_RETURN(std::string text, ReadRecord(*conn));
  ZUVI_ASSIGN_OR_RETURN(Response resp, DecodeResponse(text));

  if (SameIdentity(resp.identity, self) && resp.identity.pid == owner_pid) {
    if (resp.error.empty()) {
      if (result != nullptr && !EmptyJson(resp.result)) *result = resp.result.text;
      return {};
    }
    if (resp.error_code == "unavailable") {
      return base::Err(kErrUnavailable,
                       std::string(kErrUnavailable.text()) + ": " + resp.error);
    }
    return base::Err(resp.error);
  }
  *reached = false;
  if (resp.identity.role == self.role && resp.identity.profile == self.profile &&
      resp.identity.binary_path == self.binary_path &&
      resp.identity.binary_sha256 != self.binary_sha256 && resp.identity.pid == owner_pid) {
    return base::Err(PreviousBuild("desktop IPC owner build mismatch"));
  }
  return base::Err("desktop IPC owner identity mismatch");
}

namespace {

// The exchange's socket deadline is the context's, so its timeout can fire a moment before the
// context itself ends: a failure once the context's time is up is reported as the context's end.
base::Status ContextFirst(const base::Context& ctx, base::Status st) {
  if (st || !st.error().Is(platform::kErrSocketTimeout)) return st;
  if (ctx.Done()) return ctx.Err();
  if (ctx.Remaining() == std::optional<int64_t>(0)) {
    return base::Err(base::kDeadlineExceeded);
  }
  return st;
}

}  // namespace

base::Status Call(const base::Context& ctx, std::string_view state_dir, std::string_view role,
                  std::string_view command, std::optional<std::string_view> payload,
                  std::string* result) {
  bool reached = false;
  return ContextFirst(ctx, CallOnce(ctx, state_dir, role, command, payload, result, &reached));
}

base::Result<Info> Probe(const base::Context& ctx, std::string_view state_dir,
                         std::string_view role) {
  for (;;) {
    std::string result;
    bool reached = false;
    base::Status st = ContextFirst(
        ctx, CallOnce(ctx, state_dir, role, kProbeCommand, std::nullopt, &result, &reached));
    if (st) return DecodeInfo(result);
    if (!reached || !IsPeerClosed(st.error())) return base::Err(std::move(st).error());
    ZUVI_RETURN_IF_ERROR(ctx.SleepFor(10));
  }
}

}  // namespace zuvi::desktopprocess
