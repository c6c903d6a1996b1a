// The audit workspace's exporter: the save dialog, titled as the request says, proposes
// "zuvi-audit-<UTC time>.<format>" with the one filter of the format, and the service's export
// is streamed into the chosen file beside which nothing is left on failure.
//
// Thread safety: the exporter runs on the audit export's own thread and blocks it while the
// dialog is open; the dialog closes when the export's context ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/audit/state.h"
#include "internal/localapi/localapi.h"
#include "platform/file_dialogs.h"

namespace zuvi::desktopui::exportaction {

struct AuditExporterParts {
  api::Client client;
  std::shared_ptr<platform::FileDialogs> dialogs;
  std::function<int64_t()> now_ms;  // wall clock (Unix ms) for the proposed name
};

// The dialog's file filter for an audit format: "JSONL" with "jsonl", "CSV" with "csv".
platform::FileFilter AuditFormatFilter(const std::string& format);

audit::Exporter NewAuditFileExporter(AuditExporterParts parts);

}  // namespace zuvi::desktopui::exportaction
