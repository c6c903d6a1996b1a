// The outcome and progress of one previous-version import run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace zuvi::v1migration {

// A previous-version tag whose name the profile could not hold as it was.
struct TagChange {
  std::string name;     // as the source has it
  std::string cleaned;  // what the items carry instead; empty: the tag was left out
  bool operator==(const TagChange&) const = default;
};

struct Report {
  std::string status = "failed";
  int64_t total = 0;
  int64_t imported = 0;
  int64_t recoverable = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t missing_parts = 0;
  int64_t verified = 0;
  int64_t verification_failed = 0;
  int64_t tags = 0;
  int64_t tag_failures = 0;
  int64_t unsupported_tags = 0;
  int64_t tag_mismatches = 0;
  int64_t tags_repaired = 0;
  int64_t tag_repairs_skipped = 0;
  int64_t colors_imported = 0;
  int64_t colors_preserved = 0;
  int64_t colors_missing = 0;
  int64_t colors_verified = 0;
  int64_t color_failures = 0;
  int64_t preferences_imported = 0;
  int64_t preference_failures = 0;
  int64_t shortcuts_imported = 0;
  int64_t shortcuts_skipped = 0;
  // Live entries created at or before the cut-off of the profile's history retention as it stood
  // when the run began (retention_days; 0: no time limit), and whether the import turned the time
  // limit off so that they are kept (a dry run: whether it would).
  int64_t older_than_retention = 0;
  int64_t retention_days = 0;
  bool retention_lifted = false;
  // The tags cleaned (their control characters made spaces) or left out, by name.
  std::vector<TagChange> tags_cleaned;
  bool operator==(const Report&) const = default;
};

struct Progress {
  std::string stage;  // "import" or "verify"
  int64_t processed = 0;
  int64_t total = 0;
  // As the report's fields of the same names; known before the first entry is written, so that
  // the user learns what the retention does with old entries while the import runs.
  int64_t older_than_retention = 0;
  int64_t retention_days = 0;
  bool retention_lifted = false;
  bool operator==(const Progress&) const = default;
};

}  // namespace zuvi::v1migration

template <>
struct zuvi::base::json::Fields<zuvi::v1migration::TagChange> {
  using T = zuvi::v1migration::TagChange;
  static constexpr auto kList =
      FieldList{Field("name", &T::name), Field("cleaned", &T::cleaned, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::v1migration::Report> {
  using R = zuvi::v1migration::Report;
  static constexpr auto kList = FieldList{Field("status", &R::status),
                                          Field("total", &R::total),
                                          Field("imported", &R::imported),
                                          Field("recoverable", &R::recoverable),
                                          Field("skipped", &R::skipped),
                                          Field("failed", &R::failed),
                                          Field("missing_parts", &R::missing_parts),
                                          Field("verified", &R::verified),
                                          Field("verification_failed", &R::verification_failed),
                                          Field("tags", &R::tags),
                                          Field("tag_failures", &R::tag_failures),
                                          Field("unsupported_tags", &R::unsupported_tags),
                                          Field("tag_mismatches", &R::tag_mismatches),
                                          Field("tags_repaired", &R::tags_repaired),
                                          Field("tag_repairs_skipped", &R::tag_repairs_skipped),
                                          Field("colors_imported", &R::colors_imported),
                                          Field("colors_preserved", &R::colors_preserved),
                                          Field("colors_missing", &R::colors_missing),
                                          Field("colors_verified", &R::colors_verified),
                                          Field("color_failures", &R::color_failures),
                                          Field("preferences_imported", &R::preferences_imported),
                                          Field("preference_failures", &R::preference_failures),
                                          Field("shortcuts_imported", &R::shortcuts_imported),
                                          Field("shortcuts_skipped", &R::shortcuts_skipped),
                                          Field("older_than_retention", &R::older_than_retention),
                                          Field("retention_days", &R::retention_days),
                                          Field("retention_lifted", &R::retention_lifted),
                                          Field("tags_cleaned", &R::tags_cleaned, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::v1migration::Progress> {
  using P = zuvi::v1migration::Progress;
  static constexpr auto kList = FieldList{
      Field("stage", &P::stage), Field("processed", &P::processed), Field("total", &P::total)};
};
