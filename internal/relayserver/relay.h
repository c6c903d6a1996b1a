// The relay's request handling, free of any HTTP library: the control API (access keys, owner
// signatures, senders, transfers, chunks, the event log), the storage origin's presigned chunk
// access, and the admin operations with their test knobs.
//
// Thread safety: a Relay serves many connection threads at once; the knobs and event waiters are
// guarded by its mutex, the store is safe on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/httprouter/router.h"
#include "internal/relayserver/chunk_hashes.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay {

struct Settings {
  std::string origin;          // canonical control origin, what owner signatures cover
  std::string storage_origin;  // scheme://host:port of the storage listener
  std::filesystem::path data_dir;
  int64_t inline_max_bytes = 65536;
  int64_t direct_max_bytes = 2097168;
  // The relay's own cap: the largest legal transfer, 4 GiB of plaintext sealed in 4096 chunks.
  int64_t max_transfer_bytes = (int64_t{4} << 30) + 4096 * 16;
  // What the mailboxes one access key opened may keep on disk together, and how many it may open.
  int64_t key_quota_bytes = int64_t{8} << 30;
  int64_t max_mailboxes_per_key = 16;
  // Stored events an event stream reads at a time.
  int64_t stream_page_events = 256;
  int64_t grant_lifetime_ms = 15 * 60 * 1000;
  // The listing answer is cut (oldest first) before it passes this, under the client's 8 MiB read.
  size_t max_listing_bytes = 8388608 - 4096;
  base::Clock* clock = nullptr;  // default: the system clock
  // Called by a storage PUT that passed its checks, just before its bytes go to the store or, when
  // they were streamed there, take the chunk's place (a test holds it there).
  std::function<void()> before_chunk_put;
};

// The answer the event stream route needs before upgrading: the mailbox, whether inline chunks
// were asked for, and the events to replay.
struct StreamGrant {
  std::string mailbox;
  bool inline_chunks = false;
  int64_t after_seq = 0;
  std::string subscription_id;
};

class Relay {
 public:
  static base::Result<std::unique_ptr<Relay>> Open(Settings settings, std::unique_ptr<Store> store);

  // admitted: AdmitControl passed req, so its access key is not looked up again.
  httpd::Response HandleControl(const base::Context& ctx, const httpd::Request& req,
                                bool admitted = false);
  httpd::Response HandleStorage(const base::Context& ctx, const httpd::Request& req);
  // The checks a request passes on its headers alone, before its body is read: the access key
  // and the route on the control origin, the URL's signature on storage. nullopt: read it.
  std::optional<httpd::Response> AdmitControl(const base::Context& ctx, const httpd::Request& req);
  std::optional<httpd::Response> AdmitStorage(const base::Context& ctx, const httpd::Request& req);
  // An admitted storage PUT of length bytes, checked on its headers: its body streamed to the
  // store's writer for the chunk, or the refusal; nullopt for a store that takes the bytes whole
  // (HandleStorage then has them).
  std::optional<BodyTarget> StreamStorage(const base::Context& ctx, const httpd::Request& req,
                                          uint64_t length);
  // An admitted control GET, answered as HandleControl does but with a chunk's bytes sent from
  // their file where the store keeps one; nullopt for any other method (HandleControl has it).
  std::optional<Reply> ReplyControl(const base::Context& ctx, const httpd::Request& req,
                                    bool admitted = false);
  // An admitted storage GET: the chunk's bytes, sent from their file where the store keeps one,
  // or the refusal; nullopt for any other request (HandleStorage has it).
  std::optional<Reply> ReplyStorage(const base::Context& ctx, const httpd::Request& req);
  // One admin request line; the answer line (without line break).
  std::string HandleAdmin(const base::Context& ctx, std::string_view line);

  // The event stream's upgrade check: a grant, or the refusal to send instead.
  std::variant<StreamGrant, httpd::Response> AuthorizeStream(const base::Context& ctx,
                                                             const httpd::Request& req);
  // The stored events after seq, at most a page of them, as the WebSocket text messages they
  // travel in, each with its sequence number; an event that announces nothing any more comes
  // with an empty text.
  base::Result<std::vector<std::pair<int64_t, std::string>>> StreamMessages(
      const base::Context& ctx, const StreamGrant& grant, int64_t after_seq);
  // Counts the events appended, here or (through the store) by another process sharing it. Taken
  // before the events are read, it lets WaitEvent wake for one appended after that read.
  uint64_t event_generation() const;
  // Blocks until an event is appended after event_generation gave appended, the stream is
  // dropped through the admin knob (false), or ctx ends (false).
  bool WaitEvent(const base::Context& ctx, uint64_t appended, uint64_t drop_generation);
  uint64_t drop_generation() const;

  // Removes expired transfers and their chunks.
  base::Status Sweep(const base::Context& ctx);

  Store& store() { return *store_; }
  const Settings& settings() const { return settings_; }

  // Counts for operators and tests: subscription deletes served, and event streams the
  // subscriber closed with status 1000.
  struct Stats {
    int64_t subscription_deletes = 0;
    int64_t normal_stream_closes = 0;
  };
  Stats stats() const;
  // Waits until pred holds for the counts, or ctx ends (false).
  bool WaitStats(const base::Context& ctx, const std::function<bool(const Stats&)>& pred);
  void NoteNormalStreamClose();

 private:
  struct Knob {
    int64_t count = 0;
    std::string location;
  };
  Relay(Settings settings, std::unique_ptr<Store> store)
      : settings_(std::move(settings)), store_(std::move(store)) {}

  bool TakeKnob(std::string_view name, std::string* location = nullptr);
  void AddCapabilityHeaders(httpd::Response& resp) const;
  std::string StorageURL(int64_t row, int64_t index, std::string_view method,
                         int64_t expires_ms) const;
  bool StorageSignatureValid(int64_t row, int64_t index, std::string_view method,
                             int64_t expires_ms, std::string_view sig) const;
  base::Result<int64_t> Notify(const base::Context& ctx, std::string_view mailbox,
                               std::string_view transfer_id, std::string_view kind,
                               std::string_view data);
  // Wakes the event streams after an event was appended.
  void Appended();

  // from_file: a chunk's bytes may be answered from their file (FileAnswer), else whole;
  // admitted: the access key was checked by AdmitControl.
  Reply Route(const base::Context& ctx, const httpd::Request& req, bool from_file, bool admitted);
  // A chunk's stored bytes as an answer: from their file where the store keeps one and
  // from_file, else read whole.
  base::Result<Reply> ChunkBytes(const base::Context& ctx, int64_t row, int64_t index,
                                 bool from_file);
  // nullopt when the request's access key is valid; else its refusal.
  std::optional<httpd::Response> CheckAccessKey(const base::Context& ctx, const httpd::Request& req,
                                                std::string_view route);
  // Logs a store's failure with the route it broke and answers 500.
  httpd::Response StoreFailed(std::string_view route, const base::Error& err) const;
  struct StorageTarget {
    int64_t row = 0;
    int64_t index = 0;
    std::string method;  // PUT or GET (for HEAD too)
  };
  std::variant<StorageTarget, httpd::Response> CheckStorageURL(const httpd::Request& req) const;
  // The transfer a PUT of length bytes to target goes to, or its refusal.
  std::variant<TransferRecord, httpd::Response> CheckPut(const base::Context& ctx,
                                                         const StorageTarget& target,
                                                         uint64_t length) const;
  // The answer to a PUT whose bytes the store refused.
  httpd::Response PutRefused(const base::Error& err) const;
  // A storage GET's answer: the chunk's bytes, from their file where the store keeps one and
  // from_file, else whole.
  Reply GetChunk(const base::Context& ctx, const StorageTarget& target, bool from_file);
  // The request's path segments below the origin's own path; nullopt for a path outside it.
  std::optional<std::vector<std::string>> ApiSegments(const httpd::Request& req) const;

  friend struct Handlers;

  Settings settings_;
  std::unique_ptr<Store> store_;
  std::vector<uint8_t> storage_key_;
  std::vector<std::string> base_segments_;  // the origin's path, decoded
  // The chunk hashes commits check against, of as many transfers as are likely uploaded at once.
  ChunkHashes chunk_hashes_{16};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Knob, std::less<>> knobs_;  // GUARDED_BY(mu_)
  uint64_t event_generation_ = 0;                   // GUARDED_BY(mu_)
  uint64_t drop_generation_ = 0;                    // GUARDED_BY(mu_)
  Stats stats_;                                     // GUARDED_BY(mu_)
};

}  // namespace zuvi::relay
