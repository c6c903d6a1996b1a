#include "app/desktop/internal/desktopui/windows/main/exportaction/audit_exporter.h"

#include <algorithm>
#include <cctype>

#include "app/desktop/internal/desktopui/workspaces/audit/service.h"
#include "app/desktop/internal/hostfiles/hostfiles.h"

namespace zuvi::desktopui::exportaction {

platform::FileFilter AuditFormatFilter(const std::string& format) {
  std::string name = format;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return {name, {format}};
}

audit::Exporter NewAuditFileExporter(AuditExporterParts parts) {
  auto shared = std::make_shared<const AuditExporterParts>(std::move(parts));
  return [shared](const base::Context& ctx,
                  const audit::ExportRequest& req) -> base::Result<std::string> {
    const AuditExporterParts& p = *shared;
    const std::string& format = req.format;
    if (!p.dialogs) return base::Err("no save dialog");
    platform::SaveDialogOptions options;
    options.title = req.dialog_title;
    options.default_name = hostfiles::DefaultAuditName(format, p.now_ms ? p.now_ms() : 0);
    options.filters = {AuditFormatFilter(format)};
    ZUVI_ASSIGN_OR_RETURN(std::string path, p.dialogs->Save(ctx, options));
    if (path.empty()) return std::string();
    api::AuditQuery api_query = audit::ToApiQuery(req.query);
    api::Client client = p.client;
    return hostfiles::ExportAuditToPath(
        ctx, path, [&client, &format, &api_query](const base::Context& c, base::Writer& out) {
          return client.ExportAudit(c, format, &out, api_query);
        });
  };
}

}  // namespace zuvi::desktopui::exportaction
