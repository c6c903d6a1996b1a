// Choosing the dialogs of this session: the portal when the bus has it, else zenity.
#include <unistd.h>

#include <filesystem>

#include "platform/file_dialogs.h"
#include "platform/paths.h"

extern char** environ;

namespace zuvi::platform {
namespace {

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// The portal first; zenity when the portal turns out to have no file chooser.
class FallbackFileDialogs final : public FileDialogs {
 public:
  FallbackFileDialogs(std::unique_ptr<FileDialogs> first, std::unique_ptr<FileDialogs> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  base::Result<std::string> Save(const base::Context& ctx,
                                 const SaveDialogOptions& options) override {
    auto r = first_->Save(ctx, options);
    if (!r && r.error().Is(kErrNoFileDialog)) return second_->Save(ctx, options);
    return r;
  }
  base::Result<std::vector<std::string>> Open(const base::Context& ctx,
                                              const OpenDialogOptions& options) override {
    auto r = first_->Open(ctx, options);
    if (!r && r.error().Is(kErrNoFileDialog)) return second_->Open(ctx, options);
    return r;
  }
  base::Result<std::string> Folder(const base::Context& ctx,
                                   const FolderDialogOptions& options) override {
    auto r = first_->Folder(ctx, options);
    if (!r && r.error().Is(kErrNoFileDialog)) return second_->Folder(ctx, options);
    return r;
  }

 private:
  std::unique_ptr<FileDialogs> first_, second_;
};

}  // namespace

std::unique_ptr<FileDialogs> NewSystemFileDialogs() {
  auto zenity = NewZenityFileDialogs(FindOnPath("zenity"), Environment());
  if (!PortalFileChooserAvailable()) return zenity;
  return std::make_unique<FallbackFileDialogs>(NewPortalFileDialogs(), std::move(zenity));
}

}  // namespace zuvi::platform
