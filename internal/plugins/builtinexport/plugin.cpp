// The export plugin's declaration and its one action.

#include <ctime>
#include <string>
#include <vector>

#include "base/text.h"
#include "internal/plugins/builtinexport/builtinexport.h"

namespace zuvi::builtinexport {
namespace {

// The image types in order of preference: the encodings a picture is copied in before PNG, which
// is also what a platform bitmap is converted to.
int ImageRank(std::string_view mime) {
  static constexpr std::string_view kOriginals[] = {"image/tiff", "image/jpeg", "image/gif",
                                                    "image/heic", "image/heif", "image/webp"};
  for (std::string_view t : kOriginals) {
    if (mime == t) return 3;
  }
  if (mime == "image/png") return 2;
  if (mime.starts_with("image/")) return 1;
  return 0;
}

std::tm LocalTime(int64_t unix_ms) {
  const std::time_t secs = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  if (::localtime_r(&secs, &local) == nullptr) local = std::tm{};
  return local;
}

}  // namespace

base::Status Plugin::Init(const base::Context&, plugin::Host&, const plugin::Config& config) {
  if (!config.empty()) {
    return base::Err(base::WrapAs(plugin::kErrInvalidConfig,
                                  base::Error("this plugin takes no settings"), kPluginID));
  }
  return {};
}

base::Status Plugin::Start(const base::Context&) { return {}; }
base::Status Plugin::Close(const base::Context&) { return {}; }

plugin::Spec Plugin::Spec() const {
  plugin::ActionSpec action;
  action.id = std::string(kActionID);
  action.title = "导出图片";
  action.icon = "download";
  action.accepts = {"image"};
  action.effect = "export_file";
  // The detail's menu of further actions and the row's context menu.
  action.placements = {"history.actionbar_more", "history.context_menu"};
  // A run the user cancels is then reported rather than dropped without a word.
  action.post_actions = {"notify"};

  plugin::Spec spec;
  spec.id = std::string(kPluginID);
  spec.version = "1.0.0";
  spec.api_version = 1;
  spec.capabilities = {"action"};
  spec.actions = {std::move(action)};
  return spec;
}

std::optional<size_t> ImagePart(const std::vector<plugin::ActionPart>& parts) {
  std::optional<size_t> best;
  int best_rank = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].file) continue;
    const int rank = ImageRank(base::AsciiLower(base::TrimSpace(parts[i].mime)));
    if (rank == 0) continue;
    if (!best || rank > best_rank || (rank == best_rank && parts[i].size > parts[*best].size)) {
      best = i;
      best_rank = rank;
    }
  }
  return best;
}

base::Status Plugin::Run(const base::Context& ctx, plugin::ActionContext& ac) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  plugin::ActionSource* source = ac.Source();
  if (source == nullptr) return base::Err("the action's host offers no parts to export");
  const std::vector<plugin::ActionPart> parts = source->Parts();
  const std::optional<size_t> index = ImagePart(parts);
  if (!index) {
    return base::Err(plugin::kErrInvalidArgument, "the item holds no image to export");
  }
  const plugin::ActionPart& part = parts[*index];
  plugin::ExportFileSpec spec;
  spec.part_index = static_cast<int64_t>(*index);
  spec.suggested_name = ExportName(part, LocalTime(ctx.clock().Now()));
  spec.mime = std::string(base::TrimSpace(part.mime));
  return ac.ExportFile(spec);
}

}  // namespace zuvi::builtinexport
