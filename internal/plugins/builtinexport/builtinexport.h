// The built-in export plugin ("builtin.export"): one action that hands an image item's picture to
// the desktop to be saved as a file, byte for byte. The host shows this plugin the item's
// original-image representations (TIFF, JPEG, GIF, HEIC, HEIF, WebP), which it hides from every
// other plugin, so the export is the picture as it was copied, not a converted one.
//
// The run records an "export_file" effect: the part to save, a file name to propose and the part's
// MIME type. Nothing is written here; the desktop asks where to save and streams the part.
//
// It takes no settings.
//
// Thread safety: the plugin holds no state after Init; Run may be called from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/plugin.h"

namespace zuvi::builtinexport {

inline constexpr std::string_view kPluginID = "builtin.export";
inline constexpr std::string_view kActionID = "export";

class Plugin final : public plugin::Actor {
 public:
  // A configuration with any setting fails with plugin::kErrInvalidConfig.
  base::Status Init(const base::Context& ctx, plugin::Host& host,
                    const plugin::Config& config) override;
  base::Status Start(const base::Context& ctx) override;
  plugin::Spec Spec() const override;
  base::Status Close(const base::Context& ctx) override;
  // Records the export of the item's picture (ImagePart) under ExportName, the date and time
  // taken from ctx's clock in local time. An item without an image representation fails with
  // plugin::kErrInvalidArgument and records nothing.
  base::Status Run(const base::Context& ctx, plugin::ActionContext& ac) override;
};

// The index of the part that holds the item's picture as copied: among the representations
// (never files) of an image type, an original-image type before PNG before any other "image/"
// type, then the largest, then the first. nullopt when there is none.
std::optional<size_t> ImagePart(const std::vector<plugin::ActionPart>& parts);

// The name proposed for the exported part: the part's own name made a valid plain file name
// (see CleanFileName), else "图片-YYYYMMDD-HHMMSS" at local, with the extension of mime when
// it has one ("png", "jpg", "tiff", ...).
std::string ExportName(const plugin::ActionPart& part, const std::tm& local);

// name as a plain file name that plugin::ValidateExportFileSpec accepts: path separators, control
// characters and invalid UTF-8 bytes become "_", white space at either end is dropped, a drive
// prefix loses its colon, and a name over 255 bytes is shortened before its extension on a
// character boundary. Empty when nothing usable is left ("", ".", "..").
std::string CleanFileName(std::string_view name);

// The usual extension of an image MIME type, without dot (case and parameters ignored); empty for
// a type this table does not know.
std::string_view ImageExtension(std::string_view mime);

}  // namespace zuvi::builtinexport
