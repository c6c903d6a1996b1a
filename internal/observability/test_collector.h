// Test helper: a stand-in OTLP/HTTP collector on 127.0.0.1 with an ephemeral port. It records
// every request (path, headers, body), answers with the status set for it, or holds the answer
// until released or stopped, and closes each connection after one request unless told to keep
// connections (then it serves one connection at a time, for as long as the client keeps it).
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "platform/tcp.h"

namespace zuvi::observability::testing {

struct Received {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class Collector {
 public:
  Collector() {
    auto listener = platform::TcpListener::Listen("127.0.0.1", 0);
    if (listener) listener_ = std::move(*listener);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Collector() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    stop_.second();
    thread_.join();
    listener_.Close();
  }

  std::string Base(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  // The status of the following answers; hang holds each answer until Release or the end.
  void Answer(int status, bool hang = false) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    hang_ = hang;
  }
  // Keeps each connection open for the client's next request instead of closing it.
  void KeepConnections() {
    std::lock_guard<std::mutex> lock(mu_);
    keep_ = true;
  }
  // Connections accepted so far, and those the client has closed.
  int connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
  }
  // Waits (at most 10 s) until the client has closed n connections.
  bool WaitClosedByClient(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_by_client_ >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    hang_ = false;
    cv_.notify_all();
  }
  // Waits until n requests have arrived (a request that hangs counts once it was read).
  std::vector<Received> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return received_.size() >= n; });
    return received_;
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

 private:
  void Loop() {
    for (;;) {
      auto c = listener_.Accept(ctx_);
      if (!c) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++accepted_;
      }
      std::string in;
      while (Serve(*c, in)) {
      }
    }
  }

  // Reads more of the connection into in; false at its end or when the collector stops.
  bool ReadMore(platform::TcpConn& c, std::string& in) {
    uint8_t buf[65536];
    auto n = c.Read(ctx_, buf);
    if (!n) {
      if (ctx_.Done()) return false;  // the collector stops
      std::lock_guard<std::mutex> lock(mu_);
      ++closed_by_client_;
      cv_.notify_all();
      return false;
    }
    in.append(reinterpret_cast<const char*>(buf), *n);
    return true;
  }

  // Serves one request of the connection; true when the connection stays for another.
  bool Serve(platform::TcpConn& c, std::string& in) {
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(c, in)) return false;
    }
    Received r;
    std::string head = in.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' ');
    size_t sp2 = first.find(' ', sp1 + 1);
    r.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        size_t v = line.find_first_not_of(' ', colon + 1);
        r.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = end + 2;
    }
    size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (in.size() < head_end + 4 + length) {
      if (!ReadMore(c, in)) return false;
    }
    r.body = in.substr(head_end + 4, length);
    in.erase(0, head_end + 4 + length);
    int status;
    bool keep;
    {
      std::unique_lock<std::mutex> lock(mu_);
      received_.push_back(std::move(r));
      cv_.notify_all();
      cv_.wait(lock, [&] { return !hang_ || stopping_; });
      if (stopping_) return false;
      status = status_;
      keep = keep_;
    }
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\n" +
                      (keep ? "" : "Connection: close\r\n") + "\r\n";
    return c.Write(ctx_, base::AsBytes(out)).has_value() && keep;
  }

  platform::TcpListener listener_;
  // Ended by the destructor: wakes the accept and any read in progress.
  std::pair<base::Context, base::CancelFunc> stop_ = base::WithCancel(base::Context::Background());
  const base::Context& ctx_ = stop_.first;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int status_ = 200;
  bool hang_ = false;
  bool keep_ = false;
  int accepted_ = 0;
  int closed_by_client_ = 0;
  std::vector<Received> received_;
  std::thread thread_;
};

}  // namespace zuvi::observability::testing
