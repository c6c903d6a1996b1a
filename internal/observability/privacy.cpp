#include "internal/observability/privacy.h"
#include "internal/observability/one_of.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/ip_address.h"

namespace zuvi::observability {

namespace {

bool Digits(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ContentKind(std::string_view v) {
  return In(v, {"text", "image", "files", "mixed", "unknown"});
}
bool Backend(std::string_view v) { return In(v, {"none", "p2p", "external"}); }

bool RelayMeasureKey(std::string_view k) {
  return In(k, {"dns_us",
                "tcp_us",
                "tls_us",
                "offer_us",
                "queue_us",
                "duration_us",
                "get_conn_us",
                "verified_bps",
                "auth_refresh_us",
                "prepare_open_us",
                "request_http_us",
                "request_build_us",
                "request_write_us",
                "response_wait_us",
                "prepare_checks_us",
                "prepare_encrypt_us",
                "response_decode_us",
                "before_get_conn_us",
                "chunks_duration_us",
                "response_headers_us"});
}

}  // namespace

bool ValidCode(std::string_view code) {
  return In(code, {"invalid_argument",
                   "invalid_state",
                   "closed",
                   "in_use",
                   "conflict",
                   "not_found",
                   "resource_expired",
                   "unsupported",
                   "permission_denied",
                   "sync_disabled",
                   "suspended",
                   "no_targets",
                   "limit_exceeded",
                   "resource_exhausted",
                   "unavailable",
                   "timeout",
                   "cancelled",
                   "identity_mismatch",
                   "protocol_mismatch",
                   "source_changed",
                   "incomplete",
                   "invalid",
                   "expired",
                   "rate_limited",
                   "resync_required",
                   "internal"});
}

bool DecimalCount(std::string_view v) {
  if (!Digits(v) || v.size() > 5) return false;
  uint32_t n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n <= 65535;
}

bool DecimalMeasure(std::string_view v) {
  if (!Digits(v) || v.size() > 19) return false;
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && n < (uint64_t{1} << 63);
}

bool CanonicalIP(std::string_view v) {
  if (v.empty() || v.size() > 39) return false;
  if (auto v4 = platform::ParseIPv4(v)) return platform::FormatIp(*v4) == v;
  if (auto v6 = platform::ParseIPv6(v)) {
    const std::string canonical = platform::FormatIp(*v6);
    if (canonical.find('.') != std::string::npos) return false;  // IPv4 embedded in IPv6
    return canonical == v;
  }
  return false;
}

bool GeneralEvent(std::string_view msg) {
  return In(msg, {"engine.created", "engine.started", "engine.stopped", "engine.closed",
                  "pipeline.completed", "pipeline.failed", "host.failed", "config.reloaded",
                  "config.rejected", "diagnostics.changed", "telemetry.degraded",
                  "service.hang_detected"});
}

bool ResultWord(std::string_view v) {
  return In(v, {"accepted", "baseline", "loop_prevented", "policy_filtered", "failed", "succeeded",
                "cancelled", "started", "superseded", "duplicate", "rejected", "deferred"});
}

bool StageName(std::string_view v) {
  return In(v, {"observe", "process", "commit", "send_queue", "send", "receive", "apply"});
}

bool SpanName(std::string_view v) {
  return In(v, {"zuvi.submission", "zuvi.observe", "zuvi.action", "zuvi.commit", "zuvi.sync.send",
                "zuvi.sync.receive", "zuvi.apply"});
}

bool SafeAttr(std::string_view key, std::string_view value) {
  if (value.size() > 256) return false;
  if (key == "code") {
    return ValidCode(value) ||
           In(value, {"dns", "tls", "unauthorized", "initialization_failed", "restart_required"});
  }
  if (key == "stage") return StageName(value);
  if (key == "result") return ResultWord(value);
  if (key == "source") return In(value, {"config", "override"});
  if (key == "target") return In(value, {"local", "remote"});
  if (key == "backend") return Backend(value);
  if (key == "content_kind") return ContentKind(value);
  return false;
}

bool SafeHangAttr(std::string_view key, std::string_view value) {
  if (key == kHangRunningTasksKey)
    return DecimalCount(value) && value != "0" &&
           value.find_first_not_of('0') != std::string_view::npos;
  if (key == "status_probe" || key == "service_probe") return In(value, {"ok", "timeout", "error"});
  return false;
}

bool SafePeerSendAttr(std::string_view key, std::string_view value) {
  if (key == "route") return In(value, {"p2p", "relay", "hybrid"});
  if (key == "stage") return In(value, {"queue", "route", "first_progress"});
  if (key == "reason") {
    return In(value,
              {"stream", "no_session", "p2p_failed", "chunk_failed", "chunk_window", "disconnected",
               "relay_failed", "session_lost", "offer_failed", "recent_stall", "offer_timeout",
               "small_payload", "progress_stall", "receiver_bytes", "remote_receipt",
               "idle_probe_timeout", "verification_timeout"});
  }
  if (key == "result") return In(value, {"started", "cancelled", "superseded"});
  if (key == "duration_ms") return DecimalMeasure(value);
  if (key == "backend") return value.size() <= 256 && Backend(value);
  if (key == "content_kind") return value.size() <= 256 && ContentKind(value);
  return false;
}

bool SafeRelayAttr(std::string_view key, std::string_view value, bool receive) {
  bool send = !receive;
  if (RelayMeasureKey(key)) return send && DecimalMeasure(value);
  if (In(key, {"workers", "p2p_chunks", "total_chunks", "relay_chunks"})) {
    return send && DecimalCount(value);
  }
  if (key == "connection_count") {
    return send && DecimalCount(value) && value.find_first_not_of('0') != std::string_view::npos;
  }
  if (key == "transfer_count") return receive && DecimalCount(value);
  if (key == "heartbeat_age_ms") return receive && DecimalMeasure(value);
  if (key == "relay_ray") {
    return send && value.size() == 16 && std::all_of(value.begin(), value.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
  }
  if (key == "http_status") {
    if (value.size() != 3 || !Digits(value)) return false;
    int n = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
    return n >= 100 && n <= 599;
  }
  if (key == "http_attempt") return send && In(value, {"1", "2"});
  if (key == "connection_reused") return send && In(value, {"true", "false"});
  if (key == "blocked_ip") return CanonicalIP(value);
  if (key == "relay_trigger") {
    return receive && In(value, {"startup", "reconnect", "chunk_ready", "manual"});
  }
  if (key == "switch_reason") {
    return send && In(value, {"none", "policy", "offer_failed", "relay_failed", "chunk_failed",
                              "disconnected", "offer_refused", "offer_timeout", "progress_stall",
                              "verification_timeout"});
  }
  if (key == "result") {
    if (In(value, {"failed", "cancelled", "succeeded"})) return true;
    return receive && In(value, {"closed", "ignored", "started", "accepted", "catch_up", "rejected",
                                 "duplicate"});
  }
  if (key == "relay_code") {
    if (In(value, {"dns", "tls", "timeout", "conflict", "cancelled", "not_found", "unavailable",
                   "limit_exceeded", "address_blocked", "invalid_argument", "invalid_response",
                   "auth_unavailable", "redirect_blocked", "permission_denied",
                   "resource_exhausted", "invalid_storage_url"})) {
      return true;
    }
    return receive && In(value, {"eof", "policy", "stream_read"});
  }
  if (key == "relay_step") {
    if (send) {
      return In(value,
                {"object_put", "storage_url", "p2p_attempt", "relay_upload", "upload_grant",
                 "chunk_commit", "transfer_create", "transfer_cleanup", "transfer_create_http"});
    }
    // A receiver cleans up too: it acknowledges or deletes what it took.
    return In(value, {"sse_decode", "sse_connect", "chunk_ready", "mailbox_poll", "sse_heartbeat",
                      "assembly_admit", "download_chunk", "sse_disconnect", "download_inline",
                      "transfer_announced", "transfer_single_ready", "transfer_cleanup"});
  }
  return false;
}

}  // namespace zuvi::observability
