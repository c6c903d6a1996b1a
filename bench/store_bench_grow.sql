-- Grows a database kept by `zuvi_store_bench --keep` tenfold (copies 1..9 of every item with new
-- ids, later times and their own search documents), for the figures at a million items:
--   sqlite3 DIR/zuvi_store_bench/zuvi.db < bench/store_bench_grow.sql
--   zuvi_store_bench --reuse --dir=DIR
-- The copy is one transaction: in WAL mode its log would grow as large as the copy itself, so the
-- rollback journal (which keeps only the few pages changed in place) runs it; the store's next
-- open goes back to WAL.
PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; PRAGMA foreign_keys = OFF;
BEGIN;
CREATE TEMP TABLE k(v INTEGER); INSERT INTO k VALUES (1),(2),(3),(4),(5),(6),(7),(8),(9);
CREATE TEMP TABLE base AS SELECT seq FROM clip_items;
CREATE TEMP TABLE n AS SELECT max(seq) AS m FROM clip_items;
INSERT INTO clip_items (seq, id, revision, kind, origin_kind, device_id, plugin_id, source_application, created_ms, updated_ms, expires_ms, sync_allowed, sync_state, total_bytes)
  SELECT c.seq + k.v * n.m, c.id || '-' || k.v, c.revision, c.kind, c.origin_kind, c.device_id, c.plugin_id, c.source_application, c.created_ms + k.v * 1000000000, c.updated_ms + k.v * 1000000000, c.expires_ms, c.sync_allowed, c.sync_state, c.total_bytes
  FROM clip_items c, k, n WHERE c.seq IN (SELECT seq FROM base);
INSERT INTO clip_item_order (item_seq, order_ms) SELECT o.item_seq + k.v * n.m, o.order_ms + k.v * 1000000000 FROM clip_item_order o, k, n WHERE o.item_seq IN (SELECT seq FROM base);
INSERT INTO clip_item_parts SELECT p.item_seq + k.v * n.m, p.ord, p.kind, p.mime, p.name, p.size, p.inline, p.blob, p.ref, p.version FROM clip_item_parts p, k, n WHERE p.item_seq IN (SELECT seq FROM base);
INSERT INTO clip_tags SELECT t.item_seq + k.v * n.m, t.tag FROM clip_tags t, k, n WHERE t.item_seq IN (SELECT seq FROM base);
INSERT INTO history_search_state SELECT s.item_seq + k.v * n.m, s.ready, s.reserved FROM history_search_state s, k, n WHERE s.item_seq IN (SELECT seq FROM base);
INSERT INTO history_search_docs (item_seq, source, doc_kind, body, folded, extension) SELECT d.item_seq + k.v * n.m, d.source, d.doc_kind, d.body, d.folded, d.extension FROM history_search_docs d, k, n WHERE d.item_seq IN (SELECT seq FROM base) ORDER BY k.v, d.id;
COMMIT;
