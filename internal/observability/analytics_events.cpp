#include "internal/observability/analytics_events.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "internal/observability/generation.h"
#include "internal/observability/privacy.h"

namespace zuvi::observability {

namespace {

using base::json::Value;

bool OneOf(std::string_view v, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool EmptyOr(std::string_view v, std::initializer_list<std::string_view> list) {
  return v.empty() || OneOf(v, list);
}

const Value* Member(const Value& object, std::string_view key) {
  const Value* found = nullptr;
  for (const Value::Member& m : object.members()) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

Value Str(std::string_view s) { return Value::String(std::string(s)); }
Value Int(int64_t n) { return Value::Number(std::to_string(n)); }

// The program properties every message begins with.
std::vector<Value::Member> ProgramProperties(std::string_view product,
                                             const AnalyticsProgram& program) {
  return {{"schema_version", Int(1)},
          {"product", Str(product)},
          {"product_version", Str(program.version)},
          {"os", Str(HostOs())},
          {"arch", Str(HostArch())},
          {"$process_person_profile", Value::Bool(false)},
          {"$geoip_disable", Value::Bool(true)}};
}

void AddIfSet(std::vector<Value::Member>& props, std::string_view key, std::string_view value) {
  if (!value.empty()) props.push_back({std::string(key), Str(value)});
}

// Splits an absolute URL into its origin and the rest (path, query and fragment).
std::optional<std::pair<std::string, std::string_view>> SplitUrl(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  for (size_t i = 0; i < scheme_end; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  size_t host_begin = scheme_end + 3;
  size_t host_end = url.find_first_of("/?#", host_begin);
  if (host_end == std::string_view::npos) host_end = url.size();
  std::string_view host = url.substr(host_begin, host_end - host_begin);
  if (host.empty()) return std::nullopt;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) return std::nullopt;
  }
  // A user name or password in the endpoint is never sent anywhere.
  if (host.find('@') != std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(url.substr(0, host_end)), url.substr(host_end));
}

// Copies a member of a known kind; a member of another kind makes the event unusable.
bool CopyKind(const Value& from, std::string_view key, Value::Kind kind,
              std::vector<Value::Member>& to) {
  const Value* v = Member(from, key);
  if (v == nullptr || v->is_null()) return true;
  if (v->kind() != kind) return false;
  to.push_back({std::string(key), *v});
  return true;
}

std::string StringOr(const Value* v, std::string_view fallback = "") {
  return v != nullptr && v->kind() == Value::Kind::kString ? v->string_value()
                                                           : std::string(fallback);
}

// One stack frame of an outgoing exception item, sanitised and without addresses; nullopt when a
// member has the wrong kind.
std::optional<Value> FilterFrame(const Value& in) {
  if (in.kind() != Value::Kind::kObject) return std::nullopt;
  for (const char* key : {"filename", "function", "platform", "lang"}) {
    const Value* v = Member(in, key);
    if (v != nullptr && !v->is_null() && v->kind() != Value::Kind::kString) return std::nullopt;
  }
  for (const char* key : {"in_app", "synthetic", "client_resolved", "inline"}) {
    const Value* v = Member(in, key);
    if (v != nullptr && !v->is_null() && v->kind() != Value::Kind::kBool) return std::nullopt;
  }
  const Value* line = Member(in, "lineno");
  int64_t lineno = 0;
  if (line != nullptr && !line->is_null()) {
    auto n = line->ToInt64();
    if (!n) return std::nullopt;
    lineno = *n;
  }
  auto flag = [&](const char* key) {
    const Value* v = Member(in, key);
    return v != nullptr && v->kind() == Value::Kind::kBool && v->bool_value();
  };
  std::string platform = StringOr(Member(in, "platform"));
  std::string lang = StringOr(Member(in, "lang"));
  std::vector<Value::Member> out = {
      {"filename", Str(SanitizeExceptionFilename(StringOr(Member(in, "filename"))))},
      {"lineno", Int(lineno)},
      {"function", Str(SanitizeExceptionFunction(StringOr(Member(in, "function"))))},
      {"in_app", Value::Bool(flag("in_app"))},
      {"synthetic", Value::Bool(flag("synthetic"))},
      {"platform", Str(AcceptedPlatform(platform) ? platform : "custom")}};
  if (AcceptedLang(lang) && !lang.empty()) out.push_back({"lang", Str(lang)});
  for (const char* key : {"client_resolved", "inline"}) {
    if (!CopyKind(in, key, Value::Kind::kBool, out)) return std::nullopt;
  }
  return Value::Object(std::move(out));
}

std::optional<Value> FilterItem(const Value& in) {
  if (in.kind() != Value::Kind::kObject) return std::nullopt;
  for (const char* key : {"type", "value"}) {
    const Value* v = Member(in, key);
    if (v != nullptr && !v->is_null() && v->kind() != Value::Kind::kString) return std::nullopt;
  }
  std::vector<Value::Member> out = {
      {"type", Str(SanitizeExceptionType(StringOr(Member(in, "type"))))},
      {"value", Str(SanitizeExceptionValue(StringOr(Member(in, "value"))))}};
  if (const Value* m = Member(in, "mechanism"); m != nullptr && !m->is_null()) {
    if (m->kind() != Value::Kind::kObject) return std::nullopt;
    std::vector<Value::Member> mech;
    if (!CopyKind(*m, "handled", Value::Kind::kBool, mech) ||
        !CopyKind(*m, "synthetic", Value::Kind::kBool, mech)) {
      return std::nullopt;
    }
    out.push_back({"mechanism", Value::Object(std::move(mech))});
  }
  if (const Value* st = Member(in, "stacktrace"); st != nullptr && !st->is_null()) {
    if (st->kind() != Value::Kind::kObject) return std::nullopt;
    std::vector<Value::Member> trace;
    if (!CopyKind(*st, "type", Value::Kind::kString, trace)) return std::nullopt;
    if (const Value* frames = Member(*st, "frames"); frames != nullptr && !frames->is_null()) {
      if (frames->kind() != Value::Kind::kArray) return std::nullopt;
      std::span<const Value> all = frames->items();
      if (all.size() > 32) all = all.subspan(all.size() - 32);
      std::vector<Value> kept;
      for (const Value& f : all) {
        std::optional<Value> frame = FilterFrame(f);
        if (!frame) return std::nullopt;
        kept.push_back(std::move(*frame));
      }
      trace.push_back({"frames", Value::Array(std::move(kept))});
    }
    out.push_back({"stacktrace", Value::Object(std::move(trace))});
  }
  return Value::Object(std::move(out));
}

// The rewritten form of one regular event.
base::Result<std::string> RewriteRegularEvent(const Value& event) {
  constexpr std::array<std::string_view, 11> kKept = {
      "schema_version", "product", "content_kind", "product_version", "os",         "arch",
      "result",         "code",    "backend",      "action_category", "source_kind"};
  std::vector<Value::Member> out;
  for (const char* key : {"uuid", "timestamp", "distinct_id", "event"}) {
    if (!CopyKind(event, key, Value::Kind::kString, out)) return base::Err(kErrInvalidBatch);
  }
  std::vector<Value::Member> props;
  if (const Value* p = Member(event, "properties"); p != nullptr && !p->is_null()) {
    if (p->kind() != Value::Kind::kObject) return base::Err(kErrInvalidBatch);
    for (const Value::Member& m : p->members()) {
      if (std::find(kKept.begin(), kKept.end(), m.key) == kKept.end()) continue;
      auto same = std::find_if(props.begin(), props.end(),
                               [&](const Value::Member& x) { return x.key == m.key; });
      if (same != props.end()) {
        same->value = m.value;  // the last of duplicate keys wins
      } else {
        props.push_back(m);
      }
    }
  }
  props.push_back({"$process_person_profile", Value::Bool(false)});
  props.push_back({"$geoip_disable", Value::Bool(true)});
  out.push_back({"properties", Value::Object(std::move(props))});
  std::string json = Value::Object(std::move(out)).ToJson();
  if (json.size() > kMaxRegularEventBytes) return base::Err(kErrOversizeEvent);
  return json;
}

}  // namespace

bool ValidProductEvent(const ProductEvent& e) {
  return OneOf(e.name, {"app_started", "daily_active", "history_applied", "action_completed",
                        "pairing_completed", "manual_send_completed", "remote_content_applied"}) &&
         EmptyOr(e.result,
                 {"failed", "partial", "skipped", "cancelled", "succeeded", "superseded"}) &&
         EmptyOr(e.product, {"cli", "mobile", "desktop"}) &&
         EmptyOr(e.content_kind, {"text", "files", "image", "mixed", "unknown"}) &&
         EmptyOr(e.action_category, {"builtin", "external"}) &&
         EmptyOr(e.source_kind,
                 {"local", "action", "remote", "unknown", "external", "migration"}) &&
         (e.code.empty() || ValidCode(e.code));
}

std::string NormalizeProduct(std::string_view product) {
  return OneOf(product, {"cli", "desktop", "mobile"}) ? std::string(product) : "cli";
}

std::string AnalyticsHost(std::string_view endpoint) {
  auto split = SplitUrl(endpoint);
  return split ? split->first : std::string();
}

bool AnalyticsDestination(std::string_view url, std::string_view host) {
  auto split = SplitUrl(url);
  return split && !host.empty() && split->first == host && split->second == "/batch/";
}

Value ProductMessage(const ProductEvent& e, std::string_view identity,
                     const AnalyticsProgram& program) {
  std::string product = !e.product.empty()                 ? e.product
                        : !program.default_product.empty() ? program.default_product
                                                           : "cli";
  std::vector<Value::Member> props = ProgramProperties(product, program);
  AddIfSet(props, "result", e.result);
  AddIfSet(props, "code", e.code);
  AddIfSet(props, "content_kind", e.content_kind);
  AddIfSet(props, "source_kind", e.source_kind);
  AddIfSet(props, "action_category", e.action_category);
  return Value::Object({{"event", Str(e.name)},
                        {"distinct_id", Str(identity)},
                        {"properties", Value::Object(std::move(props))}});
}

Value ExceptionMessage(const ExceptionReport& r, std::string_view identity,
                       const AnalyticsProgram& program, int64_t now_nanos) {
  std::vector<Value::Member> props = ProgramProperties(r.product, program);
  AddIfSet(props, "process_role", r.process_role);
  AddIfSet(props, "code", r.code);
  std::vector<Value::Member> item = {
      {"type", Str(r.type)},
      {"value", Str(r.value)},
      {"mechanism",
       Value::Object({{"handled", Value::Bool(r.handled)}, {"synthetic", Value::Bool(false)}})}};
  if (!r.frames.empty()) {
    std::vector<Value> frames;
    for (const ExceptionFrame& f : r.frames) {
      std::vector<Value::Member> frame = {
          {"filename", Str(f.filename)},     {"lineno", Int(f.lineno)},
          {"function", Str(f.function)},     {"in_app", Value::Bool(f.in_app)},
          {"synthetic", Value::Bool(false)}, {"platform", Str(f.platform)}};
      if (!f.lang.empty()) frame.push_back({"lang", Str(f.lang)});
      frame.push_back({"client_resolved", Value::Bool(f.platform == kOwnRuntimeTag)});
      frames.push_back(Value::Object(std::move(frame)));
    }
    item.push_back({"stacktrace", Value::Object({{"type", Str("raw")},
                                                 {"frames", Value::Array(std::move(frames))}})});
  }
  props.push_back({"$exception_list", Value::Array({Value::Object(std::move(item))})});
  if (!r.fingerprint.empty()) props.push_back({"$exception_fingerprint", Str(r.fingerprint)});
  Timestamp when = r.timestamp.unix_nanos != 0 ? r.timestamp : Timestamp{now_nanos};
  return Value::Object({{"event", Str("$exception")},
                        {"distinct_id", Str(identity)},
                        {"timestamp", Str(FormatTimestamp(when))},
                        {"properties", Value::Object(std::move(props))}});
}

base::Result<std::string> FilterExceptionBatchEvent(const Value& event, std::string_view identity) {
  if (event.kind() != Value::Kind::kObject) return base::Err(kErrInvalidExceptionEvent);
  const Value* props = Member(event, "properties");
  if (props == nullptr || props->kind() != Value::Kind::kObject) {
    return base::Err(kErrMissingExceptionProperties);
  }
  std::vector<Value::Member> out_props = {{"distinct_id", Str(identity)},
                                          {"$process_person_profile", Value::Bool(false)},
                                          {"$geoip_disable", Value::Bool(true)}};
  for (const char* key :
       {"schema_version", "product", "product_version", "os", "arch", "process_role", "code"}) {
    if (const Value* v = Member(*props, key)) out_props.push_back({key, *v});
  }
  if (const Value* fp = Member(*props, "$exception_fingerprint");
      fp != nullptr && fp->kind() == Value::Kind::kString && ValidFingerprint(fp->string_value())) {
    out_props.push_back({"$exception_fingerprint", *fp});
  }
  const Value* list = Member(*props, "$exception_list");
  if (list == nullptr) return base::Err(kErrMissingExceptionList);
  if (list->kind() != Value::Kind::kArray || list->items().empty() || list->items().size() > 4) {
    return base::Err(kErrInvalidExceptionList);
  }
  std::vector<Value> items;
  for (const Value& in : list->items()) {
    std::optional<Value> item = FilterItem(in);
    if (!item) return base::Err(kErrInvalidExceptionList);
    items.push_back(std::move(*item));
  }
  out_props.push_back({"$exception_list", Value::Array(std::move(items))});
  std::vector<Value::Member> out = {{"event", Str("$exception")},
                                    {"distinct_id", Str(identity)},
                                    {"properties", Value::Object(std::move(out_props))}};
  for (const char* key : {"type", "uuid", "timestamp"}) {
    if (const Value* v = Member(event, key)) out.push_back({key, *v});
  }
  std::string json = Value::Object(std::move(out)).ToJson();
  if (json.size() > kMaxExceptionEventBytes) return base::Err(kErrOversizeException);
  return json;
}

base::Result<std::string> RewriteAnalyticsBatch(std::string_view body, std::string_view identity) {
  if (body.size() > kMaxBatchBodyBytes) return base::Err(kErrInvalidBatch);
  auto doc = base::json::Parse(body);
  if (!doc || doc->kind() != Value::Kind::kObject) return base::Err(kErrInvalidBatch);
  const Value* key = Member(*doc, "api_key");
  const Value* batch = Member(*doc, "batch");
  if ((key != nullptr && !key->is_null() && key->kind() != Value::Kind::kString) ||
      (batch != nullptr && !batch->is_null() && batch->kind() != Value::Kind::kArray)) {
    return base::Err(kErrInvalidBatch);
  }
  std::span<const Value> events;
  if (batch != nullptr && !batch->is_null()) events = batch->items();
  if (events.size() > kMaxBatchEvents) return base::Err(kErrInvalidBatch);
  std::string out = "{\"api_key\":";
  base::json::AppendString(out, StringOr(key));
  out += ",\"batch\":[";
  for (size_t i = 0; i < events.size(); ++i) {
    const Value& e = events[i];
    if (e.kind() != Value::Kind::kObject) return base::Err(kErrInvalidBatch);
    const Value* name = Member(e, "event");
    if (name == nullptr || name->kind() != Value::Kind::kString) {
      return base::Err(kErrInvalidBatch);
    }
    base::Result<std::string> rewritten = name->string_value() == "$exception"
                                              ? FilterExceptionBatchEvent(e, identity)
                                              : RewriteRegularEvent(e);
    if (!rewritten) return base::Err(rewritten.error());
    if (i > 0) out += ',';
    out += *rewritten;
  }
  out += "]}";
  return out;
}

}  // namespace zuvi::observability
