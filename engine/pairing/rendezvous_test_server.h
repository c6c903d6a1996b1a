// Test helper: a pairing-code service on 127.0.0.1 (an ephemeral port) that keeps its codes in
// memory, answering the three requests the rendezvous client makes. One connection at a time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/io.h"
#include "base/json.h"
#include "platform/tcp.h"

namespace zuvi::engine::testing {

struct RvTicketBody {
  std::string ticket;
};
struct RvCodeBody {
  std::string code;
};

}  // namespace zuvi::engine::testing

template <>
struct zuvi::base::json::Fields<zuvi::engine::testing::RvTicketBody> {
  static constexpr auto kList =
      FieldList{Field("ticket", &zuvi::engine::testing::RvTicketBody::ticket)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::testing::RvCodeBody> {
  static constexpr auto kList = FieldList{Field("code", &zuvi::engine::testing::RvCodeBody::code)};
};

namespace zuvi::engine::testing {

class FakeRendezvous {
 public:
  // Codes live life_ms on clock.
  explicit FakeRendezvous(base::Clock& clock, int64_t life_ms = 120'000)
      : clock_(clock), life_ms_(life_ms) {
    auto listener = platform::TcpListener::Listen("127.0.0.1", 0);
    EXPECT_TRUE(listener) << listener.error().message();
    if (listener) listener_ = std::move(*listener);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeRendezvous() {
    listener_.Close();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

  // The codes registered and not consumed.
  std::vector<std::string> Codes() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [code, entry] : codes_) out.push_back(code);
    return out;
  }
  std::vector<std::string> Consumed() {
    std::lock_guard lock(mu_);
    return consumed_;
  }
  // Every answer becomes this status (0: normal service).
  void FailWith(int status) { fail_with_ = status; }

 private:
  struct Entry {
    std::string ticket;
    int64_t expires = 0;
  };

  void Serve() {
    while (true) {
      auto conn = listener_.Accept(ctx_);
      if (!conn) return;
      Handle(*conn);
    }
  }

  std::pair<int, std::string> Answer(const std::string& path, const std::string& body) {
    if (fail_with_ != 0) return {fail_with_.load(), "{}"};
    std::lock_guard lock(mu_);
    const int64_t now = clock_.Now();
    if (path == "/v1/web-pairings") {
      auto req = base::json::Unmarshal<RvTicketBody>(body);
      if (!req) return {400, "{}"};
      const std::string code = std::to_string(100 + next_) + "-" + std::to_string(500 + next_);
      ++next_;
      codes_[code] = {req->ticket, now + life_ms_};
      return {200,
              "{\"code\":\"" + code + "\",\"expiresAtMs\":" + std::to_string(now + life_ms_) + "}"};
    }
    auto req = base::json::Unmarshal<RvCodeBody>(body);
    if (!req) return {400, "{}"};
    auto it = codes_.find(req->code);
    if (path == "/v1/web-pairings/consume") {
      consumed_.push_back(req->code);
      if (it != codes_.end()) codes_.erase(it);
      return {200, "{}"};
    }
    if (path == "/v1/web-pairings/resolve") {
      if (it == codes_.end() || it->second.expires <= now) return {404, "{}"};
      return {200, *base::json::Marshal(RvTicketBody{it->second.ticket})};
    }
    return {404, "{}"};
  }

  void Handle(platform::TcpConn& conn) {
    std::string data;
    uint8_t buf[4096];
    size_t header_end;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      const auto n = conn.Read(ctx_, buf);
      if (!n) return;
      data.append(reinterpret_cast<const char*>(buf), *n);
    }
    const std::string head = data.substr(0, header_end);
    std::string path = head.substr(head.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    size_t content_length = 0;
    for (size_t pos = 0; pos < head.size();) {
      size_t eol = head.find("\r\n", pos);
      if (eol == std::string::npos) eol = head.size();
      std::string lower;
      for (char c : head.substr(pos, eol - pos)) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      }
      if (lower.starts_with("content-length:")) content_length = std::stoul(lower.substr(15));
      pos = eol + 2;
    }
    std::string body = data.substr(header_end + 4);
    while (body.size() < content_length) {
      const auto n = conn.Read(ctx_, buf);
      if (!n) return;
      body.append(reinterpret_cast<const char*>(buf), *n);
    }
    const auto [status, answer] = Answer(path, body);
    const std::string out =
        "HTTP/1.1 " + std::to_string(status) +
        " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
        "\r\nConnection: close\r\n\r\n" + answer;
    (void)conn.Write(ctx_, base::AsBytes(out));
  }

  base::Clock& clock_;
  const int64_t life_ms_;
  platform::TcpListener listener_;
  const base::Context ctx_ = base::Context::Background();
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Entry> codes_;
  std::vector<std::string> consumed_;
  int next_ = 0;
  std::atomic<int> fail_with_{0};
};

}  // namespace zuvi::engine::testing
