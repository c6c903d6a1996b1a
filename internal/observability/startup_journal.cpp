#include "internal/observability/startup_journal.h"

#include <algorithm>
#include <initializer_list>

#include "base/io.h"
#include "internal/observability/one_of.h"
#include "platform/byte_lock.h"

namespace zuvi::observability {

namespace {

constexpr size_t kListedEntries = 35;
constexpr size_t kMaxMeasurementBytes = 2048;

bool HexToken(std::string_view s) {
  return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool Stale(base::RootedDir& dir, const std::string& name, int64_t now_ms) {
  auto info = dir.LstatBeneath(name);
  return info && now_ms - info->mtime_ns / 1'000'000 > kStartupLifetimeMs;
}

bool Admitted(base::RootedDir& dir, const std::string& attempt, std::string_view epoch) {
  return !epoch.empty() && ReadStartupToken(dir, attempt + "/admitted") == epoch;
}

}  // namespace

const std::vector<std::string>& StartupPhases(std::string_view product) {
  static const std::vector<std::string> kDesktop = {"tray", "service", "window", "history"};
  static const std::vector<std::string> kOther = {"native", "engine", "history"};
  return product == "desktop" ? kDesktop : kOther;
}

std::string SafeVersion(std::string_view v) {
  bool ok = !v.empty() && v.size() <= 64 && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
  });
  return ok ? std::string(v) : "dev";
}

bool ValidStartup(const StartupMeasurement& m, std::string_view product) {
  if (m.product != product || m.version.empty() || SafeVersion(m.version) != m.version)
    return false;
  if (!In(m.kind, {"normal", "setup", "migration", "restore", "resume"})) return false;
  if (m.duration_ms < 0 || m.duration_ms > kStartupLifetimeMs) return false;
  if (!(m.service == "unknown" ||
        (product == "desktop" && (m.service == "cold" || m.service == "reused")))) {
    return false;
  }
  const std::vector<std::string>& phases = StartupPhases(product);
  auto known = [&](const std::string& p) {
    return std::find(phases.begin(), phases.end(), p) != phases.end();
  };
  if (!known(m.phase) || m.stages.size() > phases.size()) return false;
  for (size_t i = 0; i < m.stages.size(); ++i) {
    const StartupStage& s = m.stages[i];
    if (!known(s.phase) || s.duration_ms < 0 || s.duration_ms > kStartupLifetimeMs) return false;
    for (size_t j = 0; j < i; ++j) {
      if (m.stages[j].phase == s.phase) return false;
    }
  }
  if (In(m.result, {"running", "succeeded", "interrupted", "slow"})) return m.code.empty();
  if (m.result == "cancelled") return m.code == "cancelled";
  if (m.result == "failed") {
    return In(m.code, {"timeout", "not_found", "unavailable", "process_exited", "directory_in_use",
                       "permission_denied"});
  }
  return false;
}

base::Result<base::RootedDir> OpenStartupProductDir(base::RootedDir& profile,
                                                    std::string_view product, bool create) {
  std::string rel = "startup-metrics/" + std::string(product);
  if (create) ZUVI_RETURN_IF_ERROR(profile.MkdirAllBeneath(rel, 0700));
  return profile.OpenDirBeneath(rel);
}

base::Result<base::File> LockStartupFile(base::RootedDir& dir, std::string_view rel) {
  ZUVI_ASSIGN_OR_RETURN(
      base::File f,
      dir.OpenBeneath(
          rel, base::OpenMode::kReadWrite | base::OpenMode::kCreate | base::OpenMode::kNoFollow,
          0600));
  ZUVI_RETURN_IF_ERROR(platform::TryLockFirstByte(f.fd()));
  return f;
}

std::string ReadStartupToken(base::RootedDir& dir, std::string_view rel) {
  auto f = dir.OpenBeneath(rel, base::OpenMode::kRead | base::OpenMode::kNoFollow);
  if (!f) return "";
  auto text = base::ReadAll(*f, 17);
  if (!text || !HexToken(*text)) return "";
  return *text;
}

std::optional<StartupMeasurement> ReadStartupMeasurement(base::RootedDir& dir, std::string_view rel,
                                                         std::string_view product) {
  auto f = dir.OpenBeneath(rel, base::OpenMode::kRead | base::OpenMode::kNoFollow);
  if (!f) return std::nullopt;
  auto text = base::ReadAll(*f, kMaxMeasurementBytes);
  if (!text) return std::nullopt;
  auto m = base::json::Unmarshal<StartupMeasurement>(*text);
  if (!m || !ValidStartup(*m, product)) return std::nullopt;
  return *m;
}

base::Status WriteStartupMeasurement(base::RootedDir& dir, std::string_view rel,
                                     const StartupMeasurement& m) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(m));
  return WriteStartupFile(dir, rel, text);
}

base::Status WriteStartupFile(base::RootedDir& dir, std::string_view rel, std::string_view text) {
  std::string tmp = std::string(rel) + ".tmp";
  auto written = [&]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(base::File f,
                          dir.OpenBeneath(tmp,
                                          base::OpenMode::kWrite | base::OpenMode::kCreate |
                                              base::OpenMode::kTruncate | base::OpenMode::kNoFollow,
                                          0600));
    ZUVI_RETURN_IF_ERROR(f.WriteAll(base::AsBytes(text)));
    ZUVI_RETURN_IF_ERROR(f.Close());
    return dir.RenameBeneath(tmp, rel);
  }();
  (void)dir.RemoveBeneath(tmp);
  return written;
}

std::vector<std::string> StartupAttemptEntries(base::RootedDir& product_dir) {
  std::vector<std::string> out;
  auto entries = product_dir.ReadDirBeneath(".");
  if (!entries) return out;
  size_t n = std::min(entries->size(), kListedEntries);
  for (size_t i = 0; i < n; ++i) {
    const base::DirEntry& e = (*entries)[i];
    if (e.type == base::FileType::kDirectory && e.name.starts_with("attempt-") &&
        HexToken(std::string_view(e.name).substr(8))) {
      out.push_back(e.name);
    }
  }
  return out;
}

void RecoverStartup(base::RootedDir& dir, std::string_view product, std::string_view epoch,
                    int64_t now_ms) {
  for (const std::string& attempt : StartupAttemptEntries(dir)) {
    if (Stale(dir, attempt, now_ms)) {
      (void)dir.RemoveAllBeneath(attempt);
      continue;
    }
    auto lock = LockStartupFile(dir, attempt + "/lock");
    if (!lock) continue;  // a live writer holds it
    auto state = ReadStartupMeasurement(dir, attempt + "/state", product);
    if (Admitted(dir, attempt, epoch) && state) {
      if (state->result == "running") {
        state->result = "interrupted";
        state->duration_ms = 0;
        state->stages.clear();
        (void)WriteStartupMeasurement(dir, attempt + "/state", *state);
      }
      continue;
    }
    base::IgnoreError(lock->Close(), "the lock file holds no data; closing it releases the lock");
    (void)dir.RemoveAllBeneath(attempt);
  }
}

void ClearStartupJournal(const std::string& profile_dir, std::string_view product) {
  if (profile_dir.empty()) return;
  auto profile = base::RootedDir::Open(profile_dir);
  if (!profile) return;
  auto dir = OpenStartupProductDir(*profile, product, false);
  if (!dir) return;
  (void)dir->RemoveBeneath("epoch");
  for (const std::string& attempt : StartupAttemptEntries(*dir)) {
    (void)dir->RemoveBeneath(attempt + "/admitted");
    (void)dir->RemoveAllBeneath(attempt);
  }
}

void CollectStartup(const base::Context& ctx, const std::string& profile_dir,
                    std::string_view product, int64_t now_ms,
                    const std::function<void(const StartupMeasurement&)>& record) {
  if (profile_dir.empty() || ctx.Done()) return;
  auto profile = base::RootedDir::Open(profile_dir);
  if (!profile) return;
  auto dir = OpenStartupProductDir(*profile, product, false);
  if (!dir) return;
  std::string epoch = ReadStartupToken(*dir, "epoch");
  if (epoch.empty()) return;
  auto take_slow = [&](const std::string& attempt) {
    auto slow = ReadStartupMeasurement(*dir, attempt + "/slow", product);
    if (slow && slow->result == "slow" && dir->RemoveBeneath(attempt + "/slow")) record(*slow);
  };
  for (const std::string& attempt : StartupAttemptEntries(*dir)) {
    if (ctx.Done()) break;
    if (Stale(*dir, attempt, now_ms)) {
      (void)dir->RemoveAllBeneath(attempt);
      continue;
    }
    if (!Admitted(*dir, attempt, epoch)) continue;
    take_slow(attempt);
    auto state = ReadStartupMeasurement(*dir, attempt + "/state", product);
    if (!state || state->result == "running" || state->result == "slow") continue;
    take_slow(attempt);
    if (!dir->RemoveBeneath(attempt + "/state")) continue;
    record(*state);
    (void)dir->RemoveAllBeneath(attempt);
  }
}

std::vector<StartupPoint> StartupMetricPoints(const StartupMeasurement& m) {
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  Attrs base = {{"product", m.product},
                {"product_version", m.version},
                {"launch_kind", m.kind},
                {"service_state", m.service}};
  auto with = [&](Attrs extra) {
    Attrs a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  std::vector<StartupPoint> out;
  if (m.result == "slow") {
    out.push_back({"zuvi.startup.slow", 1, with({{"phase", m.phase}})});
    return out;
  }
  out.push_back({"zuvi.startup.attempts", 1,
                 with({{"result", m.result}, {"phase", m.phase}, {"code", m.code}})});
  if (m.result == "interrupted") return out;
  out.push_back({"zuvi.startup.duration", static_cast<double>(m.duration_ms) / 1000,
                 with({{"result", m.result}})});
  for (const StartupStage& s : m.stages) {
    out.push_back({"zuvi.startup.stage.duration", static_cast<double>(s.duration_ms) / 1000,
                   with({{"result", m.result}, {"phase", s.phase}})});
  }
  return out;
}

const std::vector<double>& StartupDurationBuckets() {
  static const std::vector<double> kBuckets = {0.025, 0.05, 0.1, 0.25, 0.5, 1,  1.5, 2,
                                               3,     5,    10,  20,   30,  60, 120, 300};
  return kBuckets;
}

}  // namespace zuvi::observability
