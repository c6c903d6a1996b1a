// `zuvi migrate`: imports the previous version's data directory into the profile, with progress
// on the error stream and the report at the end.
#include <filesystem>
#include <istream>
#include <ostream>
#include <utility>

#include "app/cli/cli.h"
#include "app/cli/profile.h"
#include "base/fs.h"
#include "engine/core/error.h"
#include "internal/climigration/import.h"
#include "internal/climigration/state.h"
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

// Writes a progress line when the stage changes, at its end, and at each further percent.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(std::ostream& err) : err_(err) {}
  void operator()(const v1migration::Progress& p) {
    const int64_t percent = p.total > 0 ? p.processed * 100 / p.total : 100;
    if (p.stage == stage_ && percent == percent_ && p.processed != p.total) return;
    if (p.stage == stage_ && p.processed == processed_) return;
    stage_ = p.stage;
    percent_ = percent;
    processed_ = p.processed;
    err_ << (p.stage == "verify" ? "Verifying" : "Importing") << ": " << p.processed << "/"
         << p.total << "\n";
    err_.flush();
  }

 private:
  std::ostream& err_;
  std::string stage_;
  int64_t percent_ = -1;
  int64_t processed_ = -1;
};

void PrintReport(std::ostream& out, const v1migration::Report& r) {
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
  };
  out << "Status: " << r.status << "\n";
  for (const auto& [label, value] : rows) out << label << ": " << value << "\n";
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
  const base::Context ctx = base::Context::Background();
  // A dry run creates nothing, not even the profile directory.
  auto target = args.dry_run ? localpaths::ResolveDir(io.env) : localpaths::Dir(io.env);
  if (!target) return Fail(program, io, target.error());
  // An unreadable state names no pending source; Import reads it again and decides.
  const climigration::State state = climigration::Profile(*target).value_or(climigration::State{});
  auto source_dir = SourceDir(args, state, io.env);
  if (!source_dir) return Fail(program, io, source_dir.error());
  const std::string service = state.status == "pending" && !state.source_service.empty()
                                  ? state.source_service
                                  : std::string(kDefaultV1Service);

  auto digest = climigration::ValidateSource(*source_dir, *target, false);
  if (!digest) return Fail(program, io, *source_dir + ": " + digest.error().message());

  v1migration::SecretBytes pass;
  if (args.passphrase_stdin) {
    // At a terminal the passphrase is asked for and typed unseen.
    std::function<void()> restore_echo = io.hide_input_echo ? io.hide_input_echo() : nullptr;
    if (restore_echo) *io.err << "Passphrase of the previous version: " << std::flush;
    auto read = ReadPassphrase(*io.in);
    if (restore_echo) restore_echo();
    if (!read) return Fail(program, io, read.error());
    pass = std::move(*read);
  }
  const v1migration::CredentialReader reader =
      io.credentials ? io.credentials : v1migration::SecretServiceReader(ctx);
  auto opened = v1migration::Source::Open(ctx, *source_dir, service, pass.span(), reader);
  pass.Clear();
  if (!opened) {
    std::string message = opened.error().message();
    if (opened.error().Is(v1migration::kErrCredentials) && !args.passphrase_stdin) {
      message += " (give it on standard input with --passphrase-stdin)";
    }
    return Fail(program, io, message);
  }
  std::unique_ptr<v1migration::Source> source = std::move(*opened);

  *io.err << (args.dry_run ? "Checking " : "Importing ") << *source_dir << " into " << *target
          << "\n";
  ProgressPrinter progress(*io.err);
  climigration::ImportOptions options;
  options.source_dir = *source_dir;
  options.source_service = service;
  options.keyslot_sha256 = *digest;
  options.target = *target;
  options.dry_run = args.dry_run;
  options.progress = [&progress](const v1migration::Progress& p) { progress(p); };
  options.open_target = io.open_target;
  options.damaged_state = [&io, program](const std::string& kept, const base::Error& why) {
    *io.err << program << ": the migration state was damaged (" << why.message()
            << "); it was kept as " << kept << " and the run goes on as without one\n";
  };
  v1migration::Report report;
  base::Status st = climigration::Import(ctx, source, options, report);
  (void)source->Close();

  if (!st) {
    if (InUse(st.error())) {
      return Fail(program, io,
                  "the profile is in use by the running program or its service; quit it "
                  "first, then run `" +
                      std::string(program) + " migrate` again");
    }
    if (!report.status.empty() && climigration::AsImportFailure(st.error()) == nullptr) {
      PrintReport(*io.out, report);
    }
    return Fail(program, io, st.error());
  }
  PrintReport(*io.out, report);
  if (report.status == "partial") {
    return Fail(program, io,
                "some entries could not be imported; the migration stays pending, run `" +
                    std::string(program) + " migrate` again after repairing the source");
  }
  if (args.dry_run) *io.out << "Dry run: nothing was written.\n";
  return kExitOK;
}

}  // namespace zuvi::cli
