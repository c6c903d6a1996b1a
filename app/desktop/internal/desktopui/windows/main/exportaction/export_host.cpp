#include "app/desktop/internal/desktopui/windows/main/exportaction/export_host.h"

#include <mutex>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/windows/main/exportaction/filters.h"
#include "app/desktop/internal/desktopui/windows/main/exportaction/write_part.h"
#include "internal/quickopen/quickopen.h"

namespace zuvi::desktopui::exportaction {
namespace {

// The system's dialogs (portal or zenity), looked up on the first export, on its worker: the
// lookup asks the session bus, which the UI thread must not wait for.
class SystemDialogsOnDemand final : public platform::FileDialogs {
 public:
  base::Result<std::string> Save(const base::Context& ctx,
                                 const platform::SaveDialogOptions& o) override {
    return Get().Save(ctx, o);
  }
  base::Result<std::vector<std::string>> Open(const base::Context& ctx,
                                              const platform::OpenDialogOptions& o) override {
    return Get().Open(ctx, o);
  }
  base::Result<std::string> Folder(const base::Context& ctx,
                                   const platform::FolderDialogOptions& o) override {
    return Get().Folder(ctx, o);
  }

 private:
  platform::FileDialogs& Get() {
    std::call_once(once_, [this] { dialogs_ = platform::NewSystemFileDialogs(); });
    return *dialogs_;
  }
  std::once_flag once_;
  std::unique_ptr<platform::FileDialogs> dialogs_;
};

}  // namespace

std::shared_ptr<platform::FileDialogs> SystemDialogsOnFirstUse() {
  return std::make_shared<SystemDialogsOnDemand>();
}

base::Result<std::string> PickExportDestination(const base::Context& ctx, const ExportHost& host,
                                                std::string_view title,
                                                std::string_view suggested_name,
                                                std::string_view mime) {
  if (host.save_export_file) return host.save_export_file(title, suggested_name, mime);
  if (!host.dialogs) return base::Err("no save dialog");
  platform::SaveDialogOptions options;
  options.title = std::string(title);
  options.default_name = std::string(suggested_name);
  options.filters = ExportDialogFilters(mime, suggested_name);
  return host.dialogs->Save(ctx, options);
}

base::Status RevealExportedFile(const ExportHost& host, std::string_view path) {
  if (host.reveal_file) return host.reveal_file(path);
  return quickopen::ExecuteOpenEffect("reveal", path, host.session);
}

void InstallExportHooks(ViewState& v, ExportHost host) {
  if (!host.save_export_file && !host.dialogs) {
    host.dialogs = SystemDialogsOnFirstUse();
  }
  auto shared = std::make_shared<const ExportHost>(std::move(host));
  v.commands.Handle<cmd::PickExportDestination>(
      [shared](const base::Context& ctx, std::string_view title, std::string_view name,
               std::string_view mime) {
        return PickExportDestination(ctx, *shared, title, name, mime);
      });
  v.commands.Handle<cmd::WriteExportedHistoryPart>([](const base::Context& ctx,
                                                      const LiveClient& client, std::string_view id,
                                                      int64_t part, std::string_view destination) {
    HistoryContentReader reader = [&client](const base::Context& c, std::string_view hid, int p) {
      return client.HistoryContent(c, hid, p);
    };
    return WriteExportedHistoryPart(ctx, reader, id, part, destination);
  });
  v.commands.Handle<cmd::RevealExportedFile>([shared](std::string_view path) {
    // Nothing to show when the file has gone since; the toast's button just does nothing then.
    (void)RevealExportedFile(*shared, path);
  });
}

}  // namespace zuvi::desktopui::exportaction
