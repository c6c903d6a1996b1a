// The end of a send operation: once its phase is "completed", the item's final per-target sync
// state is recorded, the operation is handed to the audit trail and a manual send's product event
// is emitted, each at most once per operation however often the end is reported.
//
// Thread safety: call with no engine, sync or history lock held. The engine lock is taken only to
// read and mark the operation's entry; recording, audit, the product event and the send's cancel
// function run after it is released.
#pragma once

#include <string_view>

namespace zuvi::engine {

struct Core;

// Called by sync dispatch when a send's dispatch ends and when a receipt finishes an operation. An
// unknown operation, or one not yet completed, is left alone.
void OpFinished(Core& core, std::string_view operation_id);

}  // namespace zuvi::engine
