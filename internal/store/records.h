// The records the store reads and writes: devices, bindings, channels, history items with their
// parts and sync rows, search documents and queries, enrichment results, candidates, relay routes.
//
// Thread safety: plain values; distinct objects may be used from distinct threads freely.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/store/search_text.h"

namespace zuvi::store {

// Opaque bytes as stored in BLOB columns.
using Bytes = std::vector<uint8_t>;

// ---- Devices and bindings ----

struct Device {
  std::string ID;
  Bytes PublicKey;
  std::string Name;
  std::string ReportedName;
  std::string DeviceKind;
  std::string DeviceOS;
  std::string Trust;  // "pending", "trusted" or "revoked"
  int64_t Revision = 0;
  int64_t CreatedMs = 0;
  int64_t UpdatedMs = 0;
};

inline constexpr std::string_view kPolicyDisabled = "disabled";
inline constexpr std::string_view kPolicySendOnly = "send_only";
inline constexpr std::string_view kPolicyReceiveOnly = "receive_only";
inline constexpr std::string_view kPolicyBidirectional = "bidirectional";

struct BindingPolicy {
  std::string Text;
  std::string Images;
  std::string Files;

  // Each field is exactly one of the four policy values (an empty value is not valid).
  bool Valid() const;
  // A copy in which every empty field is "bidirectional".
  BindingPolicy Normalized() const;

  bool operator==(const BindingPolicy&) const = default;
};

struct Binding {
  std::string ID;
  std::string DeviceID;
  std::string InstanceID;
  Bytes RemoteContext;
  std::string State;  // "pending" or "authorized"
  bool SyncEnabled = true;
  BindingPolicy Policy;
  int64_t AuthRevision = 0;
  int64_t Revision = 0;
  int64_t CreatedMs = 0;
  int64_t UpdatedMs = 0;
  int64_t LastActiveMs = 0;
  std::string LastError;
  Bytes Endpoint;  // sensitive: routing only, never logged
  bool Ticket = false;
};

// ---- Channels ----

struct Channel {
  std::string ID;
  std::string InstanceID;
  Bytes RemoteContext;  // sensitive
  std::string Name;
  std::string ReportedName;
  bool Enabled = true;
  bool AutoApply = true;
  int64_t Revision = 0;
  int64_t CreatedMs = 0;
  int64_t UpdatedMs = 0;
  int64_t LastActiveMs = 0;
  std::string LastError;
};

// ---- Search documents ----

struct SearchDocument {
  std::string Text;       // body: shown, the source of previews
  std::string Folded;     // the caller's folded form of Text; indexed and matched
  std::string Extension;  // a file extension without its dot, or empty
  std::string Kind;       // doc_kind; empty means "text" (base) or "derived" (enrichment)
};

// A plain text of an item too large for the trigram index: it stays in its part's blob and the
// index keeps its sketch (see search_text.h), which a search tests before it reads the text.
struct SearchText {
  int Part = 0;           // the part's position in the item
  int Doc = 0;            // its place among the item's base documents (SearchDocs, in part order)
  int64_t Bytes = 0;      // the text's size
  bool Sketched = false;  // Sketch is the text's (its bytes were checked as it was built)
  TextSketch Sketch;
};

// ---- History items ----

struct HistoryPart {
  std::string Kind;  // "rep" or "file"
  std::string MIME;
  std::string Name;
  int64_t Size = 0;
  Bytes Inline;
  std::string Blob;
  std::string Ref;
  std::string Version;
};

struct BackendSync {
  std::string State;
  std::string Disposition;
  std::string ErrorCode;
};

struct TargetSync {
  std::string BackendID;
  std::string TargetKind;
  std::string TargetID;
  std::string State;
  std::string ReceiptStage;
  std::string TransportRoute;
  std::string ErrorCode;
  int64_t UpdatedMs = 0;
};

struct HistoryItem {
  // Read only by the insert.
  std::vector<SearchDocument> SearchDocs;
  std::vector<SearchText> SearchTexts;
  bool SearchReady = false;
  int64_t SearchBudget = 0;

  bool SyncBlocked = false;
  int64_t Seq = 0;      // set by the store
  int64_t OrderMs = 0;  // set by the store
  std::string ID;
  uint64_t Revision = 0;
  std::string Kind;
  std::string OriginKind;
  std::string DeviceID;
  std::string PluginID;
  Bytes SourceApplication;
  int64_t CreatedMs = 0;
  int64_t UpdatedMs = 0;
  int64_t ExpiresMs = 0;
  std::string SyncState;
  int64_t TotalBytes = 0;
  std::vector<std::string> Tags;
  std::vector<HistoryPart> Parts;
  // Absent when the item has no backend rows.
  std::optional<std::map<std::string, BackendSync>> BackendStates;
  std::vector<TargetSync> SyncTargets;
  // Read only by the insert.
  std::string ImportSource;
  std::string ImportRecord;
};

struct HistoryFilter {
  std::vector<std::string> Kinds;
  std::vector<std::string> OriginKinds;
  std::vector<std::string> Tags;
  std::string DeviceID;
  int64_t FromMs = 0;
  int64_t BeforeMs = 0;

  bool operator==(const HistoryFilter&) const = default;
};

struct HistoryQuery {
  HistoryFilter Filter;
  int64_t Upper = 0;
  int64_t After = 0;
  int64_t AfterTime = 0;
  int Limit = 0;
  int64_t NowMs = 0;
};

struct HistoryPage {
  std::vector<HistoryItem> Items;
  uint64_t Revision = 0;
  int64_t Upper = 0;
};

struct DedupKey {
  std::string Source;
  std::string Transfer;
  std::string View;
};

struct Dedup {
  DedupKey Key;
  std::string RelaySignature;
  int64_t NowMs = 0;
  int64_t TTLMs = 0;
  int Max = 0;
};

// When a write reaches stable storage. kDeferred: the commit does not wait for it; the next kNow
// write, a checkpoint or the store's close makes it durable together with every write before it,
// and a crash of the system before then loses the deferred writes since the last durable one
// (each whole or not at all; the database stays consistent).
enum class Durability { kNow, kDeferred };

struct InsertResult {
  int64_t Seq = 0;
  uint64_t Revision = 0;
};

struct UpdateResult {
  HistoryItem Item;
  bool Changed = false;
  uint64_t Revision = 0;
};

struct DeleteResult {
  std::vector<std::string> Blobs;
  uint64_t Revision = 0;  // 0: nothing was deleted
  int64_t Bytes = 0;      // the deleted item's share of Store::HistoryTotals().Bytes
};

// One item of a batch delete: the item's ID and the revision it must have (0: any revision).
struct HistoryDeletion {
  std::string ID;
  uint64_t Expected = 0;
};

// What a batch delete did with one of its items: deleted it, found no such item (also for an ID
// repeated in the batch), or found it at another revision and left it.
enum class DeletionOutcome { kDeleted, kMissing, kStale };

struct BatchDeleteResult {
  std::vector<DeletionOutcome> Outcomes;  // one per item of the batch (or up to the stop), in order
  std::vector<std::string> Blobs;         // the blobs the deleted items referred to
  uint64_t Revision = 0;                  // 0: nothing was deleted
  int64_t Bytes = 0;  // the deleted items' share of Store::HistoryTotals().Bytes
  // The deleted content is gone from the files: after a delete of nearly all of the history the
  // files were rewritten without their free pages, after a smaller one the freed pages were
  // overwritten;
  // either way the log was then copied into the files and emptied. False when that could not
  // complete (a reader kept the checkpoint waiting, or the rewrite failed); the content may then
  // stay in free pages or the log until a later checkpoint or rewrite.
  bool Erased = false;
};

struct HistoryTotalsResult {
  int64_t Items = 0;
  int64_t Bytes = 0;
};

// ---- Sync state, dedup, cleanup ----

enum RelayReceipt : int {
  RelayReceiptNone = 0,
  RelayReceiptOtherSignature = 1,
  RelayReceiptDiscarded = 2,
  RelayReceiptReceived = 3,
  RelayReceiptCommitted = 4,
};

struct ExpiredResult {
  std::vector<std::string> IDs;
  std::vector<std::string> Blobs;
  uint64_t Revision = 0;
};

// The last reading of the clocks the history's times agree with: the wall clock, the boot it was
// read in and the time since that boot (suspension counted), both in milliseconds; and what is
// known of that boot's wall clock.
struct HistoryClockReading {
  std::string BootID;
  int64_t WallMs = 0;
  int64_t BootMs = 0;
  // A time service synchronised the wall clock at some reading of this boot. Until then, the
  // store marks the times it stamps as this boot's (history_clock_stamps).
  bool Verified = false;
  // The time since the boot from which cuts by age wait for a while, unless Verified.
  int64_t HoldFromBootMs = 0;
  // What the settings of the wall clock seen in this boot before it was verified add up to: the
  // items of earlier boots did not follow them.
  int64_t UnverifiedSetMs = 0;
  // How long cuts by age had waited before HoldFromBootMs, summed over the boots since the clock
  // was last verified or set: the wait is a bound on the running time, not on each boot's.
  int64_t HeldMs = 0;
  // The boot clock at the last look while cuts waited (this boot's wait so far runs from
  // HoldFromBootMs to it).
  int64_t SeenBootMs = 0;
};

struct DedupLookup {
  bool Seen = false;
  bool Committed = false;
};

struct OrdinaryReceiveDedup {
  bool Seen = false;
  bool Committed = false;
  bool OnlyHedge = false;
};

// ---- Imports, file cache, relay ----

struct ImportLimits {
  int64_t MaxItems = 0;
  int64_t MaxBytes = 0;
  int64_t MaxStoredBytes = 0;
};

struct CachedFile {
  std::string ID;
  std::string Name;
  int64_t Size = 0;
  int64_t CompletedMs = 0;
  bool Available = true;
};

struct RelayRoute {
  std::string DeviceID;
  std::string RelayOrigin;
  std::string MailboxID;
  std::string DeliveryToken;  // credential: never logged
  int64_t MaxBytes = 0;
  uint64_t Epoch = 1;
  int64_t UpdatedMs = 0;
  bool OriginalImages = false;
  bool OriginalImagesV2 = false;
  bool MultiOrigin = false;
};

struct RelayToken {
  std::string DeviceID;
  std::string RelayOrigin;
  std::string DeliveryToken;  // credential: never logged
  std::string TokenHash;
  uint64_t Epoch = 1;
  int64_t CreatedMs = 0;
};

// ---- Enrichment ----

struct EnrichmentRecord {
  std::string PluginID;
  std::string PluginVersion;
  std::string Status;  // "ok", "skipped" or "failed"
  int64_t UpdatedMs = 0;
};

struct AnnotationAsset {
  std::string Key;
  std::string MIME;
  std::string Blob;
  int64_t ByteSize = 0;
};

struct Annotation {
  std::string PluginID;
  std::string Type;
  std::string PluginVersion;
  Bytes PayloadJSON;
  std::vector<AnnotationAsset> Assets;
  int64_t UpdatedMs = 0;
};

struct SaveEnrichmentInput {
  std::string ItemID;
  std::string PluginID;
  std::string PluginVersion;
  std::string Status;
  std::vector<std::string> AddTags;
  std::vector<Annotation> Annotations;
  std::vector<SearchDocument> SearchDocs;
  int64_t SearchBudget = 0;
  int MaxTags = 0;
  int64_t NowMs = 0;
};

struct SaveEnrichmentResult {
  uint64_t HistoryRevision = 0;  // 0 when nothing changed
  uint64_t ItemRevision = 0;
  std::vector<std::string> ReleasedBlobs;
  bool Changed = false;
  int64_t BytesDelta = 0;  // how the item's share of Store::HistoryTotals().Bytes changed
};

// ---- Candidates and backend instances ----

struct Candidate {
  std::string DeviceID;
  std::string InstanceID;
  std::string IntroducerID;
  std::string Name;
  Bytes Address;  // sensitive
  int64_t SeenMs = 0;
};

struct CandidateRequest {
  std::string DeviceID;
  std::string InstanceID;
  int64_t RequestedMs = 0;
};

struct BackendInstance {
  std::string ID;
  std::string Implementation;
  std::string ConfigHash;
};

// ---- History search ----

struct SearchSource {
  std::string Kind;  // "local", "device", or an origin kind
  std::string DeviceID;

  bool operator==(const SearchSource&) const = default;
};

struct SearchFilter {
  HistoryFilter Filter;  // the embedded history filter
  std::vector<std::string> Terms;
  std::vector<std::string> Types;
  std::vector<std::string> Extensions;
  bool TagAny = false;
  std::vector<SearchSource> Sources;

  bool operator==(const SearchFilter&) const = default;
};

// Sets item.SearchDocs to the documents indexing derives from the item's parts (given with their
// inline bytes); the search reads use it for the items whose documents are not in the index.
using SearchDeriver = std::function<void(HistoryItem& item)>;

// Opens a stored part's bytes for reading (its blob's data file): how a search reads the texts
// too large for the index.
using TextOpener = std::function<base::Result<TextReadAt>(const HistoryPart& part)>;

struct SearchRead {
  SearchFilter Filter;
  int64_t Upper = 0;
  int64_t After = 0;
  int64_t AfterTime = 0;
  int64_t NowMs = 0;
  int Limit = 0;
  // With a deriver, terms and extensions are answered for unready items too (see
  // Store::SearchHistory); without one such a search fails while one of them could match.
  SearchDeriver Derive;
  // Without an opener a search with terms fails while an item with a large text could match.
  TextOpener OpenText;
};

struct SearchHit {
  HistoryItem Item;
  std::string Preview;
  std::string MatchKind;
};

struct SearchPage {
  std::vector<SearchHit> Hits;
  uint64_t Revision = 0;
  int64_t Upper = 0;
  bool Ready = false;
};

struct SearchCounts {
  std::vector<uint64_t> Counts;
  uint64_t Revision = 0;
};

struct SearchCandidate {
  std::string Key;
  std::string Value;
  std::string Label;
  std::string Kind;
  std::string DeviceID;
};

struct CandidatePage {
  std::vector<SearchCandidate> Rows;
  uint64_t Revision = 0;
};

}  // namespace zuvi::store
