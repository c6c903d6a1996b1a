#include <gtest/gtest.h>

#include <array>

#include "base/context.h"
#include "internal/store/schema.h"
#include "internal/store/store.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store {
namespace {

using testing::FreshDir;
using testing::RawExec;
using testing::RawOne;
using testing::RawRows;

std::string Columns(const std::filesystem::path& path, const std::string& table) {
  std::string out;
  for (const auto& row : RawRows(path, "SELECT name FROM pragma_table_info('" + table + "')")) {
    if (!out.empty()) out += ',';
    out += row;
  }
  return out;
}

std::string PrimaryKey(const std::filesystem::path& path, const std::string& table) {
  std::string out;
  for (const auto& row : RawRows(
           path, "SELECT name FROM pragma_table_info('" + table + "') WHERE pk > 0 ORDER BY pk")) {
    if (!out.empty()) out += ',';
    out += row;
  }
  return out;
}

std::string Erase(std::string text, const std::string& what) {
  const auto pos = text.find(what);
  EXPECT_NE(pos, std::string::npos) << what;
  if (pos != std::string::npos) text.erase(pos, what.size());
  return text;
}

// The schema an early version wrote at user_version 2: no source application, no per-part
// references, no binding policies, no device reports, no channels, old search documents.
std::string EarlySchema() {
  std::string s(schema::kStep0.text());
  s = Erase(s, "source_application BLOB, ");
  s = Erase(s, "sync_allowed INTEGER NOT NULL DEFAULT 1, ");
  s = Erase(s, "ref TEXT NOT NULL DEFAULT '', version TEXT NOT NULL DEFAULT '', ");
  s = Erase(s, "CREATE INDEX clip_item_parts_ref ON clip_item_parts (ref) WHERE ref <> '';");
  s = Erase(s, ", disposition TEXT NOT NULL DEFAULT '', error_code TEXT NOT NULL DEFAULT ''");
  s = Erase(s, "device_kind TEXT NOT NULL DEFAULT '', device_os TEXT NOT NULL DEFAULT '', ");
  s = Erase(s,
            "policy_text TEXT NOT NULL DEFAULT 'bidirectional', policy_images TEXT NOT NULL "
            "DEFAULT 'bidirectional', policy_files TEXT NOT NULL DEFAULT 'bidirectional', "
            "auth_revision INTEGER NOT NULL DEFAULT 1, ");
  s = Erase(s, ", endpoint BLOB NOT NULL DEFAULT x'', ticket INTEGER NOT NULL DEFAULT 0");
  const auto channels = s.find("CREATE TABLE IF NOT EXISTS channels");
  s.erase(channels, s.find(';', channels) + 1 - channels);
  s += std::string(schema::kStep1.text());
  s += "CREATE TABLE history_search_docs (id INTEGER PRIMARY KEY, item_seq INTEGER NOT NULL "
       "REFERENCES clip_items (seq) ON DELETE CASCADE, body TEXT NOT NULL, folded TEXT NOT NULL, "
       "extension TEXT NOT NULL DEFAULT '');";
  return s;
}

TEST(Migrations, NewFileReachesVersion12WithTheLatestShapes) {
  const auto dir = FreshDir();
  const auto path = dir / "zuvi.db";
  auto store = Store::Open(path);
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE((*store)->Close());
  EXPECT_EQ(RawOne(path, "PRAGMA user_version"), "12");
  EXPECT_EQ(RawOne(path, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(RawRows(path, "SELECT id, revision FROM history_state"),
            std::vector<std::string>{"1|0"});
  EXPECT_EQ(Columns(path, "sync_dedup"),
            "source,transfer_id,view_hash,created_ms,history_committed,relay_signature");
  EXPECT_EQ(Columns(path, "device_relay_routes"),
            "device_id,relay_origin,mailbox_id,delivery_token,max_bytes,epoch,updated_ms,"
            "multi_origin");
  EXPECT_EQ(PrimaryKey(path, "device_relay_tokens"), "device_id,relay_origin");
  EXPECT_EQ(Columns(path, "clip_items"),
            "seq,id,revision,kind,origin_kind,device_id,plugin_id,source_application,created_ms,"
            "updated_ms,expires_ms,sync_allowed,sync_state,total_bytes");
  EXPECT_EQ(Columns(path, "device_bindings"),
            "id,device_id,instance_id,remote_context,state,sync_enabled,policy_text,policy_images,"
            "policy_files,auth_revision,revision,created_ms,updated_ms,last_active_ms,last_error,"
            "endpoint,ticket");
  EXPECT_EQ(Columns(path, "history_search_docs"),
            "id,item_seq,source,doc_kind,body,folded,extension");
  EXPECT_EQ(RawRows(path, "SELECT * FROM history_search_totals"), std::vector<std::string>{"1|0"});
  // Every object the schema names exists.
  for (const char* name : {"file_cache",
                           "meta",
                           "history_imports",
                           "history_labels",
                           "clip_item_order",
                           "clip_item_order_time",
                           "history_clock_stamps",
                           "history_clock_restamp",
                           "history_import_limits",
                           "clip_items_expires",
                           "clip_items_created",
                           "clip_item_parts_blob",
                           "clip_item_parts_ref",
                           "clip_tags_tag",
                           "sync_dedup_created",
                           "clip_item_sync_targets",
                           "history_enrichments",
                           "history_annotations_item",
                           "history_annotation_assets_blob",
                           "channels",
                           "candidates",
                           "candidates_seen",
                           "candidate_ignored",
                           "candidate_requests",
                           "device_relay_original_images",
                           "device_relay_original_images_v2",
                           "relay_official_mailboxes",
                           "history_search_state",
                           "history_enrichment_search_state",
                           "history_enrichment_search_totals",
                           "history_search_item",
                           "history_search_source",
                           "history_search_extension",
                           "history_search_doc_item",
                           "history_search_fts",
                           "history_search_reserve",
                           "history_search_release",
                           "history_enrich_search_reserve",
                           "history_enrich_search_release",
                           "history_search_ai",
                           "history_search_ad"}) {
    EXPECT_EQ(
        RawOne(path, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "'"),
        "1")
        << name;
  }
  // Reopening runs no step and keeps the revision row single.
  auto again = Store::Open(path);
  ASSERT_TRUE(again);
  ASSERT_TRUE((*again)->Close());
  EXPECT_EQ(RawOne(path, "SELECT count(*) FROM history_state"), "1");
  std::filesystem::remove_all(dir);
}

TEST(Migrations, NewerSchemaIsRefusedAndLeftUnchanged) {
  const auto dir = FreshDir();
  const auto path = dir / "zuvi.db";
  RawExec(path, "CREATE TABLE keep (x); PRAGMA user_version = 13;");
  auto store = Store::Open(path);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().Is(kErrSchemaNewer));
  EXPECT_EQ(store.error().message(),
            "store: database schema 13 is newer than this version supports (12)");
  EXPECT_EQ(RawOne(path, "PRAGMA user_version"), "13");
  EXPECT_EQ(RawOne(path, "SELECT count(*) FROM sqlite_master WHERE name = 'clip_items'"), "0");
  std::filesystem::remove_all(dir);
}

TEST(Migrations, EarlyFileMigratesStepByStepWithItsRowsIntact) {
  const auto dir = FreshDir();
  const auto path = dir / "zuvi.db";
  RawExec(path, std::string(schema::kBootstrap.text()) + EarlySchema());
  RawExec(path,
          "UPDATE history_state SET revision = 7;"
          "INSERT INTO clip_items (seq, id, revision, kind, origin_kind, created_ms, updated_ms, "
          "total_bytes) VALUES (5, 'h1', 2, 'text', 'local_system', 1000, 1000, 3);"
          "INSERT INTO clip_item_parts (item_seq, ord, kind, mime, size, inline) VALUES "
          "(5, 0, 'rep', 'text/plain', 3, x'616263');"
          "INSERT INTO clip_item_sync (item_seq, backend_id, state) VALUES (5, 'b1', 'synced');"
          "INSERT INTO sync_dedup VALUES ('dev', 't1', 'v1', 900);"
          "INSERT INTO devices (id, public_key, trust, revision, created_ms, updated_ms) VALUES "
          "('d1', x'01', 'trusted', 3, 10, 20);"
          "INSERT INTO device_bindings (id, device_id, instance_id, state, revision, created_ms, "
          "updated_ms) VALUES ('b1', 'd1', 'i1', 'authorized', 4, 10, 20);"
          "PRAGMA user_version = 2;");
  ASSERT_EQ(RawOne(path, "SELECT count(*) FROM history_state"), "1");
  auto store = Store::Open(path);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(RawOne(path, "PRAGMA user_version"), "12");
  // Columns that later steps add stand at the end of their tables, with their defaults.
  EXPECT_EQ(Columns(path, "devices"),
            "id,public_key,name,reported_name,trust,revision,created_ms,updated_ms,device_kind,"
            "device_os");
  EXPECT_EQ(Columns(path, "device_bindings"),
            "id,device_id,instance_id,remote_context,state,sync_enabled,revision,created_ms,"
            "updated_ms,last_active_ms,last_error,policy_text,policy_images,policy_files,"
            "auth_revision,endpoint,ticket");
  EXPECT_EQ(Columns(path, "history_search_docs"),
            "id,item_seq,body,folded,extension,source,doc_kind");
  EXPECT_EQ(RawOne(path, "SELECT trust, revision, device_kind, device_os FROM devices"),
            "trusted|3||");
  EXPECT_EQ(RawOne(path,
                   "SELECT state, revision, policy_text, policy_files, auth_revision, "
                   "hex(endpoint), ticket FROM device_bindings"),
            "authorized|4|bidirectional|bidirectional|1||0");
  EXPECT_EQ(RawOne(path, "SELECT history_committed, relay_signature FROM sync_dedup"), "0|");
  EXPECT_EQ(RawOne(path, "SELECT state, disposition, error_code FROM clip_item_sync"), "synced||");
  // The stored item reads back through the store, with its order time from its creation.
  auto item = (*store)->GetHistory("h1", 0, true);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->Seq, 5);
  EXPECT_EQ(item->Revision, 2u);
  EXPECT_EQ(item->OrderMs, 1000);
  EXPECT_FALSE(item->SyncBlocked);
  ASSERT_EQ(item->Parts.size(), 1u);
  EXPECT_EQ(std::string(item->Parts[0].Inline.begin(), item->Parts[0].Inline.end()), "abc");
  EXPECT_EQ(*(*store)->HistoryRevision(), 7u);
  // The item has no ready mark yet: the repair finds it.
  auto unready = (*store)->SearchUnready(0);
  ASSERT_TRUE(unready);
  ASSERT_EQ(unready->size(), 1u);
  EXPECT_EQ((*unready)[0].ID, "h1");
  ASSERT_TRUE((*store)->Close());
  std::filesystem::remove_all(dir);
}

TEST(Migrations, RelayTokensSurviveTheFleetRebuild) {
  const auto dir = FreshDir();
  const auto path = dir / "zuvi.db";
  {
    auto store = Store::Open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->Close());
  }
  // Put the file back to its shape at version 11: single-origin tokens, no fleet table.
  RawExec(path,
          "DROP TABLE relay_official_mailboxes;"
          "ALTER TABLE device_relay_routes DROP COLUMN multi_origin;"
          "DROP TABLE device_relay_tokens;"
          "CREATE TABLE device_relay_tokens (device_id TEXT PRIMARY KEY REFERENCES devices (id) "
          "ON DELETE CASCADE, relay_origin TEXT NOT NULL, delivery_token TEXT NOT NULL, "
          "token_hash TEXT NOT NULL, epoch INTEGER NOT NULL DEFAULT 1, created_ms INTEGER NOT "
          "NULL) WITHOUT ROWID;"
          "INSERT INTO devices (id, public_key, trust, revision, created_ms, updated_ms) VALUES "
          "('d1', x'01', 'trusted', 1, 1, 1);"
          "INSERT INTO device_relay_tokens VALUES ('d1', 'https://a', 'tok', 'hash', 3, 42);"
          "PRAGMA user_version = 11;");
  auto store = Store::Open(path);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(RawOne(path, "PRAGMA user_version"), "12");
  EXPECT_EQ(PrimaryKey(path, "device_relay_tokens"), "device_id,relay_origin");
  EXPECT_EQ(RawOne(path, "SELECT * FROM device_relay_tokens"), "d1|https://a|tok|hash|3|42");
  RelayToken second{"d1", "https://b", "tok2", "hash2", 1, 50};
  ASSERT_TRUE((*store)->UpsertRelayToken(second));
  EXPECT_EQ(RawOne(path, "SELECT count(*) FROM device_relay_tokens"), "2");
  ASSERT_TRUE((*store)->Close());

  // At version 11 with the fleet table already there, step 11 only raises the version.
  RawExec(path, "PRAGMA user_version = 11;");
  auto again = Store::Open(path);
  ASSERT_TRUE(again);
  ASSERT_TRUE((*again)->Close());
  EXPECT_EQ(RawOne(path, "PRAGMA user_version"), "12");
  EXPECT_EQ(RawOne(path, "SELECT count(*) FROM device_relay_tokens"), "2");
  std::filesystem::remove_all(dir);
}

TEST(Migrations, FailingStepLeavesTheLastCompletedVersion) {
  struct Case {
    const char* name;
    std::string setup;
    const char* version;
    const char* check;  // a query that must give "0": nothing of the failed step remains
  };
  const std::vector<Case> cases = {
      {"step 0 over an existing history_state", "CREATE TABLE history_state (id INTEGER);", "0",
       "SELECT count(*) FROM sqlite_master WHERE name = 'clip_items'"},
      {"step 7 with parts that cannot take a column",
       std::string(schema::kStep0.text()) +
           "ALTER TABLE clip_items DROP COLUMN sync_allowed; DROP INDEX clip_item_parts_blob; "
           "DROP INDEX clip_item_parts_ref; DROP TABLE clip_item_parts; CREATE VIEW "
           "clip_item_parts AS SELECT 1 AS item_seq; PRAGMA user_version = 7;",
       "7", "SELECT count(*) FROM pragma_table_info('clip_items') WHERE name = 'sync_allowed'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = FreshDir();
    const auto path = dir / "zuvi.db";
    RawExec(path, std::string(schema::kBootstrap.text()) + c.setup);
    auto store = Store::Open(path);
    EXPECT_FALSE(store);
    EXPECT_EQ(RawOne(path, "PRAGMA user_version"), c.version);
    EXPECT_EQ(RawOne(path, c.check), "0");
    std::filesystem::remove_all(dir);
  }
}

class MetaTest : public testing::StoreTest {};

TEST_F(MetaTest, AbsentKeyAndDurableWrite) {
  auto absent = store_->Meta("never");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  const std::vector<uint8_t> value = {0, 1, 2, 0};
  ASSERT_TRUE(store_->SetMeta("k", value));
  EXPECT_EQ(**store_->Meta("k"), value);
  const std::vector<uint8_t> other = {9};
  ASSERT_TRUE(store_->SetMetaDurable(base::Context::Background(), "k", other));
  EXPECT_EQ(**store_->Meta("k"), other);
  // The connection keeps its own level (FULL by default) after a durable write.
  auto lease = store_->WriteHandle().Acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(*(*lease)->QueryInt64(base::Context::Background(), "PRAGMA synchronous"), 2);
}

TEST_F(MetaTest, DurableWriteRestoresALowerLevel) {
  {
    auto lease = store_->WriteHandle().Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->ExecScript(base::Context::Background(), "PRAGMA synchronous=NORMAL"));
  }
  const std::vector<uint8_t> value = {7};
  ASSERT_TRUE(store_->SetMetaDurable(base::Context::Background(), "k", value));
  auto lease = store_->WriteHandle().Acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(*(*lease)->QueryInt64(base::Context::Background(), "PRAGMA synchronous"), 1);
}

TEST_F(MetaTest, SendSequence) {
  const auto ctx = base::Context::Background();
  EXPECT_EQ(*store_->NextSendSequence(ctx), 1u);
  EXPECT_EQ(*store_->NextSendSequence(ctx), 2u);
  const std::array<uint8_t, 8> near_end = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};
  ASSERT_TRUE(store_->SetMeta("sync.send_sequence", near_end));
  EXPECT_EQ(*store_->NextSendSequence(ctx), UINT64_MAX);
  auto exhausted = store_->NextSendSequence(ctx);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message(), "invalid or exhausted send sequence");
  const std::array<uint8_t, 7> short_value = {0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(store_->SetMeta("sync.send_sequence", short_value));
  auto invalid = store_->NextSendSequence(ctx);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid stored send sequence");
  EXPECT_EQ((*store_->Meta("sync.send_sequence"))->size(), 7u);
  // A cancelled context hands out no number and stores nothing.
  ASSERT_TRUE(store_->SetMeta("sync.send_sequence", near_end));
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  EXPECT_FALSE(store_->NextSendSequence(cancelled));
  EXPECT_EQ(**store_->Meta("sync.send_sequence"),
            std::vector<uint8_t>(near_end.begin(), near_end.end()));
}

}  // namespace
}  // namespace zuvi::store
