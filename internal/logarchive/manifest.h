// The manifest of a diagnostic log archive and the live probe that fills it.
//
// Thread safety: values and functions without shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "internal/logarchive/logarchive.h"

namespace zuvi::logarchive {

struct ServiceMeta {
  std::string name;
  std::string version;
  std::string build_number;
  std::string os;
  std::string arch;
};

struct Capabilities {
  std::string observe;
  std::string apply;
  bool read_files = false;
  bool write_files = false;
  std::vector<std::string> restrictions;
};

struct Runtime {
  std::optional<bool> sync_enabled;
  std::optional<bool> sync_automatic;
  std::optional<bool> sync_files;
  std::optional<bool> sync_on_restore;
  std::optional<int64_t> paired_device_count;
  std::optional<int64_t> connected_device_count;
  std::optional<int64_t> pending_device_count;
  std::optional<Capabilities> capabilities;
};

struct Diagnostics {
  base::json::Raw telemetry;  // the service's records, re-encoded compactly; empty when absent
  base::json::Raw log_levels;
};

struct EngineLogs {
  std::string status = "included";
  int64_t discovered_files = 0;
  int64_t included_files = 0;
};

struct ExportedLog {
  std::string name;
  int64_t bytes = 0;
  std::string sha256;
};

struct Manifest {
  int64_t format_version = 1;
  std::string created_at;
  ServiceMeta service;
  std::string service_snapshot = "offline";
  std::optional<Runtime> runtime;
  std::optional<Diagnostics> diagnostics;
  EngineLogs engine_logs;
  std::vector<ExportedLog> files;
};

struct Probe {
  std::string snapshot = "offline";
  std::optional<Runtime> runtime;
  std::optional<Diagnostics> diagnostics;
};

// Asks the service for its status, capabilities, configuration and diagnostics within 500 ms
// (the status within 250 ms); failed requests are left out silently.
Probe ProbeLiveDiagnostics(const base::Context& ctx, DiagnosticsSource* source);

// The manifest as JSON indented by two spaces, followed by one newline.
base::Result<std::string> EncodeManifest(const Manifest& m);

// "linux", and the build's processor ("amd64", "arm64", ...).
ServiceMeta BuildServiceMeta(std::string_view service_name);

}  // namespace zuvi::logarchive

namespace zuvi::base::json {
template <>
struct Fields<logarchive::ServiceMeta> {
  using S = logarchive::ServiceMeta;
  static constexpr auto kList = FieldList{Field("name", &S::name), Field("version", &S::version),
                                          Field("build_number", &S::build_number, kOmitEmpty),
                                          Field("os", &S::os), Field("arch", &S::arch)};
};
template <>
struct Fields<logarchive::Capabilities> {
  using C = logarchive::Capabilities;
  static constexpr auto kList = FieldList{
      Field("observe", &C::observe), Field("apply", &C::apply), Field("read_files", &C::read_files),
      Field("write_files", &C::write_files), Field("restrictions", &C::restrictions, kOmitEmpty)};
};
template <>
struct Fields<logarchive::Runtime> {
  using R = logarchive::Runtime;
  static constexpr auto kList =
      FieldList{Field("sync_enabled", &R::sync_enabled, kOmitEmpty),
                Field("sync_automatic", &R::sync_automatic, kOmitEmpty),
                Field("sync_files", &R::sync_files, kOmitEmpty),
                Field("sync_on_restore", &R::sync_on_restore, kOmitEmpty),
                Field("paired_device_count", &R::paired_device_count, kOmitEmpty),
                Field("connected_device_count", &R::connected_device_count, kOmitEmpty),
                Field("pending_device_count", &R::pending_device_count, kOmitEmpty),
                Field("capabilities", &R::capabilities, kOmitEmpty)};
};
template <>
struct Fields<logarchive::Diagnostics> {
  using D = logarchive::Diagnostics;
  static constexpr auto kList = FieldList{Field("telemetry", &D::telemetry, kOmitEmpty),
                                          Field("log_levels", &D::log_levels, kOmitEmpty)};
};
template <>
struct Fields<logarchive::EngineLogs> {
  using E = logarchive::EngineLogs;
  static constexpr auto kList =
      FieldList{Field("status", &E::status), Field("discovered_files", &E::discovered_files),
                Field("included_files", &E::included_files)};
};
template <>
struct Fields<logarchive::ExportedLog> {
  using L = logarchive::ExportedLog;
  static constexpr auto kList =
      FieldList{Field("name", &L::name), Field("bytes", &L::bytes), Field("sha256", &L::sha256)};
};
template <>
struct Fields<logarchive::Manifest> {
  using M = logarchive::Manifest;
  static constexpr auto kList = FieldList{Field("format_version", &M::format_version),
                                          Field("created_at", &M::created_at),
                                          Field("service", &M::service),
                                          Field("service_snapshot", &M::service_snapshot),
                                          Field("runtime", &M::runtime, kOmitEmpty),
                                          Field("diagnostics", &M::diagnostics, kOmitEmpty),
                                          Field("engine_logs", &M::engine_logs),
                                          Field("files", &M::files)};
};
}  // namespace zuvi::base::json
