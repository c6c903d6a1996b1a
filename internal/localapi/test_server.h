// A scripted HTTP/1.1 server on a Unix socket in a temporary directory, for the client's tests:
// it records every request and answers each with the raw bytes its handler returns.
//
// Thread safety: the handler runs on the server's connection threads; the accessors may be called
// from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "platform/unix_socket.h"

namespace zuvi::api::testing {

// The context of a test's calls: never canceled, no deadline.
inline base::Context Ctx() { return base::Context::Background(); }

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool has_header(std::string_view name) const;
  std::string header(std::string_view name) const;
};

struct ScriptedReply {
  std::string raw;         // written as is
  bool keep_open = false;  // then hold the connection until the server stops
  bool close = false;      // then close the connection
};

// "HTTP/1.1 <status> <text>" with Content-Type (when given), Content-Length and the body.
ScriptedReply JsonReply(int status, std::string_view body, std::string_view extra_headers = "");
// A chunked reply of the given chunks with the trailer lines (each "Name: value").
ScriptedReply ChunkedReply(int status, const std::vector<std::string>& chunks,
                           const std::vector<std::string>& trailers,
                           std::string_view extra_headers = "");

class ScriptedServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  const std::string& socket_path() const { return socket_path_; }
  const std::string& dir() const { return dir_; }
  void set_handler(Handler handler);

  std::vector<RecordedRequest> requests() const;
  RecordedRequest last() const;
  // Blocks until at least n requests arrived.
  void WaitForRequests(size_t n) const;
  // Blocks until at least n connections are being held open by keep_open replies.
  void WaitForHeld(size_t n) const;
  int accepted() const;
  // Blocks until at least n held connections were closed by the client.
  void WaitForClientClosed(size_t n) const;
  void Stop();

 private:
  void AcceptLoop();
  void Serve(platform::UnixConn& conn);

  std::string dir_;
  std::string socket_path_;
  std::unique_ptr<platform::UnixListener> listener_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  int accepted_ = 0;
  size_t held_ = 0;
  size_t client_closed_ = 0;
  bool stopped_ = false;
  std::thread accept_thread_;
  std::vector<std::thread> conn_threads_;
  std::vector<std::shared_ptr<platform::UnixConn>> live_;  // being served; Stop closes them
};

}  // namespace zuvi::api::testing
