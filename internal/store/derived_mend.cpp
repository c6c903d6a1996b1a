#include "internal/store/derived_mend.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/store/internal.h"
#include "internal/store/schema.h"

namespace zuvi::store::internal {
namespace {

// A tree the store can make again: the schema rows it drops (the rows named `name` and its
// parts named name_*, and with whole_table every row of the table's own, its indexes with it),
// how it is created (by the schema script that creates what is missing of its objects, or where
// none does, as for the indexes of the first schema step, by its own statement), and the
// statements that fill it.
struct Derived {
  std::string_view name;
  bool whole_table = false;
  const Sql* script = nullptr;
  Sql create;
  std::vector<Sql> fill;
  bool fill_takes_now = false;
};

// The tables that hold what the searches read, beside the items: one lost page of any of them
// drops them all, and every item's documents are derived again, as after a recovery.
constexpr std::string_view kSearchTables[] = {
    "history_search_docs",
    "history_search_state",
    "history_search_texts",
    "history_search_sketch",
    "history_enrichment_search_state",
    "history_search_totals",
    "history_enrichment_search_totals",
    "history_search_fts",
};

// An index created by its own statement.
Derived Own(std::string_view name, Sql create) {
  return Derived{name, false, nullptr, std::move(create), {}, false};
}
// A tree a schema script creates, filled by fill.
Derived Made(std::string_view name, bool whole_table, const Sql& script,
             std::vector<Sql> fill = {}) {
  return Derived{name, whole_table, &script, Sql(), std::move(fill), false};
}

const std::vector<Derived>& Known() {
  static const std::vector<Derived> kKnown = {
      Own("clip_items_expires",
          "CREATE INDEX clip_items_expires ON clip_items (expires_ms) WHERE expires_ms > 0"),
      Own("clip_items_created", "CREATE INDEX clip_items_created ON clip_items (created_ms)"),
      Own("clip_item_parts_blob",
          "CREATE INDEX clip_item_parts_blob ON clip_item_parts (blob) WHERE blob <> ''"),
      Own("clip_item_parts_ref",
          "CREATE INDEX clip_item_parts_ref ON clip_item_parts (ref) WHERE ref <> ''"),
      Own("clip_tags_tag", "CREATE INDEX clip_tags_tag ON clip_tags (tag)"),
      Own("sync_dedup_created", "CREATE INDEX sync_dedup_created ON sync_dedup (created_ms)"),
      Own("candidates_seen", "CREATE INDEX candidates_seen ON candidates (seen_ms)"),
      Made("history_annotations_item", false, schema::kStep2Tables),
      Made("history_annotation_assets_blob", false, schema::kStep2Tables),
      Made("clip_item_parts_page", false, schema::kReadIndexes),
      Made("clip_item_order_time", false, schema::kBootstrap),
      Made("history_search_item", false, schema::kSearch),
      Made("history_search_source", false, schema::kSearch),
      Made("history_search_extension", false, schema::kSearch),
      Made("history_search_doc_item", false, schema::kSearch),
      // The full-text index with its own tables, made again from the documents.
      Made("history_search_fts", false, schema::kSearch,
           {"INSERT INTO history_search_fts (history_search_fts) VALUES ('rebuild')"}),
      Made("history_search_totals", true, schema::kSearch,
           {"UPDATE history_search_totals SET reserved = (SELECT coalesce(sum(reserved), 0) FROM "
            "history_search_state) WHERE id = 1"}),
      Made("history_enrichment_search_totals", true, schema::kSearch,
           {"UPDATE history_enrichment_search_totals SET reserved = (SELECT "
            "coalesce(sum(reserved), 0) FROM history_enrichment_search_state) WHERE id = 1"}),
      // With no state rows every item is not ready: the history's search repair derives their
      // documents again (an enrichment's documents come back when it runs again).
      Made("history_search_docs", true, schema::kSearch),
      Made("history_search_state", true, schema::kSearch),
      Made("history_search_texts", true, schema::kSearch),
      Made("history_search_sketch", true, schema::kSearch),
      Made("history_enrichment_search_state", true, schema::kSearch),
      // An item's place in the list as its copy gave it: the order a move gave it is lost.
      Made("clip_item_order", true, schema::kBootstrap,
           {"INSERT INTO clip_item_order (item_seq, order_ms) SELECT seq, created_ms FROM "
            "clip_items"}),
      // No marks: every item's times count as an earlier boot's.
      Made("history_clock_stamps", true, schema::kBootstrap),
      // No reading: the next one is taken as the first of its boot, as in a new file.
      Made("history_clock", true, schema::kBootstrap),
      // Above any count of changes the lost row can have held (see PrepareFile).
      Derived{"history_state",
              true,
              nullptr,
              "CREATE TABLE history_state (id INTEGER PRIMARY KEY CHECK (id = 1), revision "
              "INTEGER NOT NULL)",
              {"INSERT INTO history_state (id, revision) VALUES (1, ?)"},
              true},
  };
  return kKnown;
}

const Derived* Find(std::string_view name) {
  // The full-text index's own tables are its parts.
  if (name.starts_with("history_search_fts_")) name = "history_search_fts";
  for (const Derived& d : Known()) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Whether losing d drops every search table.
bool DropsSearch(const Derived& d) {
  return d.whole_table && d.script == &schema::kSearch && d.fill.empty();
}

// The trees with a page SQLite cannot read, by a walk of every page of the file; nullopt when
// the walk itself fails on the damage.
base::Result<std::optional<std::set<std::string>>> DamagedTrees(Conn& conn,
                                                                const base::Context& ctx) {
  base::Result<Rows> rows =
      conn.Query(ctx, "SELECT DISTINCT name FROM dbstat WHERE pagetype = 'corrupted'");
  if (!rows && rows.error().Is(sqldb::kErrDamaged)) return std::optional<std::set<std::string>>();
  if (!rows) return base::Err(std::move(rows).error());
  std::set<std::string> names;
  for (;;) {
    base::Result<bool> more = rows->Next();
    if (!more && more.error().Is(sqldb::kErrDamaged)) return std::optional<std::set<std::string>>();
    if (!more) return base::Err(std::move(more).error());
    if (!*more) break;
    names.insert(rows->Text(0));
  }
  return std::optional<std::set<std::string>>(std::move(names));
}

// Drops the trees from the schema (their pages are left to the rewrite), creates and fills them
// again, in one transaction.
base::Status Remake(Conn& conn, const base::Context& ctx, const std::vector<const Derived*>& trees,
                    int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(db::Tx tx, db::Tx::Begin(conn, ctx, /*immediate=*/true));
  ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, "PRAGMA writable_schema = ON"));
  for (const Derived* d : trees) {
    const std::string name(d->name);
    const std::string parts = name + "\\_%";
    const Value args[] = {V(name), V(parts)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(
        ctx,
        d->whole_table
            ? Sql("DELETE FROM sqlite_schema WHERE tbl_name = ?1 OR name LIKE ?2 ESCAPE '\\'")
            : Sql("DELETE FROM sqlite_schema WHERE name = ?1 OR name LIKE ?2 ESCAPE '\\'"),
        args));
  }
  // The connection reads the schema again; the creations below tell the others to.
  ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, "PRAGMA writable_schema = RESET"));
  std::set<const Sql*> scripts;
  for (const Derived* d : trees) {
    if (d->script == nullptr) {
      ZUVI_RETURN_IF_ERROR(conn.Exec(ctx, d->create));
    } else if (scripts.insert(d->script).second) {
      ZUVI_RETURN_IF_ERROR(conn.ExecScript(ctx, *d->script));
    }
  }
  const Value now[] = {V(now_ms)};
  for (const Derived* d : trees) {
    for (const Sql& sql : d->fill) {
      ZUVI_RETURN_IF_ERROR(conn.Exec(
          ctx, sql, d->fill_takes_now ? std::span<const Value>(now) : std::span<const Value>()));
    }
  }
  return tx.Commit();
}

}  // namespace

base::Result<Mended> MendDerived(Conn& conn, const base::Context& ctx, sqldb::DamageMark& damage,
                                 int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(std::optional<std::set<std::string>> names, DamagedTrees(conn, ctx));
  if (!names || names->empty()) return Mended{};
  std::vector<const Derived*> trees;
  std::string made;
  for (const std::string& name : *names) {
    const Derived* d = Find(name);
    if (d == nullptr) return Mended{};
    // The full-text index's tables are one tree.
    if (std::ranges::find(trees, d) != trees.end()) continue;
    trees.push_back(d);
    if (!made.empty()) made += ", ";
    made += d->name;
  }
  // A search table lost drops them all.
  const bool documents =
      std::ranges::any_of(trees, [](const Derived* d) { return DropsSearch(*d); });
  if (documents) {
    for (std::string_view name : kSearchTables) {
      const Derived* d = Find(name);
      if (std::ranges::find(trees, d) == trees.end()) trees.push_back(d);
    }
    made += " (with every search table)";
  }
  // A table made again makes its indexes again with it.
  std::vector<const Derived*> alone;
  for (const Derived* d : trees) {
    if (!d->whole_table) {
      const std::string name(d->name);
      const Value args[] = {V(name)};
      ZUVI_ASSIGN_OR_RETURN(
          Rows rows, conn.Query(ctx, "SELECT tbl_name FROM sqlite_schema WHERE name = ?", args));
      ZUVI_ASSIGN_OR_RETURN(bool has, rows.Next());
      const std::string table = has ? rows.Text(0) : std::string();
      if (std::ranges::any_of(
              trees, [&](const Derived* t) { return t->whole_table && t->name == table; })) {
        continue;
      }
    }
    alone.push_back(d);
  }
  trees = std::move(alone);
  const std::string finding = damage.finding();
  damage.Clear();
  const auto marked_again = [&](const base::Error& why) -> base::Result<Mended> {
    damage.Set(fmt::format("{}; making {} again failed: {}", finding, made, why.message()));
    return base::Err(damage.Error());
  };
  if (base::Status st = Remake(conn, ctx, trees, now_ms); !st) return marked_again(st.error());
  // The lost pages belong to no tree any more: the rewrite leaves them out.
  if (base::Status st = conn.ExecScript(ctx, "VACUUM"); !st) return marked_again(st.error());
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx, "PRAGMA quick_check(3)"));
  std::string faults;
  for (;;) {
    base::Result<bool> more = rows.Next();
    if (!more) return marked_again(more.error());
    if (!*more) break;
    if (rows.TextView(0) == "ok") continue;
    if (!faults.empty()) faults += "; ";
    faults += rows.TextView(0);
  }
  if (!faults.empty()) return marked_again(base::Error("quick check: " + faults));
  return Mended{made, documents};
}

base::Result<Mended> DerivedMend::Mend(Conn& conn) {
  if (gave_up_ || !damage_->damaged()) return Mended{};
  base::Result<Mended> mended = MendDerived(conn, NoCancel(), *damage_, clock_.Now());
  // Not mended: the file stays marked, and its reads go on around the damage.
  gave_up_ = !mended || mended->trees.empty();
  return mended;
}

base::Status DerivedMend::OnWriteLease(Conn& conn) {
  base::Result<Mended> mended = Mend(conn);
  if (!mended || mended->trees.empty() || !on_mended_) return {};
  return on_mended_(conn, *mended);
}

}  // namespace zuvi::store::internal
