#include "engine/v1import/retention.h"

#include "base/fs.h"
#include "engine/v1import/toml_document.h"
#include "internal/localconfig/parse.h"

namespace zuvi::v1migration {

namespace {

constexpr int64_t kMaxConfigBytes = int64_t{64} << 20;

}  // namespace

base::Result<ConfiguredRetention> ReadConfiguredRetention(const std::string& target) {
  config::Config defaults;
  ConfiguredRetention out;
  out.days = defaults.history.auto_cleanup ? defaults.history.retention_days : 0;
  auto text = base::ReadFile(target + "/config.toml", kMaxConfigBytes);
  if (!text) {
    if (text.error().Is(base::kErrNotExist)) return out;
    return base::Err(base::Wrap(text.error(), "cannot read the profile's config.toml"));
  }
  auto parsed = config::ParseWithMeta(*text);
  if (!parsed) return base::Err(base::Wrap(parsed.error(), "the profile's config.toml"));
  const config::Config& cfg = parsed->config;
  out.days = cfg.history.auto_cleanup ? std::max<int64_t>(cfg.history.retention_days, 0) : 0;
  auto doc = ParseTomlDocument(*text);
  const toml::table* history = doc ? (*doc)["history"].as_table() : nullptr;
  out.explicit_ = history != nullptr && history->contains("retention_days");
  return out;
}

base::Result<RetentionOutlook> OutlookRetention(const base::Context& ctx, Source& source,
                                                const std::string& target, int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(ConfiguredRetention in_force, ReadConfiguredRetention(target));
  RetentionOutlook out;
  out.days = in_force.days;
  if (out.days <= 0) return out;
  ZUVI_ASSIGN_OR_RETURN(out.older, source.CountCreatedBy(ctx, now_ms - out.days * kDayMs));
  out.lift = out.older > 0 && !in_force.explicit_;
  return out;
}

}  // namespace zuvi::v1migration
