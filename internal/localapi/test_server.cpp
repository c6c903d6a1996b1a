#include "internal/localapi/test_server.h"

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "base/io.h"

namespace zuvi::api::testing {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

ScriptedReply JsonReply(int status, std::string_view body, std::string_view extra_headers) {
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " ";
  switch (status) {
    case 200:
      raw += "OK";
      break;
    case 204:
      raw += "No Content";
      break;
    case 404:
      raw += "Not Found";
      break;
    case 409:
      raw += "Conflict";
      break;
    case 500:
      raw += "Internal Server Error";
      break;
    case 503:
      raw += "Service Unavailable";
      break;
    default:
      raw += "Status";
      break;
  }
  raw += "\r\n";
  if (!body.empty() && extra_headers.find("Content-Type") == std::string_view::npos) {
    raw += "Content-Type: application/json\r\n";
  }
  raw += extra_headers;
  if (status != 204) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n";
  raw += body;
  return {raw};
}

ScriptedReply ChunkedReply(int status, const std::vector<std::string>& chunks,
                           const std::vector<std::string>& trailers,
                           std::string_view extra_headers) {
  std::string raw = "HTTP/1.1 " + std::to_string(status) + " OK\r\nTransfer-Encoding: chunked\r\n";
  raw += extra_headers;
  raw += "\r\n";
  char len[32];
  for (const std::string& c : chunks) {
    std::snprintf(len, sizeof len, "%zx\r\n", c.size());
    raw += len;
    raw += c;
    raw += "\r\n";
  }
  raw += "0\r\n";
  for (const std::string& t : trailers) raw += t + "\r\n";
  raw += "\r\n";
  return {raw};
}

ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
  char tmpl[] = "/tmp/zuvi-localapi-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  socket_path_ = dir_ + "/zuvi.sock";
  auto listener = platform::UnixListener::Listen(socket_path_);
  if (!listener) throw std::runtime_error("cannot listen on the test socket");
  listener_ = std::move(*listener);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void ScriptedServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  listener_->Close();
  accept_thread_.join();
  {
    std::lock_guard lock(mu_);
    for (const auto& conn : live_) conn->Close();
  }
  for (std::thread& t : conn_threads_) t.join();
}

void ScriptedServer::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

RecordedRequest ScriptedServer::last() const {
  std::lock_guard lock(mu_);
  return requests_.empty() ? RecordedRequest{} : requests_.back();
}

void ScriptedServer::WaitForRequests(size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return requests_.size() >= n; });
}

void ScriptedServer::WaitForHeld(size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return held_ >= n; });
}

void ScriptedServer::WaitForClientClosed(size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return client_closed_ >= n; });
}

int ScriptedServer::accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

void ScriptedServer::AcceptLoop() {
  while (true) {
    auto accepted = listener_->Accept();
    if (!accepted) {
      if (accepted.error().Is(platform::kErrSocketClosed)) return;
      continue;
    }
    std::shared_ptr<platform::UnixConn> conn = std::move(*accepted);
    std::lock_guard lock(mu_);
    ++accepted_;
    // A connection accepted as the server stops is closed at once, like the others.
    if (stopped_) conn->Close();
    live_.push_back(conn);
    conn_threads_.emplace_back([this, conn] { Serve(*conn); });
  }
}

void ScriptedServer::Serve(platform::UnixConn& conn) {
  std::string buf;
  // Reads more bytes; false when the peer closed or the server stops.
  auto fill = [&]() {
    uint8_t tmp[65536];
    base::Result<size_t> n = conn.Read(tmp);
    if (!n) return false;
    buf.append(reinterpret_cast<const char*>(tmp), *n);
    return true;
  };
  // Every way out closes the connection, so that the client sees its end at once.
  struct Closer {
    ScriptedServer& server;
    platform::UnixConn& conn;
    ~Closer() {
      conn.Close();
      std::lock_guard lock(server.mu_);
      std::erase_if(server.live_, [&](const auto& live) { return live.get() == &conn; });
    }
  } closer{*this, conn};
  while (true) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    RecordedRequest req;
    std::string_view head(buf.data(), end);
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.rfind(' ');
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t content_length = 0;
    while (line_end != std::string_view::npos && line_end < head.size()) {
      size_t next = head.find("\r\n", line_end + 2);
      std::string_view h =
          head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos
                                                                   : next - line_end - 2);
      size_t colon = h.find(':');
      if (colon != std::string_view::npos) {
        std::string name(h.substr(0, colon));
        std::string value(h.substr(colon + 1));
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (EqualFold(name, "Content-Length")) content_length = std::stoul(value);
        req.headers.emplace_back(std::move(name), std::move(value));
      }
      line_end = next;
    }
    buf.erase(0, end + 4);
    while (buf.size() < content_length) {
      if (!fill()) return;
    }
    req.body = buf.substr(0, content_length);
    buf.erase(0, content_length);
    Handler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      handler = handler_;
    }
    cv_.notify_all();
    ScriptedReply reply = handler(req);
    if (!conn.Write(base::AsBytes(reply.raw)) || reply.close) return;
    if (reply.keep_open) {
      {
        std::lock_guard lock(mu_);
        ++held_;
      }
      cv_.notify_all();
      // Hold until the client goes away or the server stops.
      for (;;) {
        uint8_t tmp[256];
        base::Result<size_t> n = conn.Read(tmp);
        if (n) continue;
        if (n.error().Is(platform::kErrSocketClosed)) return;  // the server stops
        std::lock_guard lock(mu_);
        ++client_closed_;
        cv_.notify_all();
        return;
      }
    }
  }
}

}  // namespace zuvi::api::testing
