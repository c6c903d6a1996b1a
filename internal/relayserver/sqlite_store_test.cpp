// The embedded store under parallel writers: several senders creating transfers in one mailbox
// while the relay sweeps expired ones, the way concurrent uploads reach it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "internal/relaycrypto/primitives.h"
#include "internal/relayserver/store.h"
#include "internal/sqldb/sqldb.h"

namespace zuvi::relay {
namespace {

class SqliteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuvi-relay-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto s = OpenSqliteStore(dir_ / "relay.db");
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
  }
  void TearDown() override {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static TransferRecord Transfer(const std::string& id, int64_t expires_ms) {
    TransferRecord t;
    t.mailbox = "mb";
    t.transfer_id = id;
    t.sender_token_hash = "tok";
    t.sig = "sig-" + id;
    t.envelope_json = "{}";
    t.total_chunks = 2;
    t.chunk_size = 16;
    t.total_bytes = 32;
    t.expires_ms = expires_ms;
    t.created_ms = 1;
    t.upload_mode = "presigned";
    return t;
  }

  // What came of writers beside a sweeper: each writer's first error ("" for none), the
  // sweeper's, and how many sweeps it finished.
  struct Contention {
    std::vector<std::string> writer_errors;
    std::string sweep_error;
    int sweeps = 0;
  };
  // Runs writers threads, each calling step for each of its ids ("w-i") until one fails, beside a
  // sweeper that removes nothing live but sweeps again the moment it is done.
  Contention WriteBesideASweeper(int writers, int each,
                                 const std::function<base::Status(const std::string& id)>& step) {
    Contention out;
    out.writer_errors.resize(static_cast<size_t>(writers));
    std::atomic<bool> stop{false};
    std::atomic<int> sweeps{0};
    std::thread sweeper([&] {
      while (!stop) {
        auto gone = store_->SweepExpired(ctx_, 500);
        if (!gone) {
          out.sweep_error = gone.error().message();
          return;
        }
        ++sweeps;
      }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < each; ++i) {
          if (base::Status st = step(std::to_string(w) + "-" + std::to_string(i)); !st) {
            out.writer_errors[static_cast<size_t>(w)] = st.error().message();
            return;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    stop = true;
    sweeper.join();
    out.sweeps = sweeps.load();
    return out;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Store> store_;
  base::Context ctx_ = base::Context::Background();
};

// A transaction that reads before it writes must not fail because another connection wrote in
// between: every sender here must get its transfer, its chunks committed and its events.
TEST_F(SqliteStoreTest, ParallelWritersInOneMailboxAllSucceed) {
  constexpr int kWriters = 6;
  constexpr int kEach = 25;
  const Contention c = WriteBesideASweeper(kWriters, kEach, [&](const std::string& id) {
    auto row = store_->CreateTransfer(ctx_, Transfer(id, 1'000'000));
    base::Status st = row ? store_->MarkCommitted(ctx_, *row, 0) : base::Err(row.error());
    if (st) st = store_->PutChunk(ctx_, *row, 1, "bytes");
    if (st) {
      auto seq = store_->AppendEvent(ctx_, "mb", "t", "transfer_ready", "{}");
      if (!seq) st = base::Err(seq.error());
    }
    if (st) {
      auto fresh = store_->UseNonce(ctx_, "signer", "n" + id, 10, 10, 0);
      if (!fresh) st = base::Err(fresh.error());
    }
    return st;
  });
  for (const std::string& e : c.writer_errors) EXPECT_EQ(e, "");
  EXPECT_EQ(std::count(c.writer_errors.begin(), c.writer_errors.end(), ""), kWriters);
  EXPECT_EQ(c.sweep_error, "");
  auto live = store_->ListTransfers(ctx_, "mb", 10);
  ASSERT_TRUE(live) << live.error().message();
  EXPECT_EQ(live->size(), static_cast<size_t>(kWriters * kEach));
}

// A sweep of a large store takes long, and a sweeper that starts the next at once must still let
// every writer in: writers are served in turn, not left polling for the lock past their busy
// time-out. Each writer's event names no transfer, so every sweep has something to delete.
TEST_F(SqliteStoreTest, WritersAreServedBesideASweeperThatNeverRests) {
  {
    sqldb::Options o;
    o.path = dir_ / "relay.db";
    auto db = sqldb::DB::Open(o).value();
    ASSERT_TRUE(db->ExecScript(
        ctx_,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)"
        " INSERT INTO transfers(mailbox, transfer_id, sender_token, sig, envelope, total_chunks,"
        " chunk_size, total_bytes, expires_ms, created_ms, reserved, upload_mode)"
        " SELECT 'seed', 'seed-' || i, 'tok', 'sig', '{}', 1, 16, 16, 1000000, 1, 0, 'inline'"
        " FROM n;"
        "INSERT INTO events(mailbox, transfer_id, kind, data)"
        " SELECT mailbox, transfer_id, 'transfer_ready', '{}' FROM transfers;"));
  }
  constexpr int kWriters = 6;
  constexpr int kEach = 8;
  const Contention c = WriteBesideASweeper(kWriters, kEach, [&](const std::string& id) {
    auto row = store_->CreateTransfer(ctx_, Transfer(id, 1'000'000));
    base::Status st = row ? store_->MarkCommitted(ctx_, *row, 0) : base::Err(row.error());
    if (st) {
      auto seq = store_->AppendEvent(ctx_, "mb", "gone-" + id, "transfer_ready", "{}");
      if (!seq) st = base::Err(seq.error());
    }
    return st;
  });
  for (const std::string& e : c.writer_errors) EXPECT_EQ(e, "");
  EXPECT_EQ(c.sweep_error, "");
  EXPECT_GT(c.sweeps, 0);
  EXPECT_EQ(store_->ListTransfers(ctx_, "mb", 10).value().size(),
            static_cast<size_t>(kWriters * kEach));
  // The orphans went, the seeded transfers' events stayed.
  EXPECT_TRUE(store_->SweepExpired(ctx_, 500));
  EXPECT_TRUE(store_->EventsAfter(ctx_, "mb", 0, 10).value().empty());
  EXPECT_EQ(store_->EventsAfter(ctx_, "seed", 0, 100).value().size(), 100u);
}

TEST_F(SqliteStoreTest, CreateTransferRefusesADuplicateAndSweepRemovesOnlyExpired) {
  ASSERT_TRUE(store_->CreateTransfer(ctx_, Transfer("a", 100)));
  ASSERT_TRUE(store_->CreateTransfer(ctx_, Transfer("b", 1'000)));
  auto dup = store_->CreateTransfer(ctx_, Transfer("a", 100));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(kErrConflict));
  auto gone = store_->SweepExpired(ctx_, 100);
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_EQ(gone->size(), 1u);
  auto left = store_->ListTransfers(ctx_, "mb", 0);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].transfer_id, "b");
}

// A chunk's commit marks it and appends its event together; bytes it refuses do neither.
TEST_F(SqliteStoreTest, CommitChunkMarksTheChunkWithItsEvent) {
  auto row = store_->CreateTransfer(ctx_, Transfer("c", 1'000));
  ASSERT_TRUE(row) << row.error().message();
  ASSERT_TRUE(store_->PutChunk(ctx_, *row, 0, "zero"));
  ASSERT_TRUE(store_->PutChunk(ctx_, *row, 1, "one"));
  const auto is_one = [](const relaycrypto::Hash32& h) { return h == relaycrypto::Sha256("one"); };
  EXPECT_FALSE(
      store_->CommitChunk(ctx_, *row, 0, is_one, {"mb", "c", "chunk_ready", "{}"}).value());
  auto committed =
      store_->CommitChunk(ctx_, *row, 1, is_one, {"mb", "c", "chunk_ready", "{\"i\":1}"});
  ASSERT_TRUE(committed) << committed.error().message();
  EXPECT_TRUE(*committed);
  EXPECT_EQ(store_->GetTransferByRow(ctx_, *row, Marks::kAll).value().committed,
            (std::vector<uint8_t>{0, 1}));
  auto events = store_->EventsAfter(ctx_, "mb", 0, 10).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "chunk_ready");
  EXPECT_EQ(events[0].data, "{\"i\":1}");
}

// The commit checks the hash taken when the bytes were put instead of reading them back; a chunk
// put before the store was opened is read and hashed. The file is changed behind the store's back
// to tell which hash the commit saw.
TEST_F(SqliteStoreTest, CommitChunkChecksTheHashTakenAtThePut) {
  struct Case {
    const char* name;
    bool reopen;       // the store opened again between the put and the commit
    const char* seen;  // the bytes whose hash the commit is given
  };
  const Case cases[] = {
      {"same store", false, "put"},
      {"reopened", true, "on disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = store_->CreateTransfer(ctx_, Transfer(c.name, 1'000));
    ASSERT_TRUE(row) << row.error().message();
    ASSERT_TRUE(store_->PutChunk(ctx_, *row, 0, "put"));
    std::ofstream(dir_ / "chunks" / std::to_string(*row) / "0", std::ios::trunc) << "on disk";
    if (c.reopen) {
      store_.reset();
      store_ = OpenSqliteStore(dir_ / "relay.db").value();
    }
    relaycrypto::Hash32 seen{};
    auto committed = store_->CommitChunk(ctx_, *row, 0,
                                         [&](const relaycrypto::Hash32& h) {
                                           seen = h;
                                           return true;
                                         },
                                         {"mb", c.name, "chunk_ready", "{}"});
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_TRUE(*committed);
    EXPECT_EQ(seen, relaycrypto::Sha256(c.seen));
  }
}

// A put replaces the bytes of an uncommitted chunk whole and leaves no temporary beside them.
TEST_F(SqliteStoreTest, PutChunkReplacesTheBytesAndLeavesOnlyTheChunk) {
  auto row = store_->CreateTransfer(ctx_, Transfer("p", 1'000));
  ASSERT_TRUE(row) << row.error().message();
  ASSERT_TRUE(store_->PutChunk(ctx_, *row, 1, "first"));
  ASSERT_TRUE(store_->PutChunk(ctx_, *row, 1, "second"));
  EXPECT_EQ(store_->GetChunk(ctx_, *row, 1).value(), "second");
  EXPECT_TRUE(store_->GetChunk(ctx_, *row, 0).error().Is(kErrNotFound));
  std::vector<std::string> names;
  for (const auto& e :
       std::filesystem::directory_iterator(dir_ / "chunks" / std::to_string(*row))) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"1"});
}

// A chunk streamed in pieces takes its place whole at Finish, hashed on the way for the commit;
// one left unfinished, superseded by the chunk sent again, or finished after the chunk was
// committed, leaves the folder as it was.
TEST_F(SqliteStoreTest, AStreamedChunkTakesItsPlaceOnlyWhenFinishedAndUncommitted) {
  auto row = store_->CreateTransfer(ctx_, Transfer("s", 1'000));
  ASSERT_TRUE(row) << row.error().message();
  const std::filesystem::path folder = dir_ / "chunks" / std::to_string(*row);
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto stream = [&](int64_t index) {
    auto w = store_->StreamChunk(ctx_, *row, index);
    EXPECT_TRUE(w) << w.error().message();
    EXPECT_NE(w ? w->get() : nullptr, nullptr);
    return w ? std::move(*w) : nullptr;
  };
  {
    std::unique_ptr<ChunkWriter> broken = stream(0);
    ASSERT_NE(broken, nullptr);
    ASSERT_TRUE(broken->Write(base::AsBytes("half of")));
    // The chunk sent again supersedes the upload still open: that one fails from then on and
    // places nothing, also once the newer one is gone.
    {
      std::unique_ptr<ChunkWriter> again = stream(0);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(names().size(), 2u);
      EXPECT_TRUE(broken->Write(base::AsBytes(" it")).error().Is(kErrSuperseded));
    }
    EXPECT_TRUE(broken->Finish(ctx_).error().Is(kErrSuperseded));
    EXPECT_TRUE(store_->GetChunk(ctx_, *row, 0).error().Is(kErrNotFound));
  }
  EXPECT_EQ(names(), std::vector<std::string>{});
  std::unique_ptr<ChunkWriter> w = stream(0);
  ASSERT_NE(w, nullptr);
  for (std::string_view piece : {"in ", "three ", "pieces"}) {
    ASSERT_TRUE(w->Write(base::AsBytes(piece)));
  }
  EXPECT_TRUE(store_->GetChunk(ctx_, *row, 0).error().Is(kErrNotFound));
  ASSERT_TRUE(w->Finish(ctx_));
  w.reset();
  EXPECT_EQ(store_->GetChunk(ctx_, *row, 0).value(), "in three pieces");
  const auto is_it = [](const relaycrypto::Hash32& h) {
    return h == relaycrypto::Sha256("in three pieces");
  };
  ASSERT_TRUE(store_->CommitChunk(ctx_, *row, 0, is_it, {"mb", "s", "chunk_ready", "{}"}).value());
  // Begun before the commit, finished after it: refused, the committed bytes stay.
  std::unique_ptr<ChunkWriter> late = stream(1);
  ASSERT_NE(late, nullptr);
  ASSERT_TRUE(store_->PutChunk(ctx_, *row, 1, "one"));
  const auto is_one = [](const relaycrypto::Hash32& h) { return h == relaycrypto::Sha256("one"); };
  ASSERT_TRUE(store_->CommitChunk(ctx_, *row, 1, is_one, {"mb", "s", "chunk_ready", "{}"}).value());
  ASSERT_TRUE(late->Write(base::AsBytes("other")));
  EXPECT_TRUE(late->Finish(ctx_).error().Is(kErrConflict));
  late.reset();
  EXPECT_EQ(store_->GetChunk(ctx_, *row, 1).value(), "one");
  EXPECT_EQ(names(), (std::vector<std::string>{"0", "1"}));
  // One that outlives its transfer's delete is refused and leaves nothing.
  auto gone = store_->CreateTransfer(ctx_, Transfer("gone", 1'000));
  ASSERT_TRUE(gone) << gone.error().message();
  auto orphan = store_->StreamChunk(ctx_, *gone, 0).value();
  ASSERT_TRUE(orphan->Write(base::AsBytes("late")));
  ASSERT_TRUE(store_->DeleteTransfer(ctx_, *gone));
  EXPECT_TRUE(orphan->Finish(ctx_).error().Is(kErrNotFound));
  orphan.reset();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "chunks" / std::to_string(*gone) / "0"));
}

// A nonce taken is refused after the relay starts again; after a boot of the machine the store
// did not see, the signer's requests signed up to its fence are refused as well (a crash may have
// lost their nonces), while later ones and other signers' are taken.
TEST(SqliteStoreNonceTest, ReplaysStayRefusedAcrossRestartsAndBoots) {
  constexpr int64_t kSigned = 1'000'000;
  const base::Context ctx = base::Context::Background();
  struct Case {
    const char* name;
    const char* boot;
    const char* signer;
    const char* nonce;
    int64_t signed_ms;
    bool fresh;
  };
  const Case cases[] = {
      {"replay after a restart", "boot-1", "pk-a", "n1", kSigned, false},
      {"new nonce after a restart", "boot-1", "pk-a", "n2", kSigned, true},
      {"replay after a boot", "boot-2", "pk-a", "n1", kSigned, false},
      {"new nonce inside the fence after a boot", "boot-2", "pk-a", "n2", kSigned, false},
      {"at the fence's end after a boot", "boot-2", "pk-a", "n2", kSigned + 30'000, false},
      {"past the fence after a boot", "boot-2", "pk-a", "n2", kSigned + 30'001, true},
      {"another signer after a boot", "boot-2", "pk-b", "n1", kSigned, true},
      {"an unknown boot", "", "pk-a", "n2", kSigned, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tmpl = ::testing::TempDir() + "zuvi-relay-nonce-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path db = std::filesystem::path(tmpl) / "relay.db";
    {
      auto first = OpenSqliteStore(db, "boot-1").value();
      EXPECT_TRUE(first->UseNonce(ctx, "pk-a", "n1", kSigned, kSigned, 0).value());
      EXPECT_FALSE(first->UseNonce(ctx, "pk-a", "n1", kSigned, kSigned, 0).value());
    }
    {
      auto again = OpenSqliteStore(db, std::string(c.boot)).value();
      const int64_t now = std::max(c.signed_ms, kSigned);
      EXPECT_EQ(again->UseNonce(ctx, c.signer, c.nonce, c.signed_ms, now, 0).value(), c.fresh);
    }
    if (c.fresh) {
      // What was taken in this boot needs no fence at the next start in it.
      auto third = OpenSqliteStore(db, std::string(c.boot)).value();
      EXPECT_FALSE(third->UseNonce(ctx, c.signer, c.nonce, c.signed_ms, c.signed_ms, 0).value());
      EXPECT_TRUE(third->UseNonce(ctx, c.signer, "n9", c.signed_ms, c.signed_ms, 0).value());
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  }
}

}  // namespace
}  // namespace zuvi::relay

namespace zuvi::relay {
namespace {

// A database made before mailboxes counted against their access key and events named their
// transfer opens with both: its old events belong to their transfers (and go with them), and
// its mailbox takes the key of its next owner request.
TEST(SqliteStoreUpgradeTest, AnOlderDatabaseGainsTheNewColumnsAndKeepsItsRows) {
  std::string tmpl = ::testing::TempDir() + "zuvi-relay-upgrade-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const base::Context ctx = base::Context::Background();
  {
    sqldb::Options o;
    o.path = dir / "relay.db";
    auto db = sqldb::DB::Open(o).value();
    ASSERT_TRUE(db->ExecScript(
        ctx,
        "CREATE TABLE mailboxes(id TEXT PRIMARY KEY, owner_device TEXT NOT NULL);"
        "CREATE TABLE events(seq INTEGER PRIMARY KEY AUTOINCREMENT, mailbox TEXT NOT NULL,"
        " kind TEXT NOT NULL, data TEXT NOT NULL);"
        "INSERT INTO mailboxes(id, owner_device) VALUES ('mb', 'dev');"
        "INSERT INTO events(mailbox, kind, data) VALUES"
        " ('mb', 'transfer_announced', '{\"transfer_id\":\"t1\",\"envelope\":{}}');"));
  }
  auto store = OpenSqliteStore(dir / "relay.db");
  ASSERT_TRUE(store.has_value()) << store.error().message();
  TransferRecord t;
  t.mailbox = "mb";
  t.transfer_id = "t1";
  t.total_chunks = 1;
  t.total_bytes = 40;
  t.expires_ms = 100;
  t.upload_mode = "inline";
  auto row = (*store)->CreateTransfer(ctx, t);
  ASSERT_TRUE(row.has_value()) << row.error().message();
  EXPECT_EQ((*store)->EventsAfter(ctx, "mb", 0, 10).value().size(), 1u);
  // The old mailbox is charged to the key it is next opened with, with its transfers.
  ASSERT_TRUE((*store)->RecordOwner(ctx, "mb", "dev", "key-a", 1));
  EXPECT_TRUE((*store)->RecordOwner(ctx, "mb2", "dev2", "key-a", 1).error().Is(kErrLimit));
  EXPECT_GT((*store)->HeldBytes(ctx, "mb").value(), 40);
  ASSERT_TRUE((*store)->DeleteTransfer(ctx, *row));
  EXPECT_TRUE((*store)->EventsAfter(ctx, "mb", 0, 10).value().empty());
  store->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zuvi::relay
