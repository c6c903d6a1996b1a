// The run of one admitted submission: the action of an action submission, history content for a
// send, the snapshot of a live folder, processing by the pipeline, storing the item, handing it to
// sync dispatch, then finishing the entry (waiters wake) and reporting the audit trail, spans,
// product events, the diagnostic record and the log.
//
// Thread safety: each run is a task of its own; the engine lock is taken only briefly (settings,
// stage, finish) and never across the action, processing, storage, dispatch or a neighbour's call.
// Storage and dispatch run under the commit gate held shared.
#pragma once

#include <memory>

#include "base/context.h"
#include "engine/submit/submission_types.h"

namespace zuvi::engine {

struct Core;
struct ContentObj;
struct SubmissionEntry;
class LifecycleController;

// Starts the run on a task of its own. The caller has counted it in the engine's operations in
// flight (the run uncounts it last). content carries the reference admission took (nullptr for a
// history send or an action); the run drops every reference it holds exactly once. ctx is the
// submission's context.
void StartSubmissionRun(Core& core, LifecycleController& life, base::Context ctx,
                        std::shared_ptr<SubmissionEntry> entry, std::shared_ptr<ContentObj> content,
                        SubmitRequest req);

}  // namespace zuvi::engine
