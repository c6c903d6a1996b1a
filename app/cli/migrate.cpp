// `zuvi migrate`: imports the previous version's data directory into the profile, with progress
// on the error stream and the report at the end.
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <utility>

#include "app/cli/cli.h"
#include "app/cli/profile.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/text.h"
#include "engine/climigration/abandon.h"
#include "engine/climigration/import.h"
#include "engine/climigration/state.h"
#include "engine/core/dir_lock.h"
#include "engine/core/error.h"
#include "engine/v1import/retention.h"
#include "internal/v1migration/credential_store.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/secret.h"

namespace zuvi::cli {

namespace {

// A passphrase longer than this is not one.
constexpr size_t kMaxPassphraseBytes = 4096;

// The first line of in, kept out of std::string copies; the line end is not part of it.
base::Result<v1migration::SecretBytes> ReadPassphrase(std::istream& in) {
  v1migration::SecretBytes pass;
  char c = 0;
  while (in.get(c) && c != '\n') {
    if (pass.size() == kMaxPassphraseBytes) return base::Err("the passphrase is too long");
    pass.PushBack(static_cast<uint8_t>(c));
  }
  if (!pass.empty() && pass[pass.size() - 1] == '\r') pass.Resize(pass.size() - 1);
  if (pass.empty()) return base::Err("no passphrase on standard input");
  return pass;
}

// The passphrase typed at a terminal with its echo off; nullopt when in is no terminal.
std::optional<base::Result<v1migration::SecretBytes>> AskPassphrase(Io& io) {
  std::function<void()> restore_echo = io.hide_input_echo ? io.hide_input_echo() : nullptr;
  if (!restore_echo) return std::nullopt;
  *io.err << "Passphrase of the previous version: " << std::flush;
  auto read = ReadPassphrase(*io.in);
  restore_echo();
  return read;
}

bool CredentialsRefused(const base::Error& err) {
  return err.Is(v1migration::kErrCredentials) || v1migration::AsCredentialFailure(err) != nullptr;
}

// What the history retention does with the imported entries, in one sentence.
std::string RetentionNote(int64_t older, int64_t total, int64_t days, bool lifted, bool dry_run) {
  std::string s = "Entries older than the history retention of " + std::to_string(days) +
                  " days: " + std::to_string(older) + " of " + std::to_string(total) + "; ";
  if (lifted) {
    return s + (dry_run ? "the import would keep" : "the import keeps") +
           " them by setting history.retention_days = 0 (no time limit) in config.toml. Choose a "
           "retention in the settings to let old entries go.";
  }
  return s +
         "the service deletes them when it next starts (entries with an excluded tag stay), "
         "as config.toml says. To keep them, set history.retention_days = 0 there first.";
}

// Shows how far the run is: at a terminal one line per stage, rewritten at each further percent;
// elsewhere (a log, a pipe) a line when a stage begins, at each further tenth and at its end. A dry
// run imports nothing: its first stage is a check of the source.
class ProgressPrinter {
 public:
  ProgressPrinter(std::ostream& err, bool dry_run, bool terminal)
      : err_(err), dry_run_(dry_run), terminal_(terminal) {}
  void operator()(const v1migration::Progress& p) {
    const int64_t percent = p.total > 0 ? p.processed * 100 / p.total : 100;
    const int64_t step = terminal_ ? 1 : 10;
    const bool done = p.processed == p.total;
    if (p.stage == stage_) {
      if (p.processed == processed_) return;
      if (!done && percent / step == percent_ / step) return;
    } else {
      Finish();
    }
    stage_ = p.stage;
    percent_ = percent;
    processed_ = p.processed;
    if (terminal_) err_ << "\r";
    err_ << (p.stage == "verify" ? "Verifying"
             : dry_run_          ? "Checking"
                                 : "Importing")
         << ": " << p.processed << "/" << p.total;
    line_open_ = terminal_ && !done;
    if (!line_open_) err_ << "\n";
    err_.flush();
  }
  // Ends a line still being rewritten, before anything else is written.
  void Finish() {
    if (line_open_) err_ << "\n";
    line_open_ = false;
  }

 private:
  std::ostream& err_;
  const bool dry_run_;
  const bool terminal_;
  std::string stage_;
  int64_t percent_ = -1;
  int64_t processed_ = -1;
  bool line_open_ = false;
};

void PrintReport(std::ostream& out, const v1migration::Report& r, bool dry_run) {
  const std::pair<const char*, int64_t> rows[] = {
      {"Entries in the source", r.total},
      {"Imported", r.imported},
      {"Already imported (skipped)", r.skipped},
      {"Recoverable", r.recoverable},
      {"Failed", r.failed},
      {"Missing parts", r.missing_parts},
      {"Verified", r.verified},
      {"Verification failed", r.verification_failed},
      {"Tags", r.tags},
      {"Tag failures", r.tag_failures},
      {"Unsupported tags", r.unsupported_tags},
      {"Tag mismatches", r.tag_mismatches},
      {"Tags repaired", r.tags_repaired},
      {"Tag repairs skipped", r.tag_repairs_skipped},
      {"Colours imported", r.colors_imported},
      {"Colours preserved", r.colors_preserved},
      {"Colours missing", r.colors_missing},
      {"Colours verified", r.colors_verified},
      {"Colour failures", r.color_failures},
      {"Preferences imported", r.preferences_imported},
      {"Preference failures", r.preference_failures},
      {"Shortcuts imported", r.shortcuts_imported},
      {"Shortcuts skipped", r.shortcuts_skipped},
      {"Older than the retention", r.older_than_retention},
  };
  out << "Status: " << r.status << "\n";
  for (const auto& [label, value] : rows) out << label << ": " << value << "\n";
  for (const v1migration::TagChange& c : r.tags_cleaned) {
    if (c.cleaned.empty()) {
      out << "Tag left out (no acceptable name remains): " << base::Quote(c.name) << "\n";
    } else {
      out << "Tag renamed (control characters made spaces): " << base::Quote(c.name) << " is now "
          << base::Quote(c.cleaned) << "\n";
    }
  }
  if (r.older_than_retention > 0) {
    out << RetentionNote(r.older_than_retention, r.total, r.retention_days, r.retention_lifted,
                         dry_run)
        << "\n";
  }
}

// How to give up a pending import that can never complete.
std::string GiveUpHint(std::string_view program) {
  return "if it can never be imported, give it up with `" + std::string(program) +
         " migrate --abandon` (what it imported stays in the history)";
}

// A different source while one is pending: how to finish or give up the pending one.
std::string MismatchHint(std::string_view program, const base::Error& err,
                         const climigration::State& state) {
  const climigration::ImportFailure* f = climigration::AsImportFailure(err);
  if (f == nullptr || f->reason != "source_mismatch") return err.message();
  return err.message() + " (the pending source is " +
         (state.source.empty() ? std::string("unknown") : state.source) + "): finish it with `" +
         std::string(program) + " migrate`, or, " + GiveUpHint(program);
}

// How to give up the pending import when source_dir is its source; empty for any other source.
std::string PendingSourceHint(std::string_view program, const climigration::State& state,
                              const std::string& source_dir) {
  if (state.status != "pending" || state.source != source_dir) return "";
  return "; it is the source of the pending migration: " + GiveUpHint(program);
}

// The pending import's own source that cannot be read (damaged or removed since): how to give it
// up. Empty for any other source or failure.
std::string DamagedPendingHint(std::string_view program, const base::Error& err,
                               const climigration::State& state, const std::string& source_dir) {
  const climigration::ImportFailure* f = climigration::AsImportFailure(err);
  const bool unreadable = (f != nullptr && f->reason == "source_invalid") ||
                          err.Is(v1migration::kErrSourceFormat) ||
                          err.Is(v1migration::kErrContentMissing);
  return unreadable ? PendingSourceHint(program, state, source_dir) : "";
}

// A source that is no folder at all is named as such, not as a source of the wrong format.
base::Status CheckSourceFolder(const std::string& dir) {
  base::Result<base::FileInfo> info = base::Stat(dir);
  if (!info && info.error().Is(base::kErrNotExist)) {
    return base::Err("the source folder " + dir + " does not exist");
  }
  if (info && info->type != base::FileType::kDirectory) {
    return base::Err("the source " + dir + " is not a folder");
  }
  return {};
}

// A run that found problems: what a dry run found, or that a real run stays pending.
std::string PartialMessage(std::string_view program, const v1migration::Report& r, bool dry_run) {
  if (!dry_run) {
    return "some entries could not be imported; the migration stays pending, run `" +
           std::string(program) + " migrate` again after repairing the source";
  }
  const std::pair<const char*, int64_t> found[] = {
      {"entries that cannot be read", r.failed},      {"missing parts", r.missing_parts},
      {"unsupported tags", r.unsupported_tags},       {"colour failures", r.color_failures},
      {"preference failures", r.preference_failures},
  };
  std::string list;
  for (const auto& [what, n] : found) {
    if (n == 0) continue;
    if (!list.empty()) list += ", ";
    list += std::string(what) + ": " + std::to_string(n);
  }
  return "the dry run found problems in the source (" + list +
         "); nothing was written, and an import would be partial";
}

int AbandonPending(std::string_view program, Io& io) {
  auto dir = localpaths::ResolveDir(io.env);
  if (!dir) return Fail(program, io, dir.error());
  auto gone = climigration::Abandon(base::Context::Background(), *dir);
  if (!gone) return Fail(program, io, gone.error());
  *io.out << "Abandoned the pending migration"
          << (gone->source.empty() ? std::string() : " from " + gone->source)
          << "; what it imported stays in the history. Import another source with `" << program
          << " migrate --source DIR`.\n";
  return kExitOK;
}

// Whether the running program or its service holds the profile's data directory: asked before
// anything else so that a run that will be refused asks for no passphrase.
bool ProfileInUse(const std::string& dir) {
  const std::string lock = dir + "/" + std::string(engine::kDataDirLockName);
  // No lock file: nothing ever opened the profile (taking the lock would create it).
  if (!base::Stat(lock)) return false;
  base::Result<engine::DirLock> held = engine::LockDir(lock);
  if (!held) return held.error().Is(engine::kErrDirLocked);
  (void)held->Release();
  return false;
}

// The refusal of a profile in use.
int InUseFailure(std::string_view program, Io& io) {
  return Fail(program, io,
              "the profile is in use by the running program or its service; quit it first, then "
              "run `" +
                  std::string(program) + " migrate` again");
}

bool InUse(const base::Error& err) {
  const climigration::ImportFailure* f = climigration::AsImportFailure(err);
  return engine::ErrorOf(f != nullptr ? f->cause : err).code == "in_use";
}

// The source directory: the option, else the pending migration's, else the previous version's
// default data directory.
base::Result<std::string> SourceDir(const Args& args, const climigration::State& state,
                                    const localpaths::Environment& env) {
  std::string dir = args.source;
  if (dir.empty() && state.status == "pending") dir = state.source;
  if (dir.empty()) {
    auto v1 = localpaths::V1DataDir(env);
    if (!v1) {
      return base::Err("cannot locate the previous version's data directory (" +
                       v1.error().message() + "); name it with --source DIR");
    }
    // No folder there means no previous version on this machine, not a damaged one.
    if (auto info = base::Lstat(*v1); !info && info.error().Is(base::kErrNotExist)) {
      return base::Err("cannot locate the previous version's data directory (no " + *v1 +
                       "); name it with --source DIR");
    }
    dir = *v1;
  }
  if (!dir.starts_with('/')) {
    std::string wd;
    if (env.working_dir) {
      auto got = env.working_dir();
      if (got) wd = *got;
    } else {
      std::error_code ec;
      wd = std::filesystem::current_path(ec).string();
    }
    if (wd.empty()) return base::Err("cannot make the source directory absolute: " + dir);
    dir = wd + "/" + dir;
  }
  return localpaths::CleanPath(dir);
}

}  // namespace

int Migrate(std::string_view program, const Args& args, Io& io) {
  if (args.abandon) return AbandonPending(program, io);
  const base::Context ctx = base::Context::Background();
  // Nothing is created before the source is open: a refused run leaves the file system as it was
  // (the import creates the profile directory).
  auto target = localpaths::ResolveDir(io.env);
  if (!target) return Fail(program, io, target.error());
  if (!args.dry_run && ProfileInUse(*target)) return InUseFailure(program, io);
  // An unreadable state names no pending source; Import reads it again and decides.
  const climigration::State state = climigration::Profile(*target).value_or(climigration::State{});
  auto source_dir = SourceDir(args, state, io.env);
  if (!source_dir) return Fail(program, io, source_dir.error());
  const std::string service = state.status == "pending" && !state.source_service.empty()
                                  ? state.source_service
                                  : std::string(kDefaultV1Service);

  if (base::Status folder = CheckSourceFolder(*source_dir); !folder) {
    return Fail(program, io,
                folder.error().message() + PendingSourceHint(program, state, *source_dir));
  }
  auto digest = climigration::ValidateSource(*source_dir, *target, false);
  if (!digest) {
    return Fail(program, io,
                *source_dir + ": " + MismatchHint(program, digest.error(), state) +
                    DamagedPendingHint(program, digest.error(), state, *source_dir));
  }

  v1migration::SecretBytes pass;
  if (args.passphrase_stdin) {
    // At a terminal the passphrase is asked for and typed unseen.
    auto asked = AskPassphrase(io);
    auto read = asked ? std::move(*asked) : ReadPassphrase(*io.in);
    if (!read) return Fail(program, io, read.error());
    pass = std::move(*read);
  }
  const v1migration::CredentialReader reader =
      io.credentials ? io.credentials : v1migration::SecretServiceReader(ctx);
  auto opened = v1migration::Source::Open(ctx, *source_dir, service, pass.span(), reader);
  pass.Clear();
  bool typed = args.passphrase_stdin;
  if (!opened && !typed && CredentialsRefused(opened.error())) {
    // Without a stored key, a terminal is asked for the passphrase.
    if (auto asked = AskPassphrase(io)) {
      if (!*asked) return Fail(program, io, asked->error());
      typed = true;
      pass = std::move(**asked);
      opened = v1migration::Source::Open(ctx, *source_dir, service, pass.span(), reader);
      pass.Clear();
    }
  }
  if (!opened) {
    std::string message = opened.error().message();
    if (opened.error().Is(v1migration::kErrCredentials) && !typed) {
      message += " (give it on standard input with --passphrase-stdin)";
    }
    return Fail(program, io,
                message + DamagedPendingHint(program, opened.error(), state, *source_dir));
  }
  std::unique_ptr<v1migration::Source> source = std::move(*opened);

  *io.err << (args.dry_run ? "Checking " : "Importing ") << *source_dir << " into " << *target
          << "\n";
  // Told before the import writes anything: what the history retention will do with old entries.
  // A failure to tell is the run's own first failure too, and is reported by it.
  if (auto outlook = v1migration::OutlookRetention(ctx, *source, *target, base::RealClock().Now());
      outlook && outlook->older > 0) {
    auto total = source->Count(ctx);
    *io.err << RetentionNote(outlook->older, total.value_or(outlook->older), outlook->days,
                             outlook->lift, args.dry_run)
            << "\n";
  }
  ProgressPrinter progress(*io.err, args.dry_run, io.err_is_terminal);
  climigration::ImportOptions options;
  options.source_dir = *source_dir;
  options.source_service = service;
  options.keyslot_sha256 = *digest;
  options.target = *target;
  options.dry_run = args.dry_run;
  options.progress = [&progress](const v1migration::Progress& p) { progress(p); };
  options.open_target = io.open_target;
  options.damaged_state = [&io, &progress, program](const std::string& kept,
                                                    const base::Error& why) {
    progress.Finish();
    *io.err << program << ": the migration state was damaged (" << why.message()
            << "); it was kept as " << kept << " and the run goes on as without one\n";
  };
  v1migration::Report report;
  base::Status st = climigration::Import(ctx, source, options, report);
  progress.Finish();
  (void)source->Close();

  if (!st) {
    if (InUse(st.error())) return InUseFailure(program, io);
    if (!report.status.empty() && climigration::AsImportFailure(st.error()) == nullptr) {
      PrintReport(*io.out, report, args.dry_run);
    }
    return Fail(program, io, MismatchHint(program, st.error(), state));
  }
  PrintReport(*io.out, report, args.dry_run);
  if (report.status == "partial") {
    return Fail(program, io, PartialMessage(program, report, args.dry_run));
  }
  if (args.dry_run) *io.out << "Dry run: nothing was written.\n";
  return kExitOK;
}

}  // namespace zuvi::cli
