// The audit read models as the audit views receive them from the service: the engine's records
// (kept in the service's key order, with optional fields that tell absent from false or 0),
// decoded leniently from the service's JSON and written back whole for the JSON view.
//
// Thread safety: plain values and pure functions; any thread.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "internal/audit/records.h"

namespace zuvi::desktopui::audit {

using TraceSummary = ::zuvi::audit::TraceSummary;
using StageSummary = ::zuvi::audit::StageSummary;
using TraceDetail = ::zuvi::audit::TraceDetail;
using Step = ::zuvi::audit::StepRecord;
using StepMeta = ::zuvi::audit::StepMeta;
using Attempt = ::zuvi::audit::AttemptRecord;
using Target = ::zuvi::audit::TargetRecord;
using Availability = ::zuvi::audit::Availability;
using ListResult = ::zuvi::audit::ListResult;
using ListQuery = ::zuvi::audit::ListQuery;
using ReceiveTransfer = ::zuvi::audit::ReceiveTransfer;
using ReceivePath = ::zuvi::audit::ReceivePath;

// Unknown keys are ignored and null reads as absent. A trace without "size_bytes" reads as size 0
// and a step without "duration_ms" as not measured (0), as the service's own zero values.
base::Result<ListResult> DecodeListResult(const base::json::Value& v);
base::Result<TraceDetail> DecodeTraceDetail(const base::json::Value& v);

// The detail as indented JSON in the service's key order (every key the service sends).
std::string TraceDetailJSON(const TraceDetail& detail);

}  // namespace zuvi::desktopui::audit
