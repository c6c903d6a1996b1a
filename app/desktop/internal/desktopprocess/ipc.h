// The wire of the role IPC: one JSON request and one JSON response per connection, each a compact
// value and a line feed. Shared by the calling side (ipc.cpp) and the serving side (owner.cpp).
//
// Thread safety: stateless functions.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/json.h"
#include "platform/unix_socket.h"

namespace zuvi::base::json {
template <>
struct Fields<desktopprocess::Info> {
  using I = desktopprocess::Info;
  static constexpr auto kList = FieldList{Field("role", &I::role),
                                          Field("pid", &I::pid),
                                          Field("started_at", &I::started_at),
                                          Field("profile", &I::profile),
                                          Field("binary_path", &I::binary_path),
                                          Field("binary_sha256", &I::binary_sha256)};
};
}  // namespace zuvi::base::json

namespace zuvi::desktopprocess {

struct Request {
  Info identity;
  std::string command;
  base::json::Raw payload;
};

struct Response {
  Info identity;
  base::json::Raw result;  // omitted when empty
  std::string error;       // omitted when empty
  std::string error_code;  // "unavailable" or omitted
};

std::string EncodeRequest(const Request& r);
std::string EncodeResponse(const Response& r);
base::Result<Request> DecodeRequest(std::string_view json);
base::Result<Response> DecodeResponse(std::string_view json);

// Reads one JSON value of at most max bytes from conn.
base::Result<std::string> ReadRecord(platform::UnixConn& conn, size_t max = kMaxRecordBytes);
base::Status WriteRecord(platform::UnixConn& conn, const std::string& json);

// The failures that mean the peer closed the connection.
bool IsPeerClosed(const base::Error& err);

// The socket of role for state_dir's runtime directory, dialled; a dial failure wraps
// kErrUnavailable.
base::Result<std::unique_ptr<platform::UnixConn>> DialRole(const base::Context& ctx,
                                                            const std::string& runtime_dir,
                                                            std::string_view role);

// One exchange; reached tells whether a verified owner was reached.
base::Status CallOnce(const base::Context& ctx, std::string_view state_dir, std::string_view role,
                      std::string_view command, std::optional<std::string_view> payload,
                      std::string* result, bool* reached);

// The connection's deadline: 30 s from now, or ctx's deadline when earlier (Unix ms).
int64_t ExchangeDeadline(const base::Context& ctx);

// A lock file's path for role ("tray.lock" for the helper).
std::string RoleLockPath(const std::string& runtime_dir, std::string_view role);

}  // namespace zuvi::desktopprocess
