// The attribute filters of the log handler: the privacy gate that lets only fixed vocabularies and
// bounded numbers reach a log line, so that no clipboard content, file name, path, device name,
// identifier or free text is ever logged.
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

namespace zuvi::observability {

// The key under which "service.hang_detected" carries the count of running tasks.
inline constexpr std::string_view kHangRunningTasksKey = "running_tasks";

// The codes of error records that the pipeline, health metrics and exception reports accept.
bool ValidCode(std::string_view code);
// A decimal count: digits only, at most 5 of them, value at most 65535.
bool DecimalCount(std::string_view v);
// A decimal measure: digits only, at most 19 of them, value below 2^63.
bool DecimalMeasure(std::string_view v);
// An IP address written exactly in its canonical text form, without zone, not IPv4-in-IPv6.
bool CanonicalIP(std::string_view v);

// The events the handler admits.
bool GeneralEvent(std::string_view msg);
bool ResultWord(std::string_view v);
bool StageName(std::string_view v);
// The span names the trace operations accept.
bool SpanName(std::string_view v);

// The per-attribute filters; true keeps (key, value) unchanged.
bool SafeAttr(std::string_view key, std::string_view value);
bool SafeHangAttr(std::string_view key, std::string_view value);
bool SafePeerSendAttr(std::string_view key, std::string_view value);
bool SafeRelayAttr(std::string_view key, std::string_view value, bool receive);

}  // namespace zuvi::observability
