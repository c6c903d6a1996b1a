#include "internal/observability/handler.h"

#include <map>

#include "internal/observability/controller.h"
#include "internal/observability/generation.h"
#include "internal/observability/line.h"
#include "internal/observability/privacy.h"

namespace zuvi::observability {

namespace {

enum class Kind { kGeneral, kHang, kPeerSend, kRelaySend, kRelayReceive };

bool Keep(Kind kind, std::string_view key, std::string_view value) {
  switch (kind) {
    case Kind::kGeneral:
      return SafeAttr(key, value);
    case Kind::kHang:
      return SafeHangAttr(key, value);
    case Kind::kPeerSend:
      return SafePeerSendAttr(key, value);
    case Kind::kRelaySend:
      return SafeRelayAttr(key, value, false);
    case Kind::kRelayReceive:
      return SafeRelayAttr(key, value, true);
  }
  return false;
}

const std::string_view* StringOf(const base::LogAttr& attr) {
  return std::get_if<std::string_view>(&attr.value);
}

}  // namespace

bool Handler::Enabled(base::LogLevel level) const {
  return c_->Enabled(static_cast<int>(level));
}

void Handler::Log(base::LogLevel level, std::string_view message,
                  std::span<const base::LogAttr> attrs) {
  LogAt(static_cast<int>(level), message, attrs);
}

void Handler::LogAt(int severity, std::string_view message, std::span<const base::LogAttr> attrs,
                    int64_t time_nanos) {
  Kind kind;
  if (message == "sync.relay_receive") {
    kind = Kind::kRelayReceive;
  } else if (message == "sync.relay_send") {
    kind = Kind::kRelaySend;
  } else if (message == "sync.peer_send") {
    kind = Kind::kPeerSend;
  } else if (GeneralEvent(message)) {
    kind = message == "service.hang_detected" ? Kind::kHang : Kind::kGeneral;
  } else {
    return;
  }
  std::map<std::string, std::string, std::less<>> kept;
  for (const auto& [k, v] : attrs_) {
    if (Keep(kind, k, v)) kept[k] = v;
  }
  if (!grouped_) {
    for (const base::LogAttr& a : attrs) {
      const std::string_view* v = StringOf(a);
      if (v != nullptr && Keep(kind, a.key, *v)) kept[std::string(a.key)] = std::string(*v);
    }
  }
  if (kind == Kind::kRelaySend || kind == Kind::kRelayReceive) {
    auto code = kept.find("relay_code");
    auto result = kept.find("result");
    bool blocked = code != kept.end() && code->second == "address_blocked" &&
                   result != kept.end() && result->second == "failed";
    if (!blocked) kept.erase("blocked_ip");
  }
  if (time_nanos == 0) time_nanos = c_->NowNanos();
  LineBuilder line;
  line.String("time", FormatLogTime(time_nanos));
  line.String("level", LevelName(severity));
  line.String("msg", message);
  for (const auto& [k, v] : kept) line.String(k, v);
  std::string text = line.Finish();
  bool fits = text.size() <= kMaxLineBytes;
  if (c_->LocalEnabled(severity)) c_->OfferLocal(std::move(text));
  // Relay and peer-send records stay local.
  if (kind == Kind::kRelaySend || kind == Kind::kRelayReceive || kind == Kind::kPeerSend) return;
  LogRecord remote{time_nanos, severity, std::string(message), {kept.begin(), kept.end()}};
  c_->OfferRemote(severity, remote, fits);
}

std::unique_ptr<Handler> Handler::WithAttrs(std::span<const base::LogAttr> attrs) const {
  auto out = std::make_unique<Handler>(*this);
  if (!grouped_) {
    for (const base::LogAttr& a : attrs) {
      const std::string_view* v = StringOf(a);
      if (v != nullptr && SafeAttr(a.key, *v)) out->attrs_.emplace_back(a.key, *v);
    }
    if (out->attrs_.size() > kMaxAttached) {
      out->attrs_.erase(out->attrs_.begin(),
                        out->attrs_.end() - static_cast<std::ptrdiff_t>(kMaxAttached));
    }
  }
  return out;
}

std::unique_ptr<Handler> Handler::WithGroup(std::string_view name) const {
  auto out = std::make_unique<Handler>(*this);
  if (!name.empty()) out->grouped_ = true;
  return out;
}

}  // namespace zuvi::observability
