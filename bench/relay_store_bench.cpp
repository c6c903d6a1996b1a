// The relay's store under load, on a private PostgreSQL cluster started as the relay's tests start
// it (pg_cluster_test_util.h: fsync off, a Unix socket) and a zuvi-relay service over loopback:
//  - upload throughput: 1, 4, 16 and 64 access keys, each with a sender putting and committing
//    256 KiB chunks one after another on a connection of its own, against the database alone:
//    as many libpq clients inserting the same bytes, a row per chunk, into a table laid out as
//    the store's (measured from 1 to 64 clients: the store's lanes are sized by it);
//  - the latency of another key's small creates (median, 90th percentile, largest), alone and
//    beside 32 connections of 8 keys putting 4 MiB chunks again and again (never committed);
//  - with --ack-gib=1,4: the acknowledgement and the delete of transfers of that many GiB
//    (chunks of --ack-chunk-kib, 4 MiB unless it says 256) on both stores, and the time their
//    chunks took to be reclaimed after.
//
//   zuvi_relay_store_bench [--mib=512] [--creates=100] [--ack-gib=1,4] [--ack-chunk-kib=4096]
//
// Each run has a database (or data directory) of its own, dropped after it. Prints the figures;
// exits 1 when a request failed.
#include <fmt/format.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/random.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relaycrypto/seal_test_util.h"
#include "internal/relaycrypto/test_util.h"
#include "internal/relayserver/pg_cluster_test_util.h"
#include "internal/relayserver/service.h"

namespace zuvi {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int64_t kSmallChunk = relaycrypto::kMinMultiChunkBytes;  // 256 KiB
constexpr int64_t kLargeChunk = relaycrypto::kMaxMultiChunkBytes;  // 4 MiB
constexpr int64_t kTag = relaycrypto::kGcmTagBytes;

double SecondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A failure: said, and the bench's exit status.
std::atomic<bool> g_failed{false};
void Fail(std::string_view what, const base::Error& err) {
  if (!g_failed.exchange(true)) fmt::print(stderr, "{}: {}\n", what, err.message());
}

// The n-th device (n < 256).
std::shared_ptr<const relaycrypto::Signer> Device(uint8_t n) {
  return relaycrypto::IdentitySigner(relaycrypto::testing::TestIdentity(n));
}

std::string TransferID(int64_t n) { return fmt::format("{:032x}", n); }

// Runs fn(i) on n threads at once; the seconds they took together.
double OnThreads(int n, const std::function<void(int)>& fn) {
  std::vector<std::thread> threads;
  const auto start = Steady::now();
  for (int i = 0; i < n; ++i) threads.emplace_back([&fn, i] { fn(i); });
  for (auto& t : threads) t.join();
  return SecondsSince(start);
}

// A database of its own in the shared cluster, dropped when it goes.
class Database {
 public:
  Database() : conninfo_(relay::PgCluster::Shared().NewDatabase()) {}
  ~Database() {
    const size_t at = conninfo_.find("dbname=");
    const std::string name = conninfo_.substr(at + 7);
    const std::string admin = conninfo_.substr(0, at) + "dbname=postgres";
    PGconn* c = PQconnectdb(admin.c_str());
    PQclear(PQexec(c, ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str()));
    PQfinish(c);
  }
  const std::string& conninfo() const { return conninfo_; }

 private:
  std::string conninfo_;
};

// The first column of the first row sql answers, as a number (0 when none).
int64_t PgNumber(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  const int64_t v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0
                        ? std::atoll(PQgetvalue(r, 0, 0))
                        : 0;
  PQclear(r);
  PQfinish(c);
  return v;
}

// clients libpq connections inserting chunks of chunk bytes, total_chunks in all, each in a
// statement of its own into a table laid out as the store's chunk bytes; MiB per second.
double DatabaseAlone(int clients, int64_t total_chunks, int64_t chunk) {
  Database db;
  {
    PGconn* c = PQconnectdb(db.conninfo().c_str());
    PQclear(PQexec(c,
                   "CREATE TABLE chunks(row_id BIGINT NOT NULL, idx BIGINT NOT NULL,"
                   " bytes BYTEA NOT NULL, PRIMARY KEY(row_id, idx));"
                   "ALTER TABLE chunks ALTER COLUMN bytes SET STORAGE EXTERNAL"));
    PQfinish(c);
  }
  const std::vector<uint8_t> bytes = base::RandomBytes(static_cast<size_t>(chunk));
  const int64_t each = total_chunks / clients;
  const double took = OnThreads(clients, [&](int k) {
    PGconn* c = PQconnectdb(db.conninfo().c_str());
    for (int64_t i = 0; i < each; ++i) {
      const std::string row = std::to_string(k), idx = std::to_string(i);
      const char* values[] = {row.c_str(), idx.c_str(),
                              reinterpret_cast<const char*>(bytes.data())};
      const int lengths[] = {0, 0, static_cast<int>(bytes.size())};
      const int formats[] = {0, 0, 1};
      PGresult* r = PQexecParams(c, "INSERT INTO chunks(row_id, idx, bytes) VALUES ($1, $2, $3)", 3,
                                 nullptr, values, lengths, formats, 0);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        Fail("insert", base::Error(PQerrorMessage(c)));
      }
      PQclear(r);
    }
    PQfinish(c);
  });
  return static_cast<double>(each * clients * chunk) / (1 << 20) / took;
}

// A relay on a store (a database of its own, or SQLite in a folder of its own) with access keys
// admitted as they are asked for.
class Relay {
 public:
  explicit Relay(bool postgres) {
    dir_ = std::filesystem::temp_directory_path() /
           ("zuvi-relay-store-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    relay::Options o;
    o.data_dir = dir_ / "data";
    if (postgres) {
      db_ = std::make_unique<Database>();
      o.postgres = db_->conninfo();
    }
    service_ = relay::Service::Start(o).value();
  }
  ~Relay() {
    service_->Stop();
    service_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<relayclient::Client> Client(const std::string& key) {
    (void)service_->relay().store().AddKey(ctx_, relaycrypto::TokenHash(key), 0);
    relayclient::Config cfg;
    cfg.base_url = service_->origin();
    cfg.access_key = key;
    return relayclient::Client::New(std::move(cfg)).value();
  }

  // What is left to reclaim: transfers whose chunks are not removed yet.
  int64_t LeftToReclaim() {
    if (db_) return PgNumber(db_->conninfo(), "SELECT count(*) FROM chunk_reclaims");
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2((dir_ / "data" / "relay.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM chunk_reclaims", -1, &st, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        n = sqlite3_column_int64(st, 0);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }

  const std::string& origin() const { return service_->origin(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<relay::Service> service_;
  base::Context ctx_ = base::Context::Background();
};

// One access key's mailbox with a sender: its owner's device, the client on the key, the
// sender's token.
struct Mailbox {
  std::shared_ptr<const relaycrypto::Signer> owner;
  std::unique_ptr<relayclient::Client> client;
  std::string id;
  std::string token;
};

const std::shared_ptr<const relaycrypto::Signer>& Sender() {
  static const auto sender = Device(0);
  return sender;
}

Mailbox OpenMailbox(Relay& relay, uint8_t n) {
  Mailbox m;
  m.owner = Device(n);
  m.client = relay.Client("bench-key-" + std::to_string(n));
  m.id = relaycrypto::DeriveMailboxID(relay.origin(), m.owner->Public()).value();
  m.token = relaycrypto::NewDeliveryToken().value();
  if (base::Status st = m.client->RegisterSender(base::Context::Background(), m.owner.get(), m.id,
                                                 relaycrypto::TokenHash(m.token), 0);
      !st) {
    Fail("register a sender", st.error());
  }
  return m;
}

// An envelope for chunks sealed chunks of chunk plaintext bytes, every one of them `sealed`.
relaycrypto::Envelope EnvelopeOf(const Mailbox& m, int64_t n, int64_t chunks, int64_t chunk,
                                 const std::vector<uint8_t>& sealed) {
  relaycrypto::Envelope env;
  env.v = 1;
  env.transfer_id = TransferID(n);
  env.sender_id = Sender()->DeviceID();
  env.recipient_id = m.owner->DeviceID();
  env.created_ms = NowMs();
  env.expires_ms = env.created_ms + relaycrypto::kMaxLifetimeMs;
  env.chunk_size = chunk;
  env.total_chunks = chunks;
  env.total_ciphertext_bytes = chunks * (chunk + kTag);
  env.eph_pub = relaycrypto::EncodeRelayBase64(base::RandomBytes(32));
  env.wrapped_cek = relaycrypto::EncodeRelayBase64(base::RandomBytes(48));
  env.sig = relaycrypto::EncodeRelayBase64(base::RandomBytes(64));
  const std::string hash = relaycrypto::EncodeRelayBase64(relaycrypto::Sha256(
      std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size())));
  env.chunk_hashes.assign(static_cast<size_t>(chunks), hash);
  return env;
}

// A transfer created in m, with its upload grants.
struct Created {
  relaycrypto::Envelope envelope;
  relayclient::CreateTransferResponse response;
};

Created Create(Mailbox& m, int64_t n, int64_t chunks, int64_t chunk,
               const std::vector<uint8_t>& sealed) {
  Created c{EnvelopeOf(m, n, chunks, chunk, sealed), {}};
  auto r = m.client->CreateTransfer(base::Context::Background(), m.id, m.token, c.envelope);
  if (!r) {
    Fail("create a transfer", r.error());
    return c;
  }
  c.response = std::move(*r);
  return c;
}

// Chunks [from, to) of a created transfer put and committed, one after another.
void Upload(Mailbox& m, const Created& c, int64_t from, int64_t to,
            const std::vector<uint8_t>& sealed) {
  for (int64_t i = from; i < to && !g_failed.load(); ++i) {
    const auto& grants = c.response.upload_urls;
    const relayclient::ChunkUploadGrant* grant =
        static_cast<size_t>(i) < grants.size() ? &grants[static_cast<size_t>(i)] : nullptr;
    if (base::Status st = m.client->UploadChunk(base::Context::Background(), m.id, m.token,
                                                c.envelope.transfer_id, i, sealed, grant);
        !st) {
      Fail("upload a chunk", st.error());
    }
  }
}

// keys senders, one per key, each uploading its share of total_chunks chunks of 256 KiB; MiB per
// second.
double RelayUploads(int keys, int64_t total_chunks) {
  Relay relay(/*postgres=*/true);
  const std::vector<uint8_t> sealed = base::RandomBytes(static_cast<size_t>(kSmallChunk + kTag));
  std::vector<Mailbox> boxes;
  std::vector<Created> created;
  const int64_t each = total_chunks / keys;
  for (int k = 0; k < keys; ++k) {
    boxes.push_back(OpenMailbox(relay, static_cast<uint8_t>(k + 1)));
    created.push_back(Create(boxes.back(), k + 1, each, kSmallChunk, sealed));
  }
  const double took = OnThreads(
      keys, [&](int k) { Upload(boxes[size_t(k)], created[size_t(k)], 0, each, sealed); });
  return static_cast<double>(each * keys * (kSmallChunk + kTag)) / (1 << 20) / took;
}

struct Latencies {
  double median_ms = 0, p90_ms = 0, max_ms = 0;
};

Latencies Summary(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  if (seconds.empty()) return {};
  const auto at = [&](double q) {
    return seconds[std::min(seconds.size() - 1, static_cast<size_t>(q * double(seconds.size())))] *
           1e3;
  };
  return {at(0.5), at(0.9), seconds.back() * 1e3};
}

// n small creates (inline, one 64-byte chunk) in m, numbered from next on; their seconds.
std::vector<double> SmallCreates(Relay& relay, Mailbox& m, int n, int64_t& next) {
  std::vector<double> took;
  for (int i = 0; i < n; ++i) {
    relaycrypto::testing::Sealed s =
        relaycrypto::testing::SealFor(*Sender(), *m.owner, relay.origin(), TransferID(next++),
                                      relaycrypto::Bytes(64, 's'), NowMs());
    const auto start = Steady::now();
    auto r = m.client->CreateTransferInline(base::Context::Background(), m.id, m.token, s.envelope,
                                            s.chunks[0]);
    took.push_back(SecondsSince(start));
    if (!r) Fail("a small create", r.error());
  }
  return took;
}

// Another key's creates alone, then beside 32 connections of 8 keys putting 4 MiB chunks again
// and again.
void CreatesBesideUploads(int creates) {
  Relay relay(/*postgres=*/true);
  constexpr int kFloodKeys = 8;
  constexpr int kPerKey = 4;
  const std::vector<uint8_t> sealed = base::RandomBytes(static_cast<size_t>(kLargeChunk + kTag));
  std::vector<Mailbox> flooders;
  std::vector<Created> flooded;
  for (int k = 0; k < kFloodKeys; ++k) {
    flooders.push_back(OpenMailbox(relay, static_cast<uint8_t>(100 + k)));
    flooded.push_back(Create(flooders.back(), 100 + k, kPerKey, kLargeChunk, sealed));
  }
  Mailbox user = OpenMailbox(relay, 200);
  if (g_failed.load()) return;
  int64_t next = 1000;
  (void)SmallCreates(relay, user, 10, next);  // connections and statements warmed up
  const Latencies alone = Summary(SmallCreates(relay, user, creates, next));

  std::atomic<bool> stop{false};
  std::atomic<int64_t> puts{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kFloodKeys * kPerKey; ++c) {
    threads.emplace_back([&, c] {
      const size_t k = static_cast<size_t>(c / kPerKey);
      const int64_t index = c % kPerKey;
      // A client of its own: a connection of its own.
      auto client = relay.Client("bench-key-" + std::to_string(100 + k));
      const auto& grant = flooded[k].response.upload_urls[static_cast<size_t>(index)];
      while (!stop.load()) {
        if (client->PutChunk(base::Context::Background(), flooders[k].id, flooders[k].token,
                             flooded[k].envelope.transfer_id, index, sealed, &grant)) {
          puts.fetch_add(1);
        }
      }
    });
  }
  while (puts.load() < kFloodKeys * kPerKey) std::this_thread::yield();
  const int64_t puts_before = puts.load();
  const auto start = Steady::now();
  const Latencies beside = Summary(SmallCreates(relay, user, creates, next));
  const double flood_mib_s =
      static_cast<double>((puts.load() - puts_before) * (kLargeChunk + kTag)) / (1 << 20) /
      SecondsSince(start);
  stop.store(true);
  for (auto& t : threads) t.join();
  fmt::print(
      "another key's creates (median / p90 / max ms): {:.1f} / {:.1f} / {:.1f} alone, "
      "{:.1f} / {:.1f} / {:.1f} beside {} connections of {} keys putting 4 MiB chunks "
      "({:.0f} MiB/s of puts)\n",
      alone.median_ms, alone.p90_ms, alone.max_ms, beside.median_ms, beside.p90_ms, beside.max_ms,
      kFloodKeys * kPerKey, kFloodKeys, flood_mib_s);
}

// Waits until the relay has nothing left to reclaim; the seconds it took.
double WaitReclaimed(Relay& relay) {
  const auto start = Steady::now();
  for (int64_t left = relay.LeftToReclaim(); left != 0; left = relay.LeftToReclaim()) {
    if (left < 0) {
      Fail("reclaim", base::Error("the SQLite store's list of what is left cannot be read"));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return SecondsSince(start);
}

// A transfer of gib GiB in chunks of chunk bytes, uploaded on 8 connections, acknowledged; another
// deleted by its owner; the times of the ack, the delete, and the reclaiming after each.
void AckAndDelete(bool postgres, int64_t gib, int64_t chunk) {
  Relay relay(postgres);
  const std::vector<uint8_t> sealed = base::RandomBytes(static_cast<size_t>(chunk + kTag));
  const int64_t chunks = (gib << 30) / chunk;
  Mailbox m = OpenMailbox(relay, 250);
  constexpr int kConnections = 8;
  const auto upload = [&](int64_t n) {
    Created c = Create(m, n, chunks, chunk, sealed);
    const double took = OnThreads(kConnections, [&](int w) {
      Mailbox own{m.owner, relay.Client("bench-key-250"), m.id, m.token};
      const int64_t per = (chunks + kConnections - 1) / kConnections;
      Upload(own, c, w * per, std::min(chunks, (w + 1) * per), sealed);
    });
    fmt::print("  {}: {} GiB uploaded in {:.1f} s ({:.0f} MiB/s)\n",
               postgres ? "postgres" : "sqlite", gib, took, static_cast<double>(gib << 10) / took);
    return c;
  };
  const base::Context ctx = base::Context::Background();
  const Created acked = upload(1);
  if (g_failed.load()) return;
  auto start = Steady::now();
  if (base::Status st = m.client->AckTransfer(ctx, m.owner.get(), m.id, acked.envelope.transfer_id);
      !st) {
    Fail("ack", st.error());
  }
  const double ack_s = SecondsSince(start);
  const double ack_reclaim_s = WaitReclaimed(relay);
  const Created deleted = upload(2);
  if (g_failed.load()) return;
  start = Steady::now();
  if (base::Status st =
          m.client->DeleteTransferAsOwner(ctx, m.owner.get(), m.id, deleted.envelope.transfer_id);
      !st) {
    Fail("delete", st.error());
  }
  const double delete_s = SecondsSince(start);
  const double delete_reclaim_s = WaitReclaimed(relay);
  fmt::print(
      "{} GiB in {} chunks on {}: ack {:.1f} ms (its chunks reclaimed {:.1f} s later), delete "
      "{:.1f} ms (reclaimed {:.1f} s later)\n",
      gib, chunks, postgres ? "postgres" : "sqlite", ack_s * 1e3, ack_reclaim_s, delete_s * 1e3,
      delete_reclaim_s);
}

int Run(int64_t mib, int creates, const std::vector<int64_t>& ack_gib, int64_t ack_chunk) {
  relay::PgCluster& pg = relay::PgCluster::Shared();
  if (!pg.ok()) {
    fmt::print(stderr, "the PostgreSQL cluster: {}\n", pg.error());
    return 1;
  }
  const int64_t total_chunks = (mib << 20) / kSmallChunk;
  // What the database takes from more and more clients: the relay's store is sized by it.
  std::map<int, double> alone_by_clients;
  std::string sweep;
  for (int clients : {1, 2, 4, 8, 16, 32, 64}) {
    alone_by_clients[clients] = DatabaseAlone(clients, total_chunks, kSmallChunk + kTag);
    sweep += fmt::format(" {}: {:.0f}", clients, alone_by_clients[clients]);
  }
  fmt::print("the database alone, 256 KiB chunks, MiB/s by clients:{}\n", sweep);
  for (int keys : {1, 4, 16, 64}) {
    if (g_failed.load()) return 1;
    const double alone = alone_by_clients[keys];
    const double relay = RelayUploads(keys, total_chunks);
    fmt::print(
        "{:2} keys, 256 KiB chunks: the relay takes {:.0f} MiB/s (put and commit), the database "
        "alone {:.0f} MiB/s from as many clients ({:.0f} %)\n",
        keys, relay, alone, 100 * relay / alone);
  }
  if (!g_failed.load()) CreatesBesideUploads(creates);
  for (int64_t gib : ack_gib) {
    for (bool postgres : {false, true}) {
      if (!g_failed.load()) AckAndDelete(postgres, gib, ack_chunk);
    }
  }
  return g_failed.load() ? 1 : 0;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) {
  int64_t mib = 512;
  int creates = 100;
  std::vector<int64_t> ack_gib;
  int64_t ack_chunk = zuvi::kLargeChunk;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--mib=")) {
      mib = std::max<int64_t>(64, std::atoll(argv[i] + 6));
    } else if (a.starts_with("--creates=")) {
      creates = std::max(1, std::atoi(argv[i] + 10));
    } else if (a.starts_with("--ack-chunk-kib=")) {
      ack_chunk = std::atoll(argv[i] + 16) == 256 ? zuvi::kSmallChunk : zuvi::kLargeChunk;
    } else if (a.starts_with("--ack-gib=")) {
      std::string list(a.substr(10));
      for (size_t at = 0; at < list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        ack_gib.push_back(
            std::clamp<int64_t>(std::atoll(list.substr(at, comma - at).c_str()), 1, 4));
        at = comma + 1;
      }
    } else {
      fmt::print(stderr,
                 "usage: zuvi_relay_store_bench [--mib=512] [--creates=100] [--ack-gib=1,4] "
                 "[--ack-chunk-kib=4096]\n");
      return 2;
    }
  }
  return zuvi::Run(mib, creates, ack_gib, ack_chunk);
}
