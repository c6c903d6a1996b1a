// The update source the installer reads from in the update role: a wrapped source (the
// service-backed one) whose opened archive is handed over only once the desktop has been prepared
// for the installation (the helper has closed the views, stopped its service and retired).
//
// Thread safety: as the wrapped functions; the source itself holds no state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/desktopupdate/desktopupdate.h"

namespace zuvi::appupdates {

class PreparedSource {
 public:
  using ManifestFunc = std::function<base::Result<std::string>(const base::Context&, bool)>;
  using OpenFunc = std::function<base::Result<std::unique_ptr<desktopupdate::ArchiveFile>>(
      const base::Context&, std::string_view)>;
  using PrepareFunc = std::function<base::Status(const base::Context&)>;

  PreparedSource(ManifestFunc manifest, OpenFunc open, PrepareFunc prepare)
      : manifest_(std::move(manifest)), open_(std::move(open)), prepare_(std::move(prepare)) {}

  // The wrapped source's manifest, unchanged.
  base::Result<std::string> Manifest(const base::Context& ctx, bool prerelease) const {
    return manifest_(ctx, prerelease);
  }
  // Opens the archive, then prepares; a failed preparation closes the archive and is returned.
  base::Result<std::unique_ptr<desktopupdate::ArchiveFile>> Open(const base::Context& ctx,
                                                                 std::string_view url) const;

 private:
  ManifestFunc manifest_;
  OpenFunc open_;
  PrepareFunc prepare_;
};

}  // namespace zuvi::appupdates
