// Writes performance samples and background sessions into a profile's audit store through
// internal/audit, before a service starts on that profile: every day one run of the program
// sampled at a fixed interval with eight processes and plugins, the last part of each run a
// background session without the window (completed; today's still active).
//
// Thread safety: one call at a time per directory.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/audit/audit.h"

namespace zuvi::desktopui::audit::testing {

inline constexpr int64_t kSeedDayMs = 86'400'000;

struct PerfSeed {
  int days = 90;                      // also the retention, in days
  int64_t run_ms = 4 * 3'600'000;     // each day's run
  int64_t background_ms = 3'600'000;  // the last part of each run, without the window
  int64_t interval_ms = 5000;
  int64_t now_ms = 0;  // today's run ends a minute before
};

// The processes and plugins of one sample, their figures varying with the sample's number.
inline std::vector<zuvi::audit::PerfEntry> PerfSeedEntries(uint64_t seq, bool gui) {
  struct Proc {
    const char* id;
    const char* runtime;
    bool memory;
  };
  static constexpr Proc kProcs[] = {
      {"system.vazez", "core", true},  {"system.gui", "core", true},
      {"system.helper", "core", true}, {"builtin.preview", "builtin", false},
      {"builtin.p2p", "proc", true},   {"ext.translate", "lua", false},
      {"ext.ocr", "proc", true},       {"ext.clean", "lua", false},
  };
  std::vector<zuvi::audit::PerfEntry> out;
  for (size_t i = 0; i < std::size(kProcs); ++i) {
    if (!gui && std::string_view(kProcs[i].id) == "system.gui") continue;
    zuvi::audit::PerfEntry e;
    e.ID = kProcs[i].id;
    e.Runtime = kProcs[i].runtime;
    e.PID = 1000 + static_cast<int64_t>(i);
    e.Running = true;
    e.Sampled = true;
    e.CPUValid = true;
    e.CPUPercent = static_cast<double>((seq * 7 + i * 13) % 60) / 10.0;
    e.MemorySupported = kProcs[i].memory;
    if (e.MemorySupported) {
      e.MemoryBytes = (20 + (seq + i * 5) % 40) << 20;
      e.MemoryBasis = "private_working_set";
    }
    e.Calls = seq % 5;
    out.push_back(std::move(e));
  }
  return out;
}

// "YYYY-MM-DD HH:MM" of a Unix time in milliseconds, local time: the form of the page's custom
// range fields.
inline std::string LocalMinute(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// Writes the days into the audit store in dir; returns the samples written.
inline base::Result<int64_t> SeedPerfAudit(const std::string& dir, const PerfSeed& seed) {
  zuvi::audit::Options o;
  o.MaxQueueLen = 1 << 16;
  o.RetentionMs = seed.days * kSeedDayMs;
  base::Result<std::unique_ptr<zuvi::audit::Recorder>> opened = zuvi::audit::Recorder::Open(dir, o);
  if (!opened) return base::Err(opened.error());
  zuvi::audit::Recorder& rec = **opened;
  const base::Context ctx = base::Context::Background();
  if (base::Status s = rec.SetRetention(ctx, seed.days); !s) return base::Err(s.error());
  int64_t written = 0;
  for (int d = seed.days - 1; d >= 0; --d) {
    const int64_t start = seed.now_ms - d * kSeedDayMs - seed.run_ms - 60'000;
    const int64_t bg_start = start + seed.run_ms - seed.background_ms;
    const std::string run = fmt::format("run.{}", d);
    const std::string session = fmt::format("bg.{}", d);
    zuvi::audit::PerfSession s;
    s.SessionID = session;
    s.RunID = run;
    s.Status = d == 0 ? "active" : "completed";
    s.StartedAtMs = bg_start;
    s.EndedAtMs = d == 0 ? 0 : start + seed.run_ms;
    s.DurationMs = d == 0 ? 0 : seed.background_ms;
    if (!rec.RecordPerfSession(s)) return base::Err("the audit queue refused a session");
    const uint64_t samples = static_cast<uint64_t>(seed.run_ms / seed.interval_ms);
    for (uint64_t seq = 1; seq <= samples; ++seq) {
      zuvi::audit::PerfSample p;
      p.RunID = run;
      p.Seq = seq;
      p.AtMs = start + static_cast<int64_t>(seq) * seed.interval_ms;
      p.ElapsedNs = static_cast<int64_t>(seq) * seed.interval_ms * 1'000'000;
      p.GoElapsedNs = p.ElapsedNs;
      p.Kind = seq == 1 ? "start" : seq == samples && d != 0 ? "stop" : "tick";
      const bool background = p.AtMs >= bg_start;
      p.GUIAbsent = background;
      if (background) p.BackgroundSessionID = session;
      p.Entries = PerfSeedEntries(seq, !background);
      // The queue is bounded: wait for the writer whenever it is full.
      while (!rec.RecordPerfSample(p)) {
        if (base::Status f = rec.Flush(ctx); !f) return base::Err(f.error());
      }
      ++written;
    }
    if (base::Status f = rec.Flush(ctx); !f) return base::Err(f.error());
  }
  if (base::Status s = rec.Close(); !s) return base::Err(s.error());
  return written;
}

}  // namespace zuvi::desktopui::audit::testing
