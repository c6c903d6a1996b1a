// The search predicate (the history predicate with a search's type, source, extension and term
// conditions) and the plan of a page's terms: which are walked and which are read from an index.

#include <algorithm>
#include <string>

#include "base/text.h"
#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"

namespace zuvi::store {
namespace internal {
namespace {

// The newest matches of a term read to decide whether it is dense.
constexpr int64_t kDenseProbe = 64;
// The most documents of a term listed in a query instead of searching the index again.
constexpr int64_t kMaxListedDocs = 65536;

// The items of a set of documents, to be closed with the documents' IDs and "))". The narrow
// (id, item_seq) index answers it: a document's own row holds its texts, so looking the item up
// there reads a page of text per matching document.
const Sql kDocItems =
    "i.seq IN (SELECT d.item_seq FROM history_search_docs d INDEXED BY history_search_doc_item "
    "WHERE d.id IN (";

}  // namespace

const Sql kContainsTerm =
    "EXISTS (SELECT 1 FROM history_search_docs d WHERE d.item_seq = i.seq AND instr(d.folded, ?) "
    "> 0)";

void SearchPredicate(bool with_text, const SearchRead& read, Predicate& pred) {
  const SearchFilter& f = read.Filter;
  // The predicate's values view into this copy, which the predicate keeps.
  HistoryQuery& q = pred.queries.emplace_back();
  q.Filter = f.Filter;
  if (f.TagAny || pred.tag_sets) q.Filter.Tags.clear();
  q.Upper = read.Upper;
  q.After = read.After;
  q.AfterTime = read.AfterTime;
  q.NowMs = read.NowMs;
  HistoryPredicate(q, pred);
  if (!f.Filter.Tags.empty() && (f.TagAny || pred.tag_sets)) {
    pred.PassOverLostTags();
    const Sql head = pred.tag_sets
                         ? Sql("i.seq IN (SELECT t.item_seq FROM clip_tags t WHERE t.tag ")
                         : Sql("EXISTS (SELECT 1 FROM clip_tags t WHERE t.item_seq = "
                               "i.seq AND t.tag ");
    if (f.TagAny) {
      pred.AddList(head + Sql("IN ("), f.Filter.Tags);
      pred.conditions.back() += Sql(")");
    } else {
      for (const std::string& tag : f.Filter.Tags) {
        pred.Add(head + Sql("= ?)"));
        pred.args.push_back(V(tag));
      }
    }
  }
  if (!f.Types.empty()) {
    if (std::ranges::find(f.Types, "richtext") != f.Types.end()) pred.PassOverLostParts();
    Sql any;
    for (size_t k = 0; k < f.Types.size(); ++k) {
      if (k > 0) any += Sql(" OR ");
      if (f.Types[k] == "richtext") {
        any +=
            Sql("(i.kind = 'text' AND EXISTS (SELECT 1 FROM clip_item_parts p WHERE p.item_seq = "
                "i.seq AND p.mime = 'text/html'))");
      } else {
        any += Sql("i.kind = ?");
        pred.args.push_back(V(f.Types[k]));
      }
    }
    pred.Add(Sql("(") + any + Sql(")"));
  }
  if (!f.Sources.empty()) {
    Sql any;
    for (size_t k = 0; k < f.Sources.size(); ++k) {
      if (k > 0) any += Sql(" OR ");
      const SearchSource& s = f.Sources[k];
      if (s.Kind == "local") {
        any += Sql("i.origin_kind IN ('local_system', 'explicit', 'action')");
      } else if (s.Kind == "device") {
        any += Sql("(i.origin_kind = 'remote_device' AND i.device_id = ?)");
        pred.args.push_back(V(s.DeviceID));
      } else {
        any += Sql("i.origin_kind = ?");
        pred.args.push_back(V(s.Kind));
      }
    }
    pred.Add(Sql("(") + any + Sql(")"));
  }
  if (!with_text) return;
  if (!f.Extensions.empty()) {
    pred.AddList(
        "EXISTS (SELECT 1 FROM history_search_docs d WHERE d.item_seq = i.seq AND "
        "d.extension IN (",
        f.Extensions);
    pred.conditions.back() += Sql(")");
  }
  for (size_t k = 0; k < f.Terms.size(); ++k) {
    const std::string& term = f.Terms[k];
    const size_t runes = base::RuneCount(term);
    const bool dense = k < pred.dense_terms.size() && pred.dense_terms[k];
    const bool listed = k < pred.term_docs.size() && pred.term_docs[k].has_value();
    if (listed && !dense && runes > 0) {
      // The plan already read the index's documents for the term.
      pred.Add(kDocItems + Sql("SELECT value FROM json_each(?)))"));
      pred.args.push_back(V(*pred.term_docs[k]));
    } else if ((runes >= 3 || (runes > 0 && pred.short_ready)) && !dense) {
      // The trigram index matches a phrase of three or more characters exactly (it is case
      // sensitive and the texts are folded), so its documents need no containment re-check; a
      // character or a pair is one token of the short-term index, which holds exactly the
      // documents that contain it.
      const bool trigram = runes >= 3;
      const std::string& phrase = pred.owned.emplace_back(FtsPhrase(term));
      // Uncorrelated, so SQLite computes the set a single time per statement.
      pred.Add(kDocItems +
               (trigram ? Sql("SELECT rowid FROM history_search_fts WHERE history_search_fts "
                              "MATCH ?))")
                        : Sql("SELECT rowid FROM short_idx.short_terms WHERE short_terms MATCH "
                              "?))")));
      pred.args.push_back(V(phrase));
    } else {
      // A short term while the short-term index is incomplete, the empty term, or a term so
      // common that walking the newest items finds a page sooner than the index: scan the
      // folded texts.
      pred.Add(kContainsTerm);
      pred.args.push_back(V(term));
    }
  }
}

base::Status PlanTerms(Conn& conn, const base::Context& ctx, const std::vector<std::string>& terms,
                       Predicate& pred) {
  pred.dense_terms.assign(terms.size(), false);
  pred.term_docs.assign(terms.size(), std::nullopt);
  ZUVI_ASSIGN_OR_RETURN(
      int64_t docs, conn.QueryInt64(ctx, "SELECT coalesce(max(id), 0) FROM history_search_docs"));
  // A term found in at least one document of this many gives a page after a short walk.
  const int64_t threshold = std::max<int64_t>(256, docs / 256);
  for (size_t k = 0; k < terms.size(); ++k) {
    const size_t runes = base::RuneCount(terms[k]);
    if (runes == 0 || (runes < 3 && !pred.short_ready)) continue;
    const std::string phrase = FtsPhrase(terms[k]);
    const Value args[] = {V(phrase)};
    ZUVI_ASSIGN_OR_RETURN(
        Rows rows,
        conn.Query(ctx,
                   runes >= 3 ? Sql("SELECT rowid FROM history_search_fts WHERE history_search_fts "
                                    "MATCH ? ORDER BY rowid DESC")
                              : Sql("SELECT rowid FROM short_idx.short_terms WHERE short_terms "
                                    "MATCH ? ORDER BY rowid DESC"),
                   args));
    std::string ids = "[";
    int64_t seen = 0;
    bool complete = true;
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(bool more, rows.Next());
      if (!more) break;
      const int64_t id = rows.Int64(0);
      ++seen;
      if (seen == kDenseProbe) {
        // The newest matches tell the term's density among the newest documents, which is what
        // a walk from the newest item meets.
        const int64_t span = std::max<int64_t>(1, docs - id + 1);
        if (kDenseProbe * docs >= threshold * span) {
          pred.dense_terms[k] = true;
          break;
        }
      }
      if (seen > kMaxListedDocs) {
        // Too many to list: the query searches the index itself.
        complete = false;
        break;
      }
      if (seen > 1) ids += ',';
      ids += std::to_string(id);
    }
    if (!pred.dense_terms[k] && complete) pred.term_docs[k] = ids + "]";
  }
  return {};
}

}  // namespace internal

}  // namespace zuvi::store
