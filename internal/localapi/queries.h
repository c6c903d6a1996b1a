// The audit filters as query parameters, shared by the trace list and the audit export.
// Private to the package.
#pragma once

#include "internal/localapi/records_services.h"
#include "internal/localapi/wire.h"

namespace zuvi::api {

// Adds every filter of query except its cursor and limit.
void AddAuditFilters(Query& q, const AuditQuery& query);

}  // namespace zuvi::api
