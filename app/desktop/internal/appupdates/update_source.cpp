#include "app/desktop/internal/appupdates/update_source.h"

namespace zuvi::appupdates {

base::Result<std::unique_ptr<desktopupdate::ArchiveFile>> PreparedSource::Open(
    const base::Context& ctx, std::string_view url) const {
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<desktopupdate::ArchiveFile> archive, open_(ctx, url));
  if (base::Status st = prepare_(ctx); !st) {
    (void)archive->Close();
    return base::Err(st.error());
  }
  return archive;
}

}  // namespace zuvi::appupdates
