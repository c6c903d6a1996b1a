// The audit calls of the local service that the audit workspace makes, as one narrow interface:
// the local API client behind it in the program, a scripted stand-in in tests.
//
// Thread safety: every method may be called from any thread at once; each call is bound to its
// context.
#pragma once

#include <memory>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/audit/records.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::audit {

class AuditService {
 public:
  virtual ~AuditService() = default;
  virtual base::Result<ListResult> ListTraces(const base::Context& ctx,
                                              const ListQuery& query) const = 0;
  virtual base::Result<TraceDetail> GetTrace(const base::Context& ctx,
                                             std::string_view trace_id) const = 0;
  // Success when the history item exists.
  virtual base::Status CheckHistory(const base::Context& ctx,
                                    std::string_view history_id) const = 0;
  virtual base::Status SetRetention(const base::Context& ctx, int64_t days) const = 0;
  // The clear receipt.
  virtual base::Result<TraceDetail> Clear(const base::Context& ctx) const = 0;
};

// The filters of the engine's list query as the local API client sends them.
api::AuditQuery ToApiQuery(const ListQuery& query);

// The service's answer says the item does not exist (as opposed to a failed check).
bool IsNotFound(const base::Error& err);

std::shared_ptr<AuditService> NewApiAuditService(api::Client client);

}  // namespace zuvi::desktopui::audit
