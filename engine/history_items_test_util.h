// A migration-mode engine over a temporary data directory for the history item, search and sync
// state tests, with small builders for stored items.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/history/history.h"
#include "internal/store/store.h"

namespace zuvi::engine::testing {

// A 32-hex-digit history ID made from n.
inline std::string HistID(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// A local text item with one inline part and its own search document.
inline store::HistoryItem StoredText(std::string id, std::string_view text, int64_t created_ms,
                                     std::vector<std::string> tags = {}) {
  store::HistoryItem item;
  item.ID = std::move(id);
  item.Kind = "text";
  item.OriginKind = "local_system";
  item.CreatedMs = created_ms;
  item.UpdatedMs = created_ms;
  item.TotalBytes = static_cast<int64_t>(text.size());
  item.Tags = std::move(tags);
  store::HistoryPart part;
  part.Kind = "rep";
  part.MIME = "text/plain";
  part.Size = item.TotalBytes;
  part.Inline.assign(text.begin(), text.end());
  item.Parts.push_back(std::move(part));
  const std::string folded(text);
  item.SearchDocs.push_back({std::string(text), folded, "", ""});
  item.SearchReady = true;
  return item;
}

class EngineHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Shut(); }

  void Open() {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.migration_mode = migration_;
    o.clock = &clock_;
    if (tweak_) tweak_(o);
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o)));
    Core& core = engine_->core();
    if (!core.hist) {
      // Until creation opens the history itself.
      auto hist = History::Open(core.data_dir, core.storage->Db(), core.history_max_bytes);
      ASSERT_TRUE(hist) << hist.error().message();
      core.hist = std::move(*hist);
    }
  }
  void Shut() { engine_.Close(ctx_); }
  void Reopen() {
    Shut();
    Open();
  }

  Engine& E() { return *engine_; }
  store::Store& Db() { return engine_->core().storage->Db(); }
  store::InsertResult Insert(const store::HistoryItem& item) {
    auto r = Db().InsertHistory(item);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : store::InsertResult{};
  }
  // The engine revision: every published change raises it by one.
  uint64_t EventRevision() {
    auto s = engine_->GetState(ctx_);
    EXPECT_TRUE(s);
    return s ? s->revision : 0;
  }

  // Set before Open (or in a derived SetUp before calling the base one).
  bool migration_ = true;
  std::function<void(Options&)> tweak_;
  base::ManualClock clock_{1'700'000'000'000};
  TempDir dir_;
  base::Context ctx_ = base::Context::Background();
  FixtureEngine engine_;
};

}  // namespace zuvi::engine::testing
