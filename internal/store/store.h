// Store: the engine's single handle on its SQLite database zuvi.db (schema version 12).
//
// The store owns two connection pools for its whole life: the write handle (one connection; every
// write, every transaction and every read outside the search paths) and the read-only search handle
// (one connection; history searches, counts and catalogues in read transactions). It is the only
// writer of the file. Every outside value is bound as a statement parameter; statement texts are
// made only of fixed fragments and placeholders.
//
// Thread safety: a Store may be used by many threads at once. Every operation runs on the caller's
// thread and is serialised by the write handle's single connection (searches wait only for the
// search connection). NextSendSequence takes the send-sequence mutex before the write connection;
// nothing else takes it. No method may be called after Close.
//
// Errors: the fixed kinds below are compared by identity (err.Is); SQLite failures come back from
// the database layer unchanged. Nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/store/conn.h"
#include "internal/store/records.h"

namespace zuvi::store {

namespace internal {
struct UnreadableItems;
class ShortIndexMend;
}  // namespace internal

inline constexpr int kSchemaVersion = 12;

inline const base::ErrorKind kErrNoHistoryItem{"store: no such history item"};
inline const base::ErrorKind kErrHistoryRevision{"store: history item revision mismatch"};
inline const base::ErrorKind kErrNoHistoryPart{"store: no such history item part"};
inline const base::ErrorKind kErrNoDevice{"store: no such device"};
inline const base::ErrorKind kErrNoBinding{"store: no such binding"};
inline const base::ErrorKind kErrDeviceRevision{"store: device revision mismatch"};
inline const base::ErrorKind kErrBindingRevision{"store: binding revision mismatch"};
inline const base::ErrorKind kErrDeviceKeyConflict{
    "store: device id or key already registered with another key"};
inline const base::ErrorKind kErrInvalidPolicy{"store: invalid binding policy"};
inline const base::ErrorKind kErrEmptyBindingUpdate{"store: empty binding update"};
inline const base::ErrorKind kErrNoChannel{"store: no such channel"};
inline const base::ErrorKind kErrChannelRevision{"store: channel revision mismatch"};
inline const base::ErrorKind kErrNoRelayRoute{"store: no relay route for device"};
inline const base::ErrorKind kErrNoRelayToken{"store: no relay token for device"};
inline const base::ErrorKind kErrOriginalImagesV2{
    "store: original_images_v2 requires original_images"};
inline const base::ErrorKind kErrSearchIncomplete{"store: search index incomplete"};
inline const base::ErrorKind kErrInvalidCatalogueField{"invalid catalogue field"};
inline const base::ErrorKind kErrSchemaNewer{"store: database schema is newer"};
inline const base::ErrorKind kErrInvalidSendSequence{"invalid stored send sequence"};
inline const base::ErrorKind kErrExhaustedSendSequence{"invalid or exhausted send sequence"};
// The database file is damaged (see Open); the same kind as the database layer's.
inline const base::ErrorKind& kErrDamaged = sqldb::kErrDamaged;

// The meta key of the channel auto-registration block marker for an instance and remote context.
std::string ChannelAutoregistrationBlock(std::string_view instance_id,
                                         std::span<const uint8_t> remote_context);

struct OpenOptions {
  // Rebuilds a missing or out-of-step short-term index on a thread of the store's own; tests
  // turn it off and call BuildShortIndex themselves.
  bool build_short_index = true;
  // Documents indexed per write transaction of that rebuild.
  int short_index_batch = 2000;
};

class Store {
 public:
  // Opens, creates if needed, and migrates the database at path (its directory exists), with its
  // short-term index file beside it. The clock gives "now" where an operation takes the wall
  // clock itself; it must outlive the store.
  //
  // A damaged file: when the last process that used it ended without closing it (its
  // write-ahead log is still there), SQLite's integrity check runs before anything is written.
  // Faults it finds, and SQLite finding the file damaged at any step of the open, leave the file
  // (and its log) as they are: the store opens marked damaged (Damage), reading what is still
  // readable and writing nothing, so that what it holds can be seen and saved. Only a file this
  // version cannot read at all (its header or table definitions damaged, or another schema
  // version) fails, with kErrDamaged naming the file and what showed the damage. Damage a
  // statement finds later marks the store the same way: every write fails with kErrDamaged while
  // reads go on; Close then writes nothing either.
  //
  // Damage that lies only in what the store derives from the items (see derived_mend.h) is
  // mended instead, by the open or at the write connection's next lease, and the mark taken off;
  // damage of the short-term index's file never marks zuvi.db (see short_mend.h). A read or a
  // copy that met such damage is run again once it is mended.
  //
  // A sound file that the store did not write last (one rebuilt from another file's rows, as the
  // README's recovery does) or whose rows disagree with its items gets the rows derived from its
  // items rebuilt before it serves (see DerivedRebuild); checking a sound file costs a walk of
  // three small indexes.
  static base::Result<std::unique_ptr<Store>> Open(const std::filesystem::path& path,
                                                   base::Clock& clock = base::RealClock(),
                                                   OpenOptions options = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Stops the short-term index rebuild, records what the index reflects, then closes the search
  // handle and the write handle; the failures are joined. After a deferred write it first moves
  // every write into the database file and flushes it, and fails when it cannot.
  base::Status Close();

  // The damage found in the file (kErrDamaged naming the file and what showed it), once a check
  // or a statement found it; nullopt while the file is sound.
  std::optional<base::Error> Damage() const;
  // How many items the damaged file names (by their order rows) whose rows cannot be read; 0
  // while it is sound. Found at the first call after the damage, one read per item, then kept:
  // the file is no longer written. The listings and counts (ListHistory, SearchHistory,
  // CountHistorySearches, SearchCandidates) pass those items over and answer from the rest.
  base::Result<int64_t> UnreadableHistoryItems(const base::Context& ctx);
  // What the open rebuilt of the rows derived from the items, and why (a file written by
  // something other than the store, as a recovery is, or rows that disagree with the items), or
  // empty when it found them agreeing. A rebuild leaves every item not ready: the history's
  // search repair derives their documents again.
  const std::string& DerivedRebuild() const { return derived_rebuild_; }
  // Called with what was made again each time the store mends damage while it serves (see
  // DerivedRebuild for the open's), on the thread whose write met it; for the log.
  void SetOnMended(std::function<void(const std::string&)> fn);

  // ---- short-term index ----
  // True once every search document is in the short-term index; until then searches and counts
  // test one- and two-character terms by containment.
  base::Result<bool> ShortIndexReady();
  // Runs the rest of the rebuild on the caller's thread, batch by batch (each batch its own write
  // transaction); returns when the index is complete or ctx ends.
  base::Status BuildShortIndex(const base::Context& ctx);

  // ---- meta and send sequence ----
  // nullopt: the key was never written (no error).
  base::Result<std::optional<Bytes>> Meta(std::string_view key);
  base::Status SetMeta(std::string_view key, std::span<const uint8_t> value);
  // On stable storage when it returns: the write runs at synchronous FULL on a dedicated
  // connection.
  base::Status SetMetaDurable(const base::Context& ctx, std::string_view key,
                              std::span<const uint8_t> value);
  base::Result<uint64_t> NextSendSequence(const base::Context& ctx);

  // ---- devices and bindings ----
  // The single-record readers are GetDevice, GetBinding, GetChannel, GetRelayRoute and
  // GetRelayToken, so that the method names do not hide the record types inside the class.
  base::Result<Device> AddDevice(std::string_view id, std::span<const uint8_t> public_key,
                                 std::string_view reported_name);
  base::Result<Device> GetDevice(std::string_view id);
  base::Result<std::vector<Device>> Devices();
  base::Result<std::vector<Device>> RevokedDevices();
  base::Result<Device> SetDeviceName(std::string_view id, int64_t expected, std::string_view name);
  base::Result<Device> TrustDevice(std::string_view id, int64_t expected);
  base::Status ApproveDevice(std::string_view id, int64_t expected,
                             const std::map<std::string, int64_t>& bindings);
  base::Status RevokeDevice(std::string_view id, int64_t expected);
  base::Result<bool> SetDeviceInfo(std::string_view device_id, std::string_view binding_id,
                                   uint64_t trust_revision, std::string_view kind,
                                   std::string_view os);

  base::Result<Binding> AddBinding(std::string_view id, std::string_view device_id,
                                   std::string_view instance_id,
                                   std::span<const uint8_t> remote_context);
  base::Result<Binding> GetBinding(std::string_view id);
  base::Result<std::vector<Binding>> Bindings(std::string_view device_id);
  base::Result<Binding> InstanceBinding(std::string_view device_id, std::string_view instance_id);
  base::Result<std::vector<Binding>> InstanceBindings(std::string_view instance_id);
  base::Result<Binding> AuthorizeBinding(std::string_view id, int64_t expected);
  base::Result<Binding> SetBindingSync(std::string_view id, int64_t expected, bool enabled);
  base::Result<Binding> SetBindingPolicy(std::string_view id, int64_t expected,
                                         const BindingPolicy& policy);
  base::Result<Binding> UpdateBinding(std::string_view id, int64_t expected,
                                      std::optional<bool> enabled,
                                      const std::optional<BindingPolicy>& policy);
  base::Status ReportBinding(std::string_view id, int64_t last_active_ms,
                             std::string_view last_error);
  base::Status RemoveBinding(std::string_view id, int64_t expected);
  base::Status SetBindingEndpoint(std::string_view id, std::span<const uint8_t> endpoint,
                                  bool ticket);

  // ---- channels ----
  base::Result<Channel> AddChannel(std::string_view id, std::string_view instance_id,
                                   std::span<const uint8_t> remote_context,
                                   std::string_view reported_name);
  // An empty Channel (empty ID) and no error when no channel results.
  base::Result<Channel> EnsureChannel(std::string_view id, std::string_view instance_id,
                                      std::span<const uint8_t> remote_context,
                                      std::string_view reported_name);
  base::Result<Channel> ChannelByContext(std::string_view instance_id,
                                         std::span<const uint8_t> remote_context);
  base::Result<Channel> GetChannel(std::string_view id);
  base::Result<std::vector<Channel>> Channels();
  base::Result<Channel> SetChannelName(std::string_view id, int64_t expected,
                                       std::string_view name);
  base::Result<Channel> SetChannelEnabled(std::string_view id, int64_t expected, bool enabled);
  base::Result<Channel> SetChannelAutoApply(std::string_view id, int64_t expected, bool auto_apply);
  base::Status ReportChannel(std::string_view id, int64_t last_active_ms,
                             std::string_view last_error);
  base::Status RemoveChannel(std::string_view id, int64_t expected);

  // ---- history items ----
  base::Result<uint64_t> HistoryRevision();
  base::Result<InsertResult> InsertHistory(const HistoryItem& item);
  // The same with the given durability; a committed item is returned even when the connection's
  // own durability cannot be restored afterwards (that connection is then discarded).
  base::Result<InsertResult> InsertHistory(const HistoryItem& item, Durability durability);
  base::Result<InsertResult> InsertHistoryDedup(const std::optional<Dedup>& dedup,
                                                const HistoryItem& item);
  // The request-path readers (GetHistory, ListHistory, ListHistoryTags and the searches below)
  // take the caller's context: when it ends, the running statement is interrupted and the call
  // fails with the context's error. The GetHistory without a context serves background work and
  // is never cancelled.
  base::Result<HistoryItem> GetHistory(const base::Context& ctx, std::string_view id,
                                       int64_t now_ms, bool with_inline);
  base::Result<HistoryItem> GetHistory(std::string_view id, int64_t now_ms, bool with_inline);
  // The item's projection (no tags or sync rows) with Parts holding only its part at position
  // part (0-based, as in GetHistory's Parts), inline bytes included, read in one statement by
  // the item's ID and the part's key: the cost does not grow with the item's part count.
  // kErrNoHistoryItem as GetHistory; kErrNoHistoryPart when the item has no part there.
  base::Result<HistoryItem> GetHistoryPart(const base::Context& ctx, std::string_view id,
                                           size_t part, int64_t now_ms);
  base::Result<HistoryPage> ListHistory(const base::Context& ctx, const HistoryQuery& query);
  base::Result<UpdateResult> UpdateHistory(std::string_view id, uint64_t expected,
                                           const std::optional<std::vector<std::string>>& tags,
                                           std::optional<int64_t> expires_ms, int64_t now_ms);
  base::Result<DeleteResult> DeleteHistory(std::string_view id, uint64_t expected);
  // Deletes the items of the batch in one transaction, each under its own revision check as
  // DeleteHistory makes it; an item that is missing or at another revision is left and reported
  // in its outcome, the others are deleted all together or (on a failure) none. When the batch
  // removes most of the history's search documents, the full-text indexes are rebuilt from the
  // documents that remain instead of removing each deleted document from them; when it removes
  // nearly all of them, the files are then rewritten without their free pages. Afterwards the log
  // is checkpointed and emptied, so that the deleted content leaves the files (see Erased).
  // With stop_at_stale, the first item found at another revision ends the batch: the items
  // before it are deleted, it and those after it are left, and Outcomes ends with its kStale.
  base::Result<BatchDeleteResult> DeleteHistoryItems(std::span<const HistoryDeletion> items,
                                                     bool stop_at_stale = false);
  base::Result<DeleteResult> RollbackHistoryDedup(std::string_view id, const DedupKey& key);
  // The items and the bytes the history owns: every part the history keeps, source applications,
  // annotation payloads and assets. Reads every row: for a figure kept up to date across inserts
  // add HistoryItemBytes of each new item instead.
  base::Result<HistoryTotalsResult> HistoryTotals();
  // One item's share of HistoryTotals().Bytes, by its seq (0 for a seq that names no item).
  base::Result<int64_t> HistoryItemBytes(int64_t seq);
  base::Result<bool> BlobInUse(std::string_view blob);
  base::Result<std::set<std::string>> ReferencedBlobs();

  // ---- sync state, dedup, cleanup, expiry ----
  base::Result<uint64_t> SetSyncState(std::string_view id, std::string_view state,
                                      const std::map<std::string, BackendSync>& backends,
                                      const std::vector<TargetSync>& targets, int64_t now_ms);
  base::Result<std::vector<std::string>> InterruptPending(int64_t now_ms);
  base::Result<ExpiredResult> ExpiredHistory(int64_t now_ms);
  base::Status PutDedup(const Dedup& dedup);
  base::Result<bool> HasDedup(const DedupKey& key, int64_t now_ms, int64_t ttl_ms);
  base::Result<DedupLookup> LookupDedup(const DedupKey& key, int64_t now_ms, int64_t ttl_ms);
  base::Result<RelayReceipt> LookupRelayReceipt(std::string_view source,
                                                std::string_view transfer_id,
                                                std::string_view signature, int64_t now_ms,
                                                int64_t ttl_ms);
  base::Status DeleteDedup(const DedupKey& key);
  base::Result<bool> HasOtherDedupView(const DedupKey& key, std::string_view second_view,
                                       int64_t now_ms, int64_t ttl_ms);
  base::Result<OrdinaryReceiveDedup> LookupOrdinaryReceiveDedup(const DedupKey& key, int64_t now_ms,
                                                                int64_t ttl_ms);
  // Items oldest first by creation time, projection only (no tags, parts or sync rows); with
  // created_at_most > 0 only those created at or before it. Walks the creation-time index: the
  // cost is the rows returned, not the history's size.
  base::Result<std::vector<HistoryItem>> HistoryCleanupCandidates(
      const std::vector<std::string>& protected_tags, int64_t exclude_seq, int limit,
      std::string_view mode, int64_t created_at_most = 0);
  base::Result<int64_t> CleanupHistoryCount(const std::vector<std::string>& protected_tags);
  // Items oldest first in the history's listed order (order time, then sequence number), carrying
  // none of the protected tags and not exclude_seq, projection only. Walks the order index.
  base::Result<std::vector<HistoryItem>> HistoryCountCandidates(
      const std::vector<std::string>& protected_tags, int64_t exclude_seq, int limit);

  // ---- the history's clock ----
  // While the recorded reading is not Verified, every time the store stamps on an item (its
  // creation and order times at a capture's insert, its update time and expiry when they change)
  // is marked as stamped on this boot's clock; an imported item's times are an earlier clock's.
  // Recording a Verified reading forgets the marks.
  // nullopt before the first reading was recorded.
  base::Result<std::optional<HistoryClockReading>> HistoryClock();
  base::Status SetHistoryClock(const HistoryClockReading& reading);
  // Records seen_boot_ms as the recorded reading's SeenBootMs when it is of boot_id.
  base::Status SeeHistoryClock(const std::string& boot_id, int64_t seen_boot_ms);
  // In one transaction: the marks are forgotten (every item's times are an earlier boot's) and
  // reading, the first of its boot, is recorded.
  base::Status StartHistoryClockBoot(const HistoryClockReading& reading);
  // In one transaction: every item's creation, update, expiry and order times move by delta_ms
  // (an expiry stays above 0), reading is recorded and the history's revision moves on.
  base::Status MoveHistoryTimes(int64_t delta_ms, const HistoryClockReading& reading);
  // As MoveHistoryTimes, for the marked times alone. A marked order time becomes what the insert
  // would have given it with its moved creation time: no earlier than that, nor than any order
  // time before it, so that the order of every item is kept.
  base::Status MoveMarkedHistoryTimes(int64_t delta_ms, const HistoryClockReading& reading);

  // ---- imports, file cache, relay ----
  // nullopt when the record was never imported.
  base::Result<std::optional<std::string>> LookupHistoryImport(std::string_view source,
                                                               std::string_view record_id);
  base::Result<ImportLimits> HistoryImportLimits();
  base::Status ImportHistoryTags(const std::vector<std::string>& names);
  base::Result<std::vector<std::string>> ListHistoryTags(const base::Context& ctx);
  base::Result<std::vector<CachedFile>> CachedFiles();
  base::Status PutCachedFile(const CachedFile& file);
  base::Status PublishCachedFile(std::string_view id, int64_t completed_ms);
  base::Result<bool> RetireUnreferencedCachedFile(std::string_view id);
  base::Status ForgetCachedFile(std::string_view id);
  base::Result<bool> CachedFileReferenced(std::string_view id);
  base::Result<bool> CachedFileProtected(std::string_view id,
                                         const std::vector<std::string>& protected_tags);
  base::Status UpsertRelayRoute(const RelayRoute& route);
  base::Result<RelayRoute> GetRelayRoute(std::string_view device_id);
  base::Status DeleteRelayRoute(std::string_view device_id);
  base::Status UpsertRelayToken(const RelayToken& token);
  base::Result<RelayToken> GetRelayToken(std::string_view device_id, std::string_view origin);
  base::Result<std::vector<RelayToken>> DeleteRelayTokens(std::string_view device_id);
  base::Result<std::vector<RelayToken>> RelayTokens();
  base::Status RememberOfficialRelayMailbox(std::string_view origin);
  base::Result<int64_t> RelayMailboxDrain(std::string_view origin, int64_t stop_after_ms);
  base::Result<std::map<std::string, int64_t>> OfficialRelayMailboxes();

  // ---- search index ----
  // Rewrites the item's base documents, large texts with their sketches and ready mark from its
  // SearchDocs, SearchTexts, SearchReady and SearchBudget (item.Seq names it), in a transaction
  // of its own.
  base::Status RepairSearch(const HistoryItem& item);

  // ---- enrichment, annotations ----
  // nullopt when the item has no recorded run of that plugin.
  base::Result<std::optional<EnrichmentRecord>> EnrichmentStatus(std::string_view item_id,
                                                                 std::string_view plugin_id);
  base::Result<SaveEnrichmentResult> SaveEnrichment(const SaveEnrichmentInput& input);
  base::Result<std::vector<Annotation>> ListAnnotations(std::string_view item_id, int64_t now_ms);
  base::Result<AnnotationAsset> GetAnnotationAsset(std::string_view item_id,
                                                   std::string_view plugin_id,
                                                   std::string_view type,
                                                   std::string_view asset_key, int64_t now_ms);
  base::Result<std::vector<std::string>> DeletePluginEnrichments(std::string_view plugin_id);

  // ---- candidates and backend instances ----
  base::Status ReplaceVouches(std::string_view introducer_id, std::string_view instance_id,
                              const std::vector<Candidate>& candidates, int64_t now_ms,
                              int64_t max_age_ms);
  base::Status DropIntroducer(std::string_view introducer_id);
  base::Result<std::vector<Candidate>> Candidates(int64_t now_ms, int64_t max_age_ms);
  base::Status SetCandidateIgnored(std::string_view device_id, bool ignored, int64_t now_ms);
  base::Result<std::set<std::string>> IgnoredCandidates();
  base::Status RequestCandidate(std::string_view device_id, std::string_view instance_id,
                                int64_t now_ms);
  base::Result<std::vector<CandidateRequest>> CandidateRequests(int64_t now_ms, int64_t max_age_ms);
  base::Status ClearCandidateRequest(std::string_view device_id);
  base::Status BindBackendInstances(const std::vector<BackendInstance>& instances);

  // ---- history search (on the read-only search handle) ----
  // Up to 32 unready items with seq above after_seq, filled with inline part data.
  base::Result<std::vector<HistoryItem>> SearchUnready(int64_t after_seq);
  // Terms and extensions are matched through the index for the ready items. Without read.Derive
  // the call fails with kErrSearchIncomplete while an unready item could match; with it the
  // unready items that the other conditions select are read newest first, their documents derived
  // and tested (only as far back as the page reaches), and the page is complete (Ready). An item
  // with a large text (see search_text.h) matches a term its documents lack when the text holds
  // it: the text's sketch is tested first and the text read through read.OpenText only when the
  // sketch may hold the term; without an opener such a read fails with kErrSearchIncomplete.
  base::Result<SearchPage> SearchHistory(const base::Context& ctx, const SearchRead& read);
  // The counts, with derive, test the unready items as SearchHistory does (each item's documents
  // derived once for all filters), and with open the large texts as SearchHistory does (each text
  // read at most once for all filters).
  base::Result<SearchCounts> CountHistorySearches(const base::Context& ctx,
                                                  const std::vector<SearchFilter>& filters,
                                                  int64_t now_ms, const SearchDeriver& derive = {},
                                                  const TextOpener& open = {});
  // The "extension" catalogue, with derive, adds the extensions of the unready items' derived
  // documents instead of failing.
  base::Result<CandidatePage> SearchCandidates(const base::Context& ctx, std::string_view field,
                                               std::string_view query, std::string_view after_key,
                                               std::string_view exclude, int limit, int64_t now_ms,
                                               const SearchDeriver& derive = {});

  // The write handle, for tests and tools that inspect the file. Valid until Close.
  db::Handle& WriteHandle() { return *db_; }

 private:
  Store(std::unique_ptr<db::Handle> db, std::unique_ptr<db::Handle> search, base::Clock& clock,
        OpenOptions options, std::shared_ptr<const sqldb::DamageMark> damage);
  // Open's work, with the mark both handles share.
  static base::Result<std::unique_ptr<Store>> OpenMarked(
      const std::filesystem::path& path, base::Clock& clock, OpenOptions options,
      const std::shared_ptr<sqldb::DamageMark>& damage);
  int64_t NowMs() const { return clock_.Now(); }
  base::Result<InsertResult> Insert(const std::optional<Dedup>& dedup, const HistoryItem& item,
                                    Durability durability);
  base::Result<InsertResult> InsertOnce(const std::optional<Dedup>& dedup, const HistoryItem& item,
                                        Durability durability);
  // Starts the short-term index's rebuild on a thread of the store's own, unless one runs (it
  // goes on from where a remade index starts) or the store closes.
  void StartShortBuilder();
  // The builder thread: builds until the index is complete; a build cut short by the index's own
  // damage goes on once the index is remade.
  void RunShortBuilder();
  // Checkpoints the write handle's log completely (Close after a deferred write).
  base::Status FlushDeferred();
  // After a committed delete: with rewrite, rewrites both files without their free pages; then
  // checkpoints the log completely and empties it. Whether that left no deleted content behind.
  static bool EraseFreed(db::Conn& conn, bool rewrite);
  // The number of items and the sum of their total_bytes as of a history revision.
  struct ItemTally {
    uint64_t revision = 0;
    int64_t items = 0;
    int64_t total_bytes = 0;
  };
  // Raises the import limits to the history's items and bytes with the imported item just
  // inserted at revision; counts them only when something besides imports changed the history
  // since the last tally. Returns the tally to keep once the transaction commits.
  // REQUIRES: inside the insert's transaction on the write connection.
  base::Result<ItemTally> RaiseImportLimits(db::Conn& conn, const HistoryItem& item,
                                            uint64_t revision);

  // A read transaction on the search connection with the history revision of its snapshot and,
  // when there are few, the seqs of the unready items as of that snapshot.
  struct SearchSnapshot {
    std::optional<db::Tx> tx;
    uint64_t revision = 0;
    std::optional<std::vector<int64_t>> unready;
    bool short_ready = false;  // the short-term index is complete in this snapshot
  };
  base::Result<SearchSnapshot> BeginSearch(db::Conn& conn, const base::Context& ctx);
  // Whether every item the read selects (without its text conditions) is ready; unless scan (the
  // caller then tests the unready items itself), fails with kErrSearchIncomplete when one is not
  // and the read has terms or extensions. unreadable: see internal::Predicate.
  base::Result<bool> CheckSearchReady(db::Conn& conn, const base::Context& ctx,
                                      const SearchRead& read, const std::vector<int64_t>* unready,
                                      bool scan = false, const std::string* unreadable = nullptr);
  // Commits tx while no search can fix its snapshot, then records the items' ready marks.
  // REQUIRES: the write lease held.
  base::Status CommitReady(db::Tx& tx, std::span<const std::pair<int64_t, bool>> marks);
  base::Status LoadUnready();
  // The same on the write connection the caller leased.
  base::Status LoadUnready(db::Conn& conn);
  // SearchCandidates' work, passing the unreadable items over (see internal::Predicate).
  base::Result<CandidatePage> CatalogueRows(const base::Context& ctx, std::string_view field,
                                            std::string_view query, std::string_view after_key,
                                            std::string_view exclude, int limit, int64_t now_ms,
                                            const SearchDeriver& derive,
                                            const std::string* unreadable);
  // Takes the write lease, whose hooks mend the damage a read found where they can; gives whether
  // nothing is known damaged any more.
  bool MendFound(const base::Context& ctx);
  // Drops what was found of the damage, once the file is mended.
  void ForgetUnreadable();
  // The JSON array of the damaged file's unreadable items (see UnreadableHistoryItems).
  base::Result<std::shared_ptr<const std::string>> UnreadableList(const base::Context& ctx);
  // Runs read(nullptr) while the file is sound; in a damaged file (known before, or found by
  // that run) read(list) with the unreadable items' list, so that what can be read is answered.
  // A sound file pays one flag test.
  template <typename Read>
  auto AroundDamage(const base::Context& ctx, Read&& read) -> decltype(read(nullptr)) {
    const auto damaged = [&] { return damage_ && damage_->damaged(); };
    // Damage found since (by a read that could answer around it) may be mended by now.
    if (damaged()) (void)MendFound(ctx);
    if (!damaged()) {
      auto out = read(nullptr);
      if (out || !out.error().Is(kErrDamaged)) return out;
      // Damage where the store makes everything again (the short-term index, what it derives
      // from the items) is mended at the write connection's next lease: the read goes again.
      if (MendFound(ctx)) return read(nullptr);
      if (!damaged()) return out;
    }
    auto list = UnreadableList(ctx);
    if (!list) return base::Err(std::move(list).error());
    return read(list->get());
  }
  // Drops deleted items from unready_ (after their delete committed).
  void ForgetUnready(std::span<const int64_t> seqs);

  std::unique_ptr<db::Handle> db_;
  std::unique_ptr<db::Handle> search_;
  base::Clock& clock_;
  std::mutex send_seq_mu_;
  // Guards unready_: held exclusively across a commit that changes ready marks and the update of
  // the set, and shared while a search fixes its snapshot, so the two always agree.
  std::shared_mutex ready_mu_;
  std::set<int64_t> unready_;  // seqs of items without a ready mark
  // The tally of the last committed import: every change of the history raises its revision, so
  // a tally one revision behind an import is that import's predecessor.
  std::mutex tally_mu_;
  std::optional<ItemTally> tally_;  // guarded by tally_mu_
  // A deferred write committed: Close makes it durable with a checkpoint it checks, rather than
  // trusting the unchecked one of the last connection's close.
  std::atomic<bool> deferred_writes_{false};
  OpenOptions options_;
  // Set once the file is known to be damaged (see Open); shared by both handles.
  std::shared_ptr<const sqldb::DamageMark> damage_;
  std::string derived_rebuild_;  // set by Open
  std::mutex unreadable_mu_;
  std::shared_ptr<const internal::UnreadableItems> unreadable_;  // guarded by unreadable_mu_
  // Tells of a mend while the store serves.
  void Mended(const std::string& what);
  std::mutex mended_mu_;
  std::function<void(const std::string&)> on_mended_;  // guarded by mended_mu_
  // Remakes the short-term index's file when a statement finds it damaged.
  std::shared_ptr<internal::ShortIndexMend> short_mend_;
  // The background rebuild of the short-term index; cancelled and joined by Close.
  std::pair<base::Context, base::CancelFunc> short_ctx_ =
      base::WithCancel(base::Context::Background());
  std::mutex short_builder_mu_;
  std::thread short_builder_;    // guarded by short_builder_mu_
  bool short_building_ = false;  // guarded by short_builder_mu_
  bool short_closing_ = false;   // guarded by short_builder_mu_
};

}  // namespace zuvi::store
