#include "engine/v1import/run.h"

#include <sodium.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/error.h"
#include "engine/v1import/preferences.h"
#include "engine/v1import/retention.h"
#include "engine/v1import/shortcuts.h"
#include "engine/v1import/tag_names.h"
#include "internal/v1migration/directories.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/part_reader.h"

namespace zuvi::v1migration {

namespace {

constexpr size_t kCopyBuffer = 65536;

bool HasCode(const base::Error& err, std::string_view code) {
  const engine::Error* e = engine::FindError(err);
  return e != nullptr && e->code == code;
}

std::vector<std::string> SortedUnique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The readers of one import request; closed when it goes away.
struct RequestReaders {
  std::vector<std::unique_ptr<PartReader>> parts;
  std::vector<std::unique_ptr<ContextReader>> readers;
  ~RequestReaders() {
    for (auto& p : parts) (void)p->Close();
  }
};

base::Status BuildRequest(const base::Context& ctx, const std::string& source_id, const Record& rec,
                          engine::HistoryImportRequest& req, RequestReaders& readers) {
  req.source = source_id;
  req.record_id = rec.id;
  req.created_at_ms = rec.created_at_ms;
  req.updated_at_ms = rec.updated_at_ms;
  req.tags = rec.tags;
  for (const Part& part : rec.parts) {
    ZUVI_ASSIGN_OR_RETURN(auto reader, OpenPart(part));
    readers.parts.push_back(std::move(reader));
    readers.readers.push_back(std::make_unique<ContextReader>(ctx, *readers.parts.back()));
    base::Reader* r = readers.readers.back().get();
    if (!part.name.empty()) {
      req.content.files.push_back({part.name, part.mime, part.size, r, nullptr});
    } else {
      req.content.representations.push_back({part.mime, part.size, r});
    }
  }
  return {};
}

// Reads r to its end into a SHA-256 digest through buf; a read failure is an error.
base::Result<std::array<uint8_t, 32>> Digest(base::Reader& r, SecretBytes& buf) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  while (true) {
    auto n = r.Read(buf.span());
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return base::Err(n.error());
    }
    crypto_hash_sha256_update(&st, buf.data(), *n);
  }
  std::array<uint8_t, 32> out{};
  crypto_hash_sha256_final(&st, out.data());
  return out;
}

// Reads every part of rec to its end (the dry run's check).
bool ReadAllParts(const base::Context& ctx, const Record& rec) {
  SecretBytes buf(kCopyBuffer);
  for (const Part& part : rec.parts) {
    auto reader = OpenPart(part);
    if (!reader) return false;
    ContextReader cr(ctx, **reader);
    auto d = Digest(cr, buf);
    (void)(*reader)->Close();
    if (!d) return false;
  }
  return true;
}

class Runner {
 public:
  Runner(const base::Context& ctx, Source& src, const RunOptions& options, Report& report)
      : ctx_(ctx), src_(src), options_(options), report_(report), tag_names_(src.TagNames()) {}

  ~Runner() { (void)CloseTarget(); }

  base::Status Run(const std::string& target_dir);
  // Closes the engine; a stopped run's last imports reach the disk only here.
  base::Status CloseTarget() {
    base::Status st;
    if (target_) st = target_->Close(base::Context::Background());
    target_.reset();
    return st;
  }

 private:
  void Report(std::string_view stage, int64_t n) {
    if (!options_.progress) return;
    Progress p;
    p.stage = std::string(stage);
    p.processed = n;
    p.total = report_.total;
    p.older_than_retention = report_.older_than_retention;
    p.retention_days = report_.retention_days;
    p.retention_lifted = report_.retention_lifted;
    options_.progress(p);
  }
  base::Status Open(const std::string& dir) {
    const TargetOpener& open = options_.open_target ? options_.open_target : OpenEngineTarget;
    ZUVI_ASSIGN_OR_RETURN(target_, open(ctx_, dir));
    return {};
  }
  base::Status Walk(const Source::WalkFn& step) {
    auto st = src_.Walk(ctx_, step);
    if (!st && ctx_.Done()) report_.status = "cancelled";
    return st;
  }
  base::Status ImportStep(Record& rec, const base::Status& read);
  base::Status VerifyStep(Record& rec, const base::Status& read);

  const base::Context& ctx_;
  Source& src_;
  const RunOptions& options_;
  struct Report& report_;
  std::unique_ptr<Target> target_;
  const TagNames tag_names_;
  int64_t imported_n_ = 0;
  int64_t verified_n_ = 0;
};

base::Status Runner::ImportStep(Record& rec, const base::Status& read) {
  Report("import", ++imported_n_);
  report_.missing_parts += rec.missing_parts;
  report_.unsupported_tags += rec.unsupported_tags;
  if (!read) {
    if (read.error().Is(kErrTags)) ++report_.tag_failures;
    ++report_.failed;
    return {};
  }
  rec.tags = tag_names_.Map(rec.tags);
  if (options_.dry_run) {
    if (ReadAllParts(ctx_, rec)) {
      ++report_.recoverable;
    } else {
      ++report_.failed;
    }
    return {};
  }
  ZUVI_ASSIGN_OR_RETURN(auto existing, target_->LookupHistoryImport(ctx_, src_.ID(), rec.id));
  if (existing) {
    ++report_.skipped;
    auto item = target_->GetItem(ctx_, *existing);
    if (!item) {
      if (HasCode(item.error(), engine::codes::kNotFound)) return {};
      return base::Err(item.error());
    }
    const bool has_all = std::all_of(rec.tags.begin(), rec.tags.end(), [&](const std::string& t) {
      return std::find(item->tags.begin(), item->tags.end(), t) != item->tags.end();
    });
    if (has_all) return {};
    if (item->revision != 1) {
      ++report_.tag_repairs_skipped;
      return {};
    }
    std::vector<std::string> tags = item->tags;
    tags.insert(tags.end(), rec.tags.begin(), rec.tags.end());
    engine::UpdateItemRequest up;
    up.id = *existing;
    up.expected_revision = 1;
    up.tags = SortedUnique(std::move(tags));
    ZUVI_RETURN_IF_ERROR(target_->UpdateItem(ctx_, up));
    ++report_.tags_repaired;
    return {};
  }
  engine::HistoryImportRequest req;
  RequestReaders readers;
  if (!BuildRequest(ctx_, src_.ID(), rec, req, readers)) {
    ++report_.failed;
    return {};
  }
  auto result = target_->ImportHistory(ctx_, req);
  if (result) {
    ++(result->already_imported ? report_.skipped : report_.imported);
    return {};
  }
  if (ctx_.Done()) return ctx_.Err();
  if (HasCode(result.error(), engine::codes::kUnavailable) ||
      HasCode(result.error(), engine::codes::kResourceExhausted)) {
    return base::Err(result.error());
  }
  ++report_.failed;
  return {};
}

base::Status Runner::VerifyStep(Record& rec, const base::Status& read) {
  Report("verify", ++verified_n_);
  ZUVI_ASSIGN_OR_RETURN(auto id, target_->LookupHistoryImport(ctx_, src_.ID(), rec.id));
  if (!id) return {};
  if (!read) {
    ++report_.verification_failed;
    return {};
  }
  rec.tags = tag_names_.Map(rec.tags);
  if (auto item = target_->GetItem(ctx_, *id); item && item->tags != rec.tags) {
    ++report_.tag_mismatches;
  }
  auto st = VerifyRecord(ctx_, *target_, *id, rec);
  if (st) {
    ++report_.verified;
    return {};
  }
  if (ctx_.Done()) return ctx_.Err();
  ++report_.verification_failed;
  return {};
}

base::Status Runner::Run(const std::string& target_dir) {
  ZUVI_ASSIGN_OR_RETURN(report_.total, src_.Count(ctx_));
  report_.tags = static_cast<int64_t>(src_.TagNames().size());
  report_.tags_cleaned = tag_names_.changes();
  TagLayout layout;
  if (auto read = ReadTagLayout(src_); read) {
    layout = std::move(*read);
  } else {
    ++report_.color_failures;
  }
  LegacyPreferences prefs = ReadPreferences(src_, report_);
  if (layout.sidebar) prefs.tag_sidebar = *layout.sidebar;
  std::string canonical;
  if (!options_.dry_run) {
    ZUVI_RETURN_IF_ERROR(ValidateDirectories(src_.root(), target_dir));
    ZUVI_ASSIGN_OR_RETURN(canonical, CanonicalDirectory(target_dir));
  }
  // Counted before anything is written: the entries the service's first clean-up would delete.
  const base::Clock& clock = options_.clock != nullptr ? *options_.clock : base::RealClock();
  ZUVI_ASSIGN_OR_RETURN(
      RetentionOutlook outlook,
      OutlookRetention(ctx_, src_, options_.dry_run ? target_dir : canonical, clock.Now()));
  report_.older_than_retention = outlook.older;
  report_.retention_days = outlook.days;
  report_.retention_lifted = options_.dry_run && outlook.lift;
  if (!options_.dry_run) {
    ZUVI_RETURN_IF_ERROR(Open(canonical));
    ZUVI_RETURN_IF_ERROR(target_->ImportHistoryTags(ctx_, tag_names_.kept()));
    // The favourites exclusion and the lifted time limit go in before any entry is imported, so
    // that a retention pass can never pick favourites or entries the user was not asked about.
    if (prefs.exclude_favorites || outlook.lift) {
      LegacyPreferences only;
      only.exclude_favorites = prefs.exclude_favorites;
      if (outlook.lift) only.retention_days = 0;
      ImportPreferences(ctx_, canonical, {}, report_, only);
      prefs.exclude_favorites.reset();
      if (outlook.lift) {
        auto now = ReadConfiguredRetention(canonical);
        report_.retention_lifted = now && now->days == 0;
      }
    }
  }
  ZUVI_RETURN_IF_ERROR(
      Walk([this](Record& rec, const base::Status& read) { return ImportStep(rec, read); }));
  if (!options_.dry_run) {
    if (!ImportShortcuts(src_.root(), canonical, report_)) ++report_.preference_failures;
    ImportPreferences(ctx_, canonical, tag_names_.MapKeys(layout.colors), report_, prefs);
    // The second instance reads what the first committed.
    auto closed = target_->Close(ctx_);
    target_.reset();
    ZUVI_RETURN_IF_ERROR(closed);
    ZUVI_RETURN_IF_ERROR(Open(canonical));
    ZUVI_RETURN_IF_ERROR(
        Walk([this](Record& rec, const base::Status& read) { return VerifyStep(rec, read); }));
  }
  const bool partial = report_.failed > 0 || report_.missing_parts > 0 ||
                       report_.verification_failed > 0 || report_.unsupported_tags > 0 ||
                       report_.tag_repairs_skipped > 0 || report_.color_failures > 0 ||
                       report_.colors_missing > 0 || report_.preference_failures > 0;
  report_.status = partial ? "partial" : (options_.dry_run ? "ready" : "complete");
  return {};
}

}  // namespace

base::Status VerifyRecord(const base::Context& ctx, Target& target, const std::string& history_id,
                          const Record& record) {
  ZUVI_ASSIGN_OR_RETURN(engine::HistoryItem item, target.GetItem(ctx, history_id));
  const std::vector<std::string> tags = SortedUnique(record.tags);
  if (item.created_at_ms != record.created_at_ms ||
      (item.revision == 1 && item.updated_at_ms != record.updated_at_ms) || item.tags != tags) {
    return base::Err(kErrContentMissing);
  }
  ZUVI_ASSIGN_OR_RETURN(engine::ContentHandle handle, target.RetainHistoryContent(ctx, history_id));
  struct Release {
    Target& t;
    std::string lease;
    ~Release() { (void)t.ReleaseContent(base::Context::Background(), lease); }
  } release{target, handle.lease_id};

  std::vector<const Part*> parts;
  for (const Part& p : record.parts) parts.push_back(&p);
  std::stable_sort(parts.begin(), parts.end(), [](const Part* a, const Part* b) {
    return a->name.empty() && !b->name.empty();
  });
  const auto& descriptors = handle.content.parts;
  if (parts.size() != descriptors.size()) return base::Err(kErrContentMissing);
  SecretBytes buf(kCopyBuffer);
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = *parts[i];
    const engine::PartDescriptor& d = descriptors[i];
    if (d.size != part.size || d.mime != part.mime) return base::Err(kErrContentMissing);
    ZUVI_ASSIGN_OR_RETURN(auto reader, OpenPart(part));
    ContextReader cr(ctx, *reader);
    auto want = Digest(cr, buf);
    (void)reader->Close();
    ZUVI_ASSIGN_OR_RETURN(auto stored, target.ReadContent(ctx, handle.lease_id, d.id));
    auto got = Digest(*stored, buf);
    stored.reset();
    if (!want || !got || *want != *got) return base::Err(kErrContentMissing);
  }
  return {};
}

base::Status Run(const base::Context& ctx, Source& source, const std::string& target,
                 const RunOptions& options, Report& report) {
  report = Report{};
  Runner runner(ctx, source, options, report);
  base::Status st = runner.Run(target);
  if (st) return st;
  // The counts of a stopped run hold only once its engine closed; a close that failed is part of
  // what the run reports.
  if (auto closed = runner.CloseTarget(); !closed) {
    return base::Err(base::Join({std::move(st).error(), std::move(closed).error()}));
  }
  return st;
}

}  // namespace zuvi::v1migration
