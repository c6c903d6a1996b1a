// Data streams of a Conn: credit grants, DATA/WINDOW/END handling, late frames and the bookkeeping
// of peer stream IDs.

#include <algorithm>
#include <cstring>

#include "plugin/rpc/conn.h"
#include "plugin/rpc/conn_internal.h"

namespace zuvi::plugin::rpc {
namespace {

base::Error RPCError(std::string_view code) { return MakeError(code); }

std::string EncodeOrEmpty(const auto& v) {
  base::Result<std::string> s = Encode(v);
  return s ? std::move(*s) : std::string();
}

}  // namespace

// ---- SendStream / RecvStream handles ----

std::pair<size_t, base::Status> SendStream::Write(std::span<const uint8_t> data) {
  if (!conn_) return {0, base::Err(RPCError(kCodeInvalidState))};
  return conn_->StreamWrite(*state_, state_->ctx, data);
}

base::Status SendStream::Close() {
  if (!conn_) return base::Err(RPCError(kCodeInvalidState));
  return conn_->StreamClose(*state_);
}

RecvStream::~RecvStream() { Close(); }

base::Result<size_t> RecvStream::Read(std::span<uint8_t> buf) {
  if (!conn_) return base::Err(base::kErrEOF);
  return conn_->StreamRead(*state_, buf);
}

void RecvStream::Close() {
  if (conn_) conn_->StreamDrop(*state_);
}

uint64_t RecvStream::id() const { return state_ ? state_->id : 0; }

// ---- Conn stream operations ----

size_t Conn::OpenStreamsLocked() const {
  size_t n = 0;
  for (const auto& [id, s] : recv_) n += s->ended ? 0 : 1;
  for (const auto& [id, s] : send_) n += s->ended ? 0 : 1;
  return n;
}

size_t Conn::OpenStreams() const {
  std::lock_guard<std::mutex> lock(mu_);
  return OpenStreamsLocked();
}

int64_t Conn::BudgetUsed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return budget_used_;
}

int64_t Conn::Drained() const {
  std::lock_guard<std::mutex> lock(mu_);
  return drained_;
}

void Conn::GrantLocked(std::vector<OutFrame>& out) {
  const uint64_t window = static_cast<uint64_t>(opts_.limits.stream_window_bytes);
  for (auto& [id, s] : recv_) {
    if (s->ended || s->released || s->failed) continue;
    const uint64_t budget_room = static_cast<uint64_t>(kConnBudgetBytes - budget_used_);
    const uint64_t g =
        std::min({s->size - s->granted, window + s->consumed - s->granted, budget_room});
    if (g == 0) continue;
    s->granted += g;
    budget_used_ += static_cast<int64_t>(g);
    out.push_back({FrameType::kWindow, s->root, s->id, EncodeOrEmpty(WindowMsg{g})});
  }
}

base::Result<SendStream> Conn::NewSend(const base::Context& ctx, uint64_t root, std::string purpose,
                                       uint64_t size) {
  auto s = std::make_shared<internal::SendState>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (err_) return base::Err(RPCError(kCodeUnavailable));
    if (static_cast<int64_t>(OpenStreamsLocked()) >= opts_.limits.max_streams) {
      return base::Err(RPCError(kCodeResourceExhausted));
    }
    s->id = next_stream_;
    next_stream_ += 2;
    s->root = root;
    s->size = size;
    s->ctx = ctx;
    uint64_t& max = max_stream_[s->id & 1];
    max = std::max(max, s->id);
    send_[s->id] = s;
  }
  SendStream out;
  out.conn_ = shared_from_this();
  out.state_ = std::move(s);
  out.desc_ = StreamDesc{out.state_->id, size, std::move(purpose)};
  return out;
}

base::Status Conn::AcceptPeerStreamIDLocked(uint64_t id) {
  auto& runs = accepted_peer_streams_;
  auto found = std::lower_bound(runs.begin(), runs.end(), id,
                                [](const auto& run, uint64_t v) { return run.second < v; });
  if (found != runs.end() && found->first <= id) return base::Err(RPCError(kCodeInvalidState));
  const bool follows = found != runs.begin() && std::prev(found)->second + 2 == id;
  const bool precedes = found != runs.end() && found->first == id + 2;
  if (follows && precedes) {
    std::prev(found)->second = found->second;
    runs.erase(found);
  } else if (follows) {
    std::prev(found)->second = id;
  } else if (precedes) {
    found->first = id;
  } else {
    const size_t cap =
        static_cast<size_t>(opts_.limits.max_streams + opts_.limits.max_requests + 1);
    if (runs.size() >= cap) return base::Err(RPCError(kCodeResourceExhausted));
    runs.insert(found, {id, id});
  }
  return {};
}

base::Result<RecvStream> Conn::Expect(const base::Context& ctx, uint64_t root,
                                      const StreamDesc& desc, uint64_t max_size) {
  const uint64_t id = desc.stream_id;
  if (id == 0 || !IsPeerID(id) || desc.size.value > max_size) {
    return base::Err(RPCError(kCodeInvalidArgument));
  }
  auto s = std::make_shared<internal::RecvState>();
  std::vector<OutFrame> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (err_) return base::Err(RPCError(kCodeUnavailable));
    if (recv_.contains(id) || send_.contains(id)) return base::Err(RPCError(kCodeInvalidState));
    if (static_cast<int64_t>(OpenStreamsLocked()) >= opts_.limits.max_streams) {
      return base::Err(RPCError(kCodeResourceExhausted));
    }
    ZUVI_RETURN_IF_ERROR(AcceptPeerStreamIDLocked(id));
    uint64_t& max = max_stream_[id & 1];
    max = std::max(max, id);
    s->id = id;
    s->root = root;
    s->size = desc.size;
    s->ctx = ctx;
    recv_[id] = s;
    GrantLocked(out);
  }
  WriteAll(out);
  RecvStream r;
  r.conn_ = shared_from_this();
  r.state_ = std::move(s);
  return r;
}

void Conn::DropRecvLocked(internal::RecvState& s) {
  if (s.released) return;
  s.released = true;
  budget_used_ -= static_cast<int64_t>(s.granted - s.consumed);
  s.consumed = s.granted;
  s.buf.clear();
  s.read_pos = 0;
  if (!s.ended && !s.failed) s.failed = RPCError(kCodeCancelled);
  s.ended = true;
  auto it = recv_.find(s.id);
  if (it != recv_.end() && it->second.get() == &s) recv_.erase(it);
}

void Conn::StreamDrop(internal::RecvState& s) {
  std::vector<OutFrame> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    DropRecvLocked(s);
    GrantLocked(out);
  }
  changed_.notify_all();
  WriteAll(out);
}

void Conn::ReleaseRootLocked(uint64_t root, std::vector<OutFrame>& out) {
  std::vector<std::shared_ptr<internal::RecvState>> drop;
  for (auto& [id, s] : recv_) {
    if (s->root == root) drop.push_back(s);
  }
  for (auto& s : drop) DropRecvLocked(*s);
  for (auto it = send_.begin(); it != send_.end();) {
    internal::SendState& s = *it->second;
    if (s.root != root) {
      ++it;
      continue;
    }
    if (!s.ended && !s.failed) s.failed = RPCError(kCodeCancelled);
    s.ended = true;
    it = send_.erase(it);
  }
  GrantLocked(out);
}

void Conn::ReleaseRoot(uint64_t root) {
  std::vector<OutFrame> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ReleaseRootLocked(root, out);
  }
  changed_.notify_all();
  WriteAll(out);
}

base::Result<size_t> Conn::StreamRead(internal::RecvState& s, std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  std::vector<OutFrame> out;
  size_t n = 0;
  {
    std::unique_lock<std::mutex> lock(mu_);
    while (s.buffered() == 0) {
      if (s.failed) return base::Err(*s.failed);
      if (s.ended) return base::Err(base::kErrEOF);
      if (err_) return base::Err(*err_);
      ZUVI_RETURN_IF_ERROR(s.ctx.Wait(lock, changed_, [&] {
        return s.buffered() > 0 || s.failed || s.ended || err_.has_value();
      }));
    }
    n = std::min(buf.size(), s.buffered());
    std::memcpy(buf.data(), s.buf.data() + s.read_pos, n);
    s.read_pos += n;
    if (s.read_pos == s.buf.size()) {
      s.buf.clear();
      s.read_pos = 0;
    } else if (s.read_pos > s.buf.size() / 2) {
      s.buf.erase(s.buf.begin(), s.buf.begin() + static_cast<ptrdiff_t>(s.read_pos));
      s.read_pos = 0;
    }
    s.consumed += n;
    if (!s.released) budget_used_ -= static_cast<int64_t>(n);
    GrantLocked(out);
  }
  WriteAll(out);
  return n;
}

std::pair<size_t, base::Status> Conn::StreamWrite(internal::SendState& s, const base::Context& ctx,
                                                  std::span<const uint8_t> data) {
  size_t done = 0;
  std::unique_lock<std::mutex> lock(mu_);
  if (!s.failed && !s.ended && data.size() > s.size - s.sent) {
    return {0, base::Err(RPCError(kCodeInvalidArgument))};
  }
  while (done < data.size()) {
    base::Status waited = ctx.Wait(
        lock, changed_, [&] { return s.credit > 0 || s.failed || s.ended || err_.has_value(); });
    if (!waited) return {done, waited};
    if (s.failed) return {done, base::Err(*s.failed)};
    if (s.ended) return {done, base::Err(RPCError(kCodeInvalidState))};
    if (err_) return {done, base::Err(*err_)};
    const uint64_t n = std::min({s.credit, static_cast<uint64_t>(data.size() - done),
                                 static_cast<uint64_t>(opts_.limits.data_bytes)});
    s.credit -= n;
    s.sent += n;
    lock.unlock();
    base::Status st = Write(FrameType::kData, s.root, s.id,
                            base::AsText(data.subspan(done, static_cast<size_t>(n))));
    if (!st) return {done, st};
    done += static_cast<size_t>(n);
    lock.lock();
  }
  return {done, {}};
}

base::Status Conn::StreamClose(internal::SendState& s) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (s.failed) return base::Err(*s.failed);
    if (s.ended) return {};
    if (s.sent != s.size) {
      s.failed = RPCError(kCodeInvalidState);
      s.ended = true;
      auto it = send_.find(s.id);
      if (it != send_.end() && it->second.get() == &s) send_.erase(it);
      return base::Err(*s.failed);
    }
    s.ended = true;
  }
  changed_.notify_all();
  return Write(FrameType::kEnd, s.root, s.id, EncodeOrEmpty(EndMsg{true, s.size}));
}

// ---- frames from the peer (read task) ----

base::Status Conn::OnWindow(const Frame& f) {
  WindowMsg w;
  ZUVI_RETURN_IF_ERROR(Decode(f.payload, w));
  if (w.credit_bytes.value == 0) return base::Err(ProtoErr("zero credit"));
  const uint64_t g = w.credit_bytes;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = send_.find(f.stream_id);
    if (it == send_.end()) {
      if (f.stream_id > max_stream_[f.stream_id & 1]) {
        return base::Err(ProtoErr("window for unknown stream"));
      }
      return CountLateLocked(f.payload.size());
    }
    internal::SendState& s = *it->second;
    if (f.request_id != s.root) return base::Err(ProtoErr("stream root mismatch"));
    const uint64_t window = static_cast<uint64_t>(opts_.limits.stream_window_bytes);
    if (g > window || s.credit > window - g || g > s.size || s.granted > s.size - g) {
      return base::Err(ProtoErr("credit beyond window or size"));
    }
    s.credit += g;
    s.granted += g;
  }
  changed_.notify_all();
  return {};
}

base::Status Conn::OnData(Frame& f) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = recv_.find(f.stream_id);
    if (it == recv_.end()) {
      if (send_.contains(f.stream_id)) {
        return base::Err(ProtoErr("data on a stream this side sends"));
      }
      if (f.stream_id > max_stream_[f.stream_id & 1]) {
        return base::Err(ProtoErr("data for unknown stream"));
      }
      return CountLateLocked(f.payload.size());
    }
    internal::RecvState& s = *it->second;
    if (f.request_id != s.root) return base::Err(ProtoErr("stream root mismatch"));
    const uint64_t n = f.payload.size();
    if (s.ended || s.failed || n > s.granted - s.received || s.received + n > s.size) {
      return base::Err(ProtoErr("data beyond granted credit"));
    }
    s.received += n;
    if (s.buf.empty()) {
      s.buf = std::move(f.payload);
      s.read_pos = 0;
    } else {
      s.buf.insert(s.buf.end(), f.payload.begin(), f.payload.end());
    }
  }
  changed_.notify_all();
  return {};
}

base::Status Conn::OnEnd(const Frame& f) {
  EndMsg e;
  ZUVI_RETURN_IF_ERROR(Decode(f.payload, e));
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = recv_.find(f.stream_id);
    if (it == recv_.end()) {
      if (f.stream_id <= max_stream_[f.stream_id & 1] && !send_.contains(f.stream_id)) {
        return CountLateLocked(f.payload.size());
      }
      return base::Err(ProtoErr("end for unknown stream"));
    }
    internal::RecvState& s = *it->second;
    if (f.request_id != s.root || !e.ok || s.ended || e.size.value != s.size ||
        s.received != s.size) {
      return base::Err(ProtoErr("stream ended with the wrong size"));
    }
    s.ended = true;
  }
  changed_.notify_all();
  return {};
}

}  // namespace zuvi::plugin::rpc
