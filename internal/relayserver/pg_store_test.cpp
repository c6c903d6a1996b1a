// The PostgreSQL store against a database of its own in the private cluster: what it leaves in the
// server of a call cut short.
#include <gtest/gtest.h>

#include <thread>

#include "internal/relayserver/pg_cluster_test_util.h"
#include "internal/relayserver/pg_session_test_util.h"
#include "internal/relayserver/raw_http_test_util.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay {
namespace {

// A delete that waits on the transfer's row, which a transaction of the test's own holds, is cut
// short (its context ends) while it waits: the server stops it, and once the row is let go the
// transfer is still there. Left to run on, the delete would have taken the row as soon as it was
// free, long after its caller was told it failed.
TEST(PostgresStoreCutTest, AStatementCutShortIsCancelledInTheServer) {
  PgCluster& pg = PgCluster::Shared();
  ASSERT_TRUE(pg.ok()) << pg.error();
  const std::string db = pg.NewDatabase();
  auto store = OpenPostgresStore(db);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  const base::Context ctx = base::Context::Background();
  TransferRecord t;
  t.mailbox = "m1";
  t.transfer_id = "t1";
  t.total_chunks = 1;
  t.upload_mode = "inline";
  const int64_t row = (*store)->CreateTransfer(ctx, t).value();

  PgSession holder(db), watcher(db);
  ASSERT_TRUE(holder.ok() && watcher.ok());
  holder.Exec("BEGIN");
  holder.Exec("SELECT 1 FROM transfers WHERE row_id = " + std::to_string(row) + " FOR UPDATE");
  auto [call, cut] = base::WithCancel(ctx);
  base::Status deleted;
  std::thread deleter([&, call = call] { deleted = (*store)->DeleteTransfer(call, row); });
  ASSERT_TRUE(Eventually([&] { return watcher.LockWaiters() == 1; }));
  cut();
  deleter.join();
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(Eventually([&] { return watcher.LockWaiters() == 0; }));
  holder.Exec("COMMIT");
  EXPECT_TRUE((*store)->GetTransferByRow(ctx, row, Marks::kNone).has_value());
}

}  // namespace
}  // namespace zuvi::relay
