// The schema of zuvi.db as fixed statement scripts: the bootstrap tables, the twelve numbered
// migration steps and the search objects.
//
// Thread safety: constants only.
#pragma once

#include "internal/store/conn.h"

namespace zuvi::store::schema {

// Tables created on every open, each only if missing.
extern const db::Sql kBootstrap;

// The scripted migration steps (the others are code in migrations.cpp).
extern const db::Sql kStep0;
extern const db::Sql kStep1;
extern const db::Sql kStep2Tables;
extern const db::Sql kStep3;
extern const db::Sql kStep6;
extern const db::Sql kStep7Tables;
extern const db::Sql kStep9;
extern const db::Sql kStep10;
extern const db::Sql kStep11Rebuild;

// The search tables, index, triggers and totals rows, each only if missing.
extern const db::Sql kSearch;
// Indexes that serve the store's reads beyond those of the data model, each only if missing (run
// on every open, after the migrations).
extern const db::Sql kReadIndexes;
// The trigger that marks the update and expiry times stamped while the history's clock is not
// verified (only if missing; run on every open, after the migrations).
extern const db::Sql kHistoryClockStampTrigger;
// The trigger of kSearch that removes a deleted document from the trigram index (only if missing).
extern const db::Sql kSearchDeleteTrigger;

}  // namespace zuvi::store::schema
