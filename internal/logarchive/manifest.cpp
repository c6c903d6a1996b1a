#include "internal/logarchive/manifest.h"

#include "internal/releaseinfo/releaseinfo.h"

namespace zuvi::logarchive {

namespace {

using base::json::Value;

void Indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void WriteIndented(std::string& out, const Value& v, int depth) {
  switch (v.kind()) {
    case Value::Kind::kArray: {
      if (v.items().empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      for (size_t i = 0; i < v.items().size(); ++i) {
        if (i > 0) out.push_back(',');
        Indent(out, depth + 1);
        WriteIndented(out, v.items()[i], depth + 1);
      }
      Indent(out, depth);
      out.push_back(']');
      return;
    }
    case Value::Kind::kObject: {
      if (v.members().empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      for (size_t i = 0; i < v.members().size(); ++i) {
        if (i > 0) out.push_back(',');
        Indent(out, depth + 1);
        base::json::AppendString(out, v.members()[i].key);
        out.append(": ");
        WriteIndented(out, v.members()[i].value, depth + 1);
      }
      Indent(out, depth);
      out.push_back('}');
      return;
    }
    default:
      v.AppendJson(out);
  }
}

std::optional<Value> GetJson(const base::Context& ctx, DiagnosticsSource* source,
                             std::string_view path) {
  auto body = source->Get(ctx, path);
  if (!body) return std::nullopt;
  auto doc = base::json::Parse(*body);
  if (!doc || doc->kind() != Value::Kind::kObject) return std::nullopt;
  return std::move(*doc);
}

std::optional<bool> BoolAt(const Value* v) {
  if (v == nullptr || v->kind() != Value::Kind::kBool) return std::nullopt;
  return v->bool_value();
}

}  // namespace

Probe ProbeLiveDiagnostics(const base::Context& ctx, DiagnosticsSource* source) {
  Probe p;
  if (source == nullptr) return p;
  auto [probe_ctx, cancel] = base::WithTimeout(ctx, 500);
  Runtime rt;
  bool have_runtime = false;
  Diagnostics diag;
  bool have_diag = false;
  bool any = false;
  {
    auto [status_ctx, cancel_status] = base::WithTimeout(probe_ctx, 250);
    auto status = GetJson(status_ctx, source, "/v1/status");
    cancel_status();
    if (status) {
      any = have_runtime = true;
      int64_t paired = 0, connected = 0, pending = 0;
      if (const Value* peers = status->Find("peers");
          peers && peers->kind() == Value::Kind::kArray) {
        for (const Value& peer : peers->items()) {
          const Value* kind = peer.Find("kind");
          if (kind != nullptr && kind->kind() == Value::Kind::kString &&
              kind->string_value() == "external") {
            continue;
          }
          ++paired;
          if (BoolAt(peer.Find("connected")).value_or(false)) ++connected;
        }
      }
      if (const Value* list = status->Find("pending");
          list && list->kind() == Value::Kind::kArray) {
        pending = static_cast<int64_t>(list->items().size());
      }
      rt.paired_device_count = paired;
      rt.connected_device_count = connected;
      rt.pending_device_count = pending;
    }
  }
  if (auto caps = GetJson(probe_ctx, source, "/v1/capabilities")) {
    any = have_runtime = true;
    Capabilities c;
    if (const Value* eff = caps->Find("effective")) {
      if (const Value* o = eff->Find("observe"); o && o->kind() == Value::Kind::kString) {
        c.observe = o->string_value();
      }
      if (const Value* a = eff->Find("apply"); a && a->kind() == Value::Kind::kString) {
        c.apply = a->string_value();
      }
      c.read_files = BoolAt(eff->Find("read_files")).value_or(false);
      c.write_files = BoolAt(eff->Find("write_files")).value_or(false);
    }
    if (const Value* r = caps->Find("restrictions"); r && r->kind() == Value::Kind::kArray) {
      for (const Value& item : r->items()) {
        if (item.kind() == Value::Kind::kString) c.restrictions.push_back(item.string_value());
      }
    }
    rt.capabilities = std::move(c);
  }
  if (auto state = GetJson(probe_ctx, source, "/v1/config")) {
    any = have_runtime = true;
    const Value* config = state->Find("config");
    const Value* sync = config != nullptr ? config->Find("sync") : nullptr;
    if (sync != nullptr) {
      rt.sync_enabled = BoolAt(sync->Find("enabled"));
      rt.sync_automatic = BoolAt(sync->Find("automatic"));
      rt.sync_files = BoolAt(sync->Find("files"));
      rt.sync_on_restore = BoolAt(sync->Find("on_restore"));
    }
  }
  if (auto telemetry = GetJson(probe_ctx, source, "/v1/diagnostics/telemetry")) {
    any = have_diag = true;
    diag.telemetry.text = telemetry->ToJson();
  }
  if (auto levels = GetJson(probe_ctx, source, "/v1/diagnostics/log-level")) {
    any = have_diag = true;
    diag.log_levels.text = levels->ToJson();
  }
  cancel();
  if (have_runtime) p.runtime = std::move(rt);
  if (have_diag) p.diagnostics = std::move(diag);
  p.snapshot = any ? "live" : "offline";
  return p;
}

base::Result<std::string> EncodeManifest(const Manifest& m) {
  ZUVI_ASSIGN_OR_RETURN(std::string compact, base::json::Marshal(m));
  ZUVI_ASSIGN_OR_RETURN(Value doc, base::json::Parse(compact));
  std::string out;
  WriteIndented(out, doc, 0);
  out.push_back('\n');
  return out;
}

ServiceMeta BuildServiceMeta(std::string_view service_name) {
  ServiceMeta s;
  s.name = std::string(service_name);
  s.version = std::string(releaseinfo::Version());
  s.build_number = std::string(releaseinfo::BuildNumber());
  s.os = "linux";
#if defined(__x86_64__)
  s.arch = "amd64";
#elif defined(__aarch64__)
  s.arch = "arm64";
#elif defined(__i386__)
  s.arch = "386";
#else
  s.arch = "unknown";
#endif
  return s;
}

}  // namespace zuvi::logarchive
