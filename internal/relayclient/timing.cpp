#include "internal/relayclient/timing.h"

namespace zuvi::relayclient {
namespace {

void KeepFirst(int64_t& slot, int64_t value) {
  if (slot < 0 && value >= 0) slot = value;
}

}  // namespace

void TimingAttrs::Add(std::string_view key, std::string value) {
  items_.emplace_back(std::string(key), std::move(value));
}

void TimingAttrs::AddDuration(std::string_view key, int64_t ns) {
  Add(key, std::to_string(ns / 1000));
}

void TimingAttrs::Append(const TimingAttrs& more) {
  items_.insert(items_.end(), more.items_.begin(), more.items_.end());
}

std::vector<base::LogAttr> TimingAttrs::Attrs() const {
  std::vector<base::LogAttr> out;
  out.reserve(items_.size());
  for (const auto& [k, v] : items_) out.emplace_back(k, v);
  return out;
}

CreateTiming::CreateTiming(int64_t start, const CreatePreparation* prep) : start_ns(start) {
  if (prep == nullptr) return;
  attrs.Add("queue_us", std::to_string(prep->queue_us));
  attrs.Add("prepare_checks_us", std::to_string(prep->checks_us));
  attrs.Add("prepare_open_us", std::to_string(prep->open_us));
  attrs.Add("prepare_encrypt_us", std::to_string(prep->encrypt_us));
}

void AttemptTrace::AddHop(int64_t requested_ns, const ExchangeTrace& t) {
  ++connections_;
  KeepFirst(requested_, requested_ns);
  const auto at = [&](int64_t us) { return us < 0 ? int64_t{-1} : requested_ns + us * 1000; };
  if (t.connected) {
    obtained_ = at(t.obtained_us);
    reused_ = t.reused;
  }
  if (!t.reused) {
    // curl's times add up: the connect begins when the lookup ends, TLS when the connect ends.
    if (t.lookup_done_us >= 0) {
      KeepFirst(lookup_start_, requested_ns);
      KeepFirst(lookup_end_, at(t.lookup_done_us));
    }
    if (t.connect_done_us >= 0) {
      KeepFirst(connect_start_, t.lookup_done_us >= 0 ? at(t.lookup_done_us) : requested_ns);
      KeepFirst(connect_end_, at(t.connect_done_us));
    }
    if (t.tls_done_us >= 0 && t.connect_done_us >= 0) {
      KeepFirst(tls_start_, at(t.connect_done_us));
      KeepFirst(tls_end_, at(t.tls_done_us));
    }
  }
  KeepFirst(written_, at(t.written_us));
  KeepFirst(first_byte_, at(t.first_byte_us));
}

TimingAttrs AttemptTrace::Attributes(std::string_view label, std::string_view result,
                                     int64_t end_ns, int status, std::string_view ray) const {
  TimingAttrs a;
  a.Add("relay_step", "transfer_create_http");
  a.Add("result", std::string(result));
  a.Add("http_attempt", std::string(label));
  a.AddDuration("duration_us", end_ns - start_ns_);
  if (status > 0) a.Add("http_status", std::to_string(status));
  if (!ray.empty()) a.Add("relay_ray", std::string(ray));
  if (connections_ >= 1) a.Add("connection_count", std::to_string(connections_));
  if (connections_ != 1) return a;
  const bool obtained = obtained_ >= 0;
  if (obtained) a.Add("connection_reused", reused_ ? "true" : "false");
  const auto phase = [&](std::string_view key, int64_t from, int64_t to) {
    if (from >= 0 && to >= 0 && to >= from) a.AddDuration(key, to - from);
  };
  phase("before_get_conn_us", start_ns_, requested_);
  phase("get_conn_us", requested_, obtained_);
  phase("dns_us", lookup_start_, lookup_end_);
  phase("tcp_us", connect_start_, connect_end_);
  phase("tls_us", tls_start_, tls_end_);
  phase("request_write_us", obtained_, written_);
  phase("response_wait_us", written_, first_byte_);
  phase("response_headers_us", first_byte_, end_ns);
  return a;
}

}  // namespace zuvi::relayclient
