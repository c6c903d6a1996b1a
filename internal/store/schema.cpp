#include "internal/store/schema.h"

// Column order matters to stored files: a new database gets exactly these columns in this order,
// and columns that later steps add stand at the end of their table.

namespace zuvi::store::schema {

const db::Sql kBootstrap = R"sql(
CREATE TABLE IF NOT EXISTS file_cache (id TEXT PRIMARY KEY, name TEXT NOT NULL, size INTEGER NOT NULL, completed_ms INTEGER NOT NULL, available INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS history_imports (source TEXT NOT NULL, record_id TEXT NOT NULL, history_id TEXT NOT NULL, PRIMARY KEY (source, record_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS history_labels (name TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS clip_item_order (item_seq INTEGER PRIMARY KEY REFERENCES clip_items (seq) ON DELETE CASCADE, order_ms INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS clip_item_order_time ON clip_item_order (order_ms, item_seq);
CREATE TABLE IF NOT EXISTS history_clock (id INTEGER PRIMARY KEY CHECK (id = 1), boot_id TEXT NOT NULL, wall_ms INTEGER NOT NULL, boot_ms INTEGER NOT NULL, verified INTEGER NOT NULL DEFAULT 0, hold_from_ms INTEGER NOT NULL DEFAULT 0, unverified_set_ms INTEGER NOT NULL DEFAULT 0, held_ms INTEGER NOT NULL DEFAULT 0, seen_boot_ms INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS history_clock_stamps (item_seq INTEGER PRIMARY KEY REFERENCES clip_items (seq) ON DELETE CASCADE, times INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS history_import_limits (id INTEGER PRIMARY KEY CHECK (id = 1), max_items INTEGER NOT NULL, max_bytes INTEGER NOT NULL, max_stored_bytes INTEGER NOT NULL);
)sql";

const db::Sql kStep0 = R"sql(
CREATE TABLE history_state (id INTEGER PRIMARY KEY CHECK (id = 1), revision INTEGER NOT NULL);
INSERT INTO history_state (id, revision) VALUES (1, 0);
CREATE TABLE clip_items (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, revision INTEGER NOT NULL, kind TEXT NOT NULL, origin_kind TEXT NOT NULL, device_id TEXT NOT NULL DEFAULT '', plugin_id TEXT NOT NULL DEFAULT '', source_application BLOB, created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, expires_ms INTEGER NOT NULL DEFAULT 0, sync_allowed INTEGER NOT NULL DEFAULT 1, sync_state TEXT NOT NULL DEFAULT 'not_requested', total_bytes INTEGER NOT NULL);
CREATE INDEX clip_items_expires ON clip_items (expires_ms) WHERE expires_ms > 0;
CREATE INDEX clip_items_created ON clip_items (created_ms);
CREATE TABLE clip_item_parts (item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, ord INTEGER NOT NULL, kind TEXT NOT NULL, mime TEXT NOT NULL DEFAULT '', name TEXT NOT NULL DEFAULT '', size INTEGER NOT NULL, inline BLOB, blob TEXT NOT NULL DEFAULT '', ref TEXT NOT NULL DEFAULT '', version TEXT NOT NULL DEFAULT '', PRIMARY KEY (item_seq, ord));
CREATE INDEX clip_item_parts_blob ON clip_item_parts (blob) WHERE blob <> '';
CREATE INDEX clip_item_parts_ref ON clip_item_parts (ref) WHERE ref <> '';
CREATE TABLE clip_tags (item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, tag TEXT NOT NULL, PRIMARY KEY (item_seq, tag)) WITHOUT ROWID;
CREATE INDEX clip_tags_tag ON clip_tags (tag);
CREATE TABLE clip_item_sync (item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, backend_id TEXT NOT NULL, state TEXT NOT NULL, disposition TEXT NOT NULL DEFAULT '', error_code TEXT NOT NULL DEFAULT '', PRIMARY KEY (item_seq, backend_id)) WITHOUT ROWID;
CREATE TABLE sync_dedup (source TEXT NOT NULL, transfer_id TEXT NOT NULL, view_hash TEXT NOT NULL, created_ms INTEGER NOT NULL, PRIMARY KEY (source, transfer_id, view_hash)) WITHOUT ROWID;
CREATE INDEX sync_dedup_created ON sync_dedup (created_ms);
CREATE TABLE IF NOT EXISTS history_enrichments (item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, plugin_id TEXT NOT NULL, plugin_version TEXT NOT NULL, status TEXT NOT NULL, updated_ms INTEGER NOT NULL, PRIMARY KEY (item_seq, plugin_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS history_annotations (id INTEGER PRIMARY KEY AUTOINCREMENT, item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, plugin_id TEXT NOT NULL, ann_type TEXT NOT NULL, plugin_version TEXT NOT NULL, payload_json BLOB NOT NULL, byte_size INTEGER NOT NULL, updated_ms INTEGER NOT NULL, UNIQUE (item_seq, plugin_id, ann_type));
CREATE INDEX IF NOT EXISTS history_annotations_item ON history_annotations (item_seq);
CREATE TABLE IF NOT EXISTS history_annotation_assets (annotation_id INTEGER NOT NULL REFERENCES history_annotations (id) ON DELETE CASCADE, asset_key TEXT NOT NULL, mime TEXT NOT NULL, blob TEXT NOT NULL, byte_size INTEGER NOT NULL, PRIMARY KEY (annotation_id, asset_key)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS history_annotation_assets_blob ON history_annotation_assets (blob) WHERE blob <> '';
CREATE TABLE devices (id TEXT PRIMARY KEY, public_key BLOB NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '', reported_name TEXT NOT NULL DEFAULT '', device_kind TEXT NOT NULL DEFAULT '', device_os TEXT NOT NULL DEFAULT '', trust TEXT NOT NULL, revision INTEGER NOT NULL, created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE device_bindings (id TEXT PRIMARY KEY, device_id TEXT NOT NULL REFERENCES devices (id) ON DELETE CASCADE, instance_id TEXT NOT NULL, remote_context BLOB NOT NULL DEFAULT x'', state TEXT NOT NULL, sync_enabled INTEGER NOT NULL DEFAULT 1, policy_text TEXT NOT NULL DEFAULT 'bidirectional', policy_images TEXT NOT NULL DEFAULT 'bidirectional', policy_files TEXT NOT NULL DEFAULT 'bidirectional', auth_revision INTEGER NOT NULL DEFAULT 1, revision INTEGER NOT NULL, created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, last_active_ms INTEGER NOT NULL DEFAULT 0, last_error TEXT NOT NULL DEFAULT '', endpoint BLOB NOT NULL DEFAULT x'', ticket INTEGER NOT NULL DEFAULT 0, UNIQUE (device_id, instance_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS channels (id TEXT PRIMARY KEY, instance_id TEXT NOT NULL, remote_context BLOB NOT NULL, name TEXT NOT NULL DEFAULT '', reported_name TEXT NOT NULL DEFAULT '', enabled INTEGER NOT NULL DEFAULT 1, auto_apply INTEGER NOT NULL DEFAULT 1, revision INTEGER NOT NULL, created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, last_active_ms INTEGER NOT NULL DEFAULT 0, last_error TEXT NOT NULL DEFAULT '', UNIQUE (instance_id, remote_context)) WITHOUT ROWID;
)sql";

const db::Sql kStep1 = R"sql(
CREATE TABLE candidates (device_id TEXT NOT NULL, instance_id TEXT NOT NULL, introducer_id TEXT NOT NULL REFERENCES devices (id) ON DELETE CASCADE, name TEXT NOT NULL DEFAULT '', address BLOB NOT NULL, seen_ms INTEGER NOT NULL, PRIMARY KEY (device_id, instance_id, introducer_id));
CREATE INDEX candidates_seen ON candidates (seen_ms);
CREATE TABLE candidate_ignored (device_id TEXT PRIMARY KEY, ms INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE candidate_requests (device_id TEXT PRIMARY KEY, instance_id TEXT NOT NULL, requested_ms INTEGER NOT NULL) WITHOUT ROWID;
)sql";

const db::Sql kStep2Tables = R"sql(
CREATE TABLE IF NOT EXISTS history_enrichments (item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, plugin_id TEXT NOT NULL, plugin_version TEXT NOT NULL, status TEXT NOT NULL, updated_ms INTEGER NOT NULL, PRIMARY KEY (item_seq, plugin_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS history_annotations (id INTEGER PRIMARY KEY AUTOINCREMENT, item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, plugin_id TEXT NOT NULL, ann_type TEXT NOT NULL, plugin_version TEXT NOT NULL, payload_json BLOB NOT NULL, byte_size INTEGER NOT NULL, updated_ms INTEGER NOT NULL, UNIQUE (item_seq, plugin_id, ann_type));
CREATE INDEX IF NOT EXISTS history_annotations_item ON history_annotations (item_seq);
CREATE TABLE IF NOT EXISTS history_annotation_assets (annotation_id INTEGER NOT NULL REFERENCES history_annotations (id) ON DELETE CASCADE, asset_key TEXT NOT NULL, mime TEXT NOT NULL, blob TEXT NOT NULL, byte_size INTEGER NOT NULL, PRIMARY KEY (annotation_id, asset_key)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS history_annotation_assets_blob ON history_annotation_assets (blob) WHERE blob <> '';
)sql";

const db::Sql kStep3 = R"sql(
CREATE TABLE IF NOT EXISTS device_relay_routes (device_id TEXT PRIMARY KEY REFERENCES devices (id) ON DELETE CASCADE, relay_origin TEXT NOT NULL, mailbox_id TEXT NOT NULL, delivery_token TEXT NOT NULL, max_bytes INTEGER NOT NULL DEFAULT 0, epoch INTEGER NOT NULL DEFAULT 1, updated_ms INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS device_relay_original_images (device_id TEXT PRIMARY KEY REFERENCES device_relay_routes (device_id) ON DELETE CASCADE) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS device_relay_tokens (device_id TEXT PRIMARY KEY REFERENCES devices (id) ON DELETE CASCADE, relay_origin TEXT NOT NULL, delivery_token TEXT NOT NULL, token_hash TEXT NOT NULL, epoch INTEGER NOT NULL DEFAULT 1, created_ms INTEGER NOT NULL) WITHOUT ROWID;
)sql";

const db::Sql kStep6 = R"sql(
CREATE TABLE IF NOT EXISTS clip_item_sync_targets (item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, backend_id TEXT NOT NULL, target_kind TEXT NOT NULL, target_id TEXT NOT NULL, state TEXT NOT NULL, receipt_stage TEXT NOT NULL DEFAULT '', transport_route TEXT NOT NULL DEFAULT '', error_code TEXT NOT NULL DEFAULT '', updated_ms INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (item_seq, backend_id, target_kind, target_id)) WITHOUT ROWID;
)sql";

const db::Sql kStep7Tables = R"sql(
CREATE INDEX IF NOT EXISTS clip_item_parts_ref ON clip_item_parts (ref) WHERE ref <> '';
CREATE TABLE IF NOT EXISTS channels (id TEXT PRIMARY KEY, instance_id TEXT NOT NULL, remote_context BLOB NOT NULL, name TEXT NOT NULL DEFAULT '', reported_name TEXT NOT NULL DEFAULT '', enabled INTEGER NOT NULL DEFAULT 1, auto_apply INTEGER NOT NULL DEFAULT 1, revision INTEGER NOT NULL, created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, last_active_ms INTEGER NOT NULL DEFAULT 0, last_error TEXT NOT NULL DEFAULT '', UNIQUE (instance_id, remote_context)) WITHOUT ROWID;
)sql";

const db::Sql kStep9 = R"sql(
CREATE TABLE IF NOT EXISTS device_relay_original_images_v2 (device_id TEXT PRIMARY KEY REFERENCES device_relay_routes (device_id) ON DELETE CASCADE) WITHOUT ROWID;
)sql";

const db::Sql kStep10 = R"sql(
CREATE TABLE IF NOT EXISTS device_relay_original_images (device_id TEXT PRIMARY KEY REFERENCES device_relay_routes (device_id) ON DELETE CASCADE) WITHOUT ROWID;
)sql";

const db::Sql kStep11Rebuild = R"sql(
ALTER TABLE device_relay_tokens RENAME TO device_relay_tokens_single_origin;
CREATE TABLE device_relay_tokens (device_id TEXT NOT NULL REFERENCES devices (id) ON DELETE CASCADE, relay_origin TEXT NOT NULL, delivery_token TEXT NOT NULL, token_hash TEXT NOT NULL, epoch INTEGER NOT NULL DEFAULT 1, created_ms INTEGER NOT NULL, PRIMARY KEY (device_id, relay_origin)) WITHOUT ROWID;
INSERT INTO device_relay_tokens SELECT * FROM device_relay_tokens_single_origin;
DROP TABLE device_relay_tokens_single_origin;
CREATE TABLE relay_official_mailboxes (origin TEXT PRIMARY KEY, stop_after_ms INTEGER NOT NULL) WITHOUT ROWID;
)sql";

// A page reads every column of an item's parts but their inline bytes: from this index alone, as
// the table's row would have it walk a large part's inline bytes (pages of them) to reach the
// columns after them.
const db::Sql kReadIndexes = R"sql(
CREATE INDEX IF NOT EXISTS clip_item_parts_page ON clip_item_parts (item_seq, ord, kind, mime, name, size, blob, ref, version);
)sql";

// While the history's clock is not verified, an update or expiry time that changes is marked as
// stamped on this boot's clock (2: the update time, 4: the expiry).
const db::Sql kHistoryClockStampTrigger = R"sql(
CREATE TRIGGER IF NOT EXISTS history_clock_restamp AFTER UPDATE OF updated_ms, expires_ms ON clip_items WHEN (SELECT verified FROM history_clock WHERE id = 1) = 0 AND (new.updated_ms IS NOT old.updated_ms OR new.expires_ms IS NOT old.expires_ms) BEGIN INSERT INTO history_clock_stamps (item_seq, times) VALUES (new.seq, (CASE WHEN new.updated_ms IS NOT old.updated_ms THEN 2 ELSE 0 END) | (CASE WHEN new.expires_ms IS NOT old.expires_ms THEN 4 ELSE 0 END)) ON CONFLICT (item_seq) DO UPDATE SET times = times | excluded.times WHERE times | excluded.times <> times; END;
)sql";

const db::Sql kSearchDeleteTrigger = R"sql(
CREATE TRIGGER IF NOT EXISTS history_search_ad AFTER DELETE ON history_search_docs BEGIN INSERT INTO history_search_fts (history_search_fts, rowid, folded) VALUES ('delete', old.id, old.folded); END;
)sql";

const db::Sql kSearch = db::Sql(R"sql(
CREATE TABLE IF NOT EXISTS history_search_totals (id INTEGER PRIMARY KEY CHECK (id = 1), reserved INTEGER NOT NULL);
INSERT OR IGNORE INTO history_search_totals VALUES (1, 0);
CREATE TABLE IF NOT EXISTS history_search_state (item_seq INTEGER PRIMARY KEY REFERENCES clip_items (seq) ON DELETE CASCADE, ready INTEGER NOT NULL, reserved INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS history_enrichment_search_totals (id INTEGER PRIMARY KEY CHECK (id = 1), reserved INTEGER NOT NULL);
INSERT OR IGNORE INTO history_enrichment_search_totals VALUES (1, 0);
CREATE TABLE IF NOT EXISTS history_enrichment_search_state (item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, plugin_id TEXT NOT NULL, reserved INTEGER NOT NULL, PRIMARY KEY (item_seq, plugin_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS history_search_docs (id INTEGER PRIMARY KEY, item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, source TEXT NOT NULL DEFAULT 'base', doc_kind TEXT NOT NULL DEFAULT 'text', body TEXT NOT NULL, folded TEXT NOT NULL, extension TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS history_search_item ON history_search_docs (item_seq);
CREATE INDEX IF NOT EXISTS history_search_source ON history_search_docs (item_seq, source);
CREATE INDEX IF NOT EXISTS history_search_extension ON history_search_docs (extension, item_seq);
CREATE INDEX IF NOT EXISTS history_search_doc_item ON history_search_docs (id, item_seq);
CREATE VIRTUAL TABLE IF NOT EXISTS history_search_fts USING fts5 (folded, content = 'history_search_docs', content_rowid = 'id', tokenize = 'trigram case_sensitive 1');
CREATE TRIGGER IF NOT EXISTS history_search_reserve AFTER INSERT ON history_search_state BEGIN UPDATE history_search_totals SET reserved = reserved + new.reserved WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS history_search_release AFTER DELETE ON history_search_state BEGIN UPDATE history_search_totals SET reserved = reserved - old.reserved WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS history_enrich_search_reserve AFTER INSERT ON history_enrichment_search_state BEGIN UPDATE history_enrichment_search_totals SET reserved = reserved + new.reserved WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS history_enrich_search_release AFTER DELETE ON history_enrichment_search_state BEGIN UPDATE history_enrichment_search_totals SET reserved = reserved - old.reserved WHERE id = 1; END;
CREATE TRIGGER IF NOT EXISTS history_search_ai AFTER INSERT ON history_search_docs BEGIN INSERT INTO history_search_fts (rowid, folded) VALUES (new.id, new.folded); END;
CREATE TABLE IF NOT EXISTS history_search_texts (item_seq INTEGER NOT NULL REFERENCES clip_items (seq) ON DELETE CASCADE, part INTEGER NOT NULL, doc INTEGER NOT NULL, bytes INTEGER NOT NULL, levels BLOB NOT NULL, PRIMARY KEY (item_seq, part)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS history_search_sketch (item_seq INTEGER NOT NULL, part INTEGER NOT NULL, block INTEGER NOT NULL, bits BLOB NOT NULL, PRIMARY KEY (item_seq, part, block), FOREIGN KEY (item_seq, part) REFERENCES history_search_texts (item_seq, part) ON DELETE CASCADE) WITHOUT ROWID;
)sql") + kSearchDeleteTrigger;

}  // namespace zuvi::store::schema
