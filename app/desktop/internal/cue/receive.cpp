#include "app/desktop/internal/cue/receive.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/desktop/internal/i18n/i18n.h"
#include "base/text.h"

namespace zuvi::cue {

namespace {

using base::json::Value;

constexpr int64_t kLargeReceiveBytes = 256 * 1024;

const Value* Member(const Value* v, std::string_view key) {
  return v != nullptr && v->kind() == Value::Kind::kObject ? v->Find(key) : nullptr;
}

std::string StringOf(const Value* v) {
  return v != nullptr && v->kind() == Value::Kind::kString ? v->string_value() : std::string();
}

int64_t IntOf(const Value* v) {
  if (v == nullptr || v->kind() != Value::Kind::kNumber) return 0;
  if (base::Result<int64_t> i = v->ToInt64()) return *i;
  if (base::Result<double> d = v->ToDouble()) return static_cast<int64_t>(*d);
  return 0;
}

// The receive record of a receive operation, or nullptr.
const Value* ReceiveRecord(const Value& op) {
  if (StringOf(Member(&op, "kind")) != "receive") return nullptr;
  const Value* r = Member(&op, "receive");
  return r != nullptr && r->kind() == Value::Kind::kObject ? r : nullptr;
}

std::string Tr(std::string_view language, std::string_view key) {
  return std::string(i18n::Translate(language, key));
}

// The translated format filled in; a translation whose placeholders do not fit falls back to the
// key's own format.
template <typename... Args>
std::string Format(std::string_view language, std::string_view key, const Args&... args) {
  try {
    return fmt::sprintf(Tr(language, key), args...);
  } catch (const fmt::format_error&) {
    return fmt::sprintf(std::string(key), args...);
  }
}

}  // namespace

std::optional<ReceiveSnapshot> ReceiveSnapshotFromOperation(std::string_view peer_name,
                                                            const Value& operation) {
  const Value* r = ReceiveRecord(operation);
  if (r == nullptr) return std::nullopt;
  ReceiveSnapshot s;
  const std::string state = StringOf(Member(r, "state"));
  if (state == "receiving") {
    s.phase = ReceivePhase::kReceiving;
  } else if (state == "committed") {
    s.phase = ReceivePhase::kCommitted;
  } else if (state == "failed") {
    s.phase = ReceivePhase::kFailed;
  } else {
    return std::nullopt;
  }
  s.operation_id = StringOf(Member(&operation, "id"));
  s.peer_name = std::string(base::TrimSpace(peer_name));
  if (s.peer_name.empty()) s.peer_name = StringOf(Member(r, "peer_id"));
  s.content_kind = StringOf(Member(r, "content_kind"));
  s.file_count =
      static_cast<int>(std::clamp<int64_t>(IntOf(Member(r, "file_count")), INT32_MIN, INT32_MAX));
  const Value* progress = Member(r, "progress");
  s.bytes_received = IntOf(Member(progress, "bytes_received"));
  s.total_bytes = IntOf(Member(progress, "total_bytes"));
  if (s.phase == ReceivePhase::kCommitted) {
    s.fraction = 1;
  } else if (s.total_bytes > 0) {
    s.fraction = static_cast<float>(std::clamp(
        static_cast<double>(s.bytes_received) / static_cast<double>(s.total_bytes), 0.0, 1.0));
  }
  s.indeterminate = s.total_bytes <= 0;
  s.cancelled_by_peer = s.phase == ReceivePhase::kFailed &&
                        StringOf(Member(Member(&operation, "error"), "code")) == "cancelled";
  return s;
}

bool IsLargeReceive(const Value& operation) {
  const Value* r = ReceiveRecord(operation);
  if (r == nullptr || StringOf(Member(r, "state")) != "receiving") return false;
  const std::string kind = StringOf(Member(r, "content_kind"));
  return IntOf(Member(r, "file_count")) > 0 || kind == "file" || kind == "directory" ||
         kind == "mixed" ||
         IntOf(Member(Member(r, "progress"), "total_bytes")) >= kLargeReceiveBytes;
}

std::string FormatReceiveTitle(std::string_view language, const std::optional<ReceiveSnapshot>& s) {
  if (!s) return {};
  if (s->phase == ReceivePhase::kFailed) {
    return Tr(language, s->cancelled_by_peer ? "对端已取消发送" : "接收中断，连接已断开");
  }
  const bool done = s->phase == ReceivePhase::kCommitted;
  const std::string peer = s->peer_name.empty() ? "\u2026" : s->peer_name;
  if (s->content_kind == "directory") {
    return Format(language, done ? "已接收来自 %s 的文件夹" : "正在接收来自 %s 的文件夹", peer);
  }
  if (s->file_count > 1) {
    return Format(language, done ? "已接收 %d 个文件（来自 %s）" : "正在接收 %d 个文件（来自 %s）",
                  s->file_count, peer);
  }
  if (s->file_count == 1 || s->content_kind == "file") {
    return Format(language, done ? "已接收来自 %s 的文件" : "正在接收来自 %s 的文件", peer);
  }
  if (s->content_kind == "image") {
    return Format(language, done ? "已接收来自 %s 的图片" : "正在接收来自 %s 的图片", peer);
  }
  return Format(language, done ? "已接收来自 %s 的内容" : "正在接收来自 %s 的内容", peer);
}

std::string FormatReceiveBadgeText(std::string_view language,
                                   const std::optional<ReceiveSnapshot>& s) {
  if (!s) return {};
  if (s->phase == ReceivePhase::kCommitted) return Tr(language, "已接收");
  if (s->phase == ReceivePhase::kFailed) return Tr(language, "失败");
  if (s->indeterminate) return Tr(language, "传输中…");
  return fmt::format("{}%", std::llround(static_cast<double>(s->fraction) * 100.0));
}

namespace {

std::string ReceiveBytesText(std::string_view language, const std::optional<ReceiveSnapshot>& s) {
  if (!s) return {};
  if (s->phase == ReceivePhase::kCommitted) {
    if (s->total_bytes > 0) {
      return Format(language, "%s · 已写入剪贴板", HumanBytes(s->total_bytes));
    }
    if (s->bytes_received <= 0) return Tr(language, "已写入剪贴板");
    return Format(language, "%s · 已写入剪贴板", HumanBytes(s->bytes_received));
  }
  if (s->phase == ReceivePhase::kFailed && s->total_bytes <= 0) {
    if (s->bytes_received <= 0) return {};
    return Format(language, "已接收 %s", HumanBytes(s->bytes_received));
  }
  if (s->phase != ReceivePhase::kFailed && s->indeterminate) {
    if (s->bytes_received <= 0) return Tr(language, "正在接收…");
    return Format(language, "已接收 %s", HumanBytes(s->bytes_received));
  }
  return HumanBytes(s->bytes_received) + " / " + HumanBytes(s->total_bytes);
}

}  // namespace

std::string FormatReceiveBytesText(std::string_view language,
                                   const std::optional<ReceiveSnapshot>& s) {
  return i18n::LocalizeDecimals(language, ReceiveBytesText(language, s));
}

std::string HumanBytes(int64_t n) {
  if (n < 0) n = 0;
  char buf[64];
  const auto d = static_cast<double>(n);
  if (n >= (int64_t{1} << 30)) {
    std::snprintf(buf, sizeof buf, "%.1f GiB", d / 1073741824.0);
  } else if (n >= (int64_t{1} << 20)) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", d / 1048576.0);
  } else if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f KiB", d / 1024.0);
  }
  return buf;
}

}  // namespace zuvi::cue
