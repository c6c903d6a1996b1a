// A running full-mode engine for the observation and apply tests, with a host that can write
// text, small helpers to import text and drive observations, and a diagnostics recorder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"

namespace zuvi::engine::testing {

class ObservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.clock = &clock_;
    o.host_capabilities.apply = "available";
    o.host_capabilities.observe = "available";
    o.host_capabilities.write_formats = {"text/plain"};
    o.host_capabilities.read_formats = {"text/plain"};
    o.diagnostics = [this](const base::Context&, const DiagnosticRecord& r) {
      std::lock_guard lock(diag_mu_);
      diags_.push_back(r);
    };
    o.product_events = [this](const base::Context&, const ProductEvent& ev) {
      std::lock_guard lock(diag_mu_);
      products_.push_back(ev.name + "/" + ev.source_kind);
    };
    if (tweak_) tweak_(o);
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o), /*start=*/true));
  }
  void TearDown() override { engine_.Close(ctx_); }

  Engine& E() { return *engine_; }

  // A lease on imported text; "" gives no lease (an empty clipboard).
  std::string Lease(std::string_view text) {
    if (text.empty()) return "";
    return ImportTextLease(*engine_, ctx_, text);
  }

  Observation Obs(std::string_view mode, uint64_t seq, std::string_view text,
                  std::string_view copy = "", std::string_view epoch = "e1") {
    Observation o;
    o.epoch = std::string(epoch);
    o.sequence = seq;
    o.mode = std::string(mode);
    o.lease_id = Lease(text);
    o.copy_id = std::string(copy);
    return o;
  }

  // The disposition, or "code: message" of the failure.
  std::string Outcome(const base::Result<ObservationResult>& r) {
    if (r) return r->disposition;
    return ErrorOf(r.error()).Text();
  }
  static std::string Outcome(const base::Status& st) {
    return st ? "ok" : ErrorOf(st.error()).Text();
  }

  size_t HistoryCount() {
    auto page = engine_->ListHistory(ctx_, {});
    EXPECT_TRUE(page);
    return page ? page->items.size() : 0;
  }

  std::vector<std::string> Products() {
    std::lock_guard lock(diag_mu_);
    return products_;
  }
  // "result/code" of every apply diagnostic, in order.
  std::vector<std::string> ApplyDiagnostics() {
    std::vector<std::string> out;
    for (const DiagnosticRecord& d : Diagnostics()) {
      if (d.stage == "apply") out.push_back(d.result + "/" + d.code);
    }
    return out;
  }

  std::vector<DiagnosticRecord> Diagnostics() {
    std::lock_guard lock(diag_mu_);
    return diags_;
  }

  base::ManualClock clock_{1'700'000'000'000};
  TempDir dir_;
  base::Context ctx_ = base::Context::Background();
  FixtureEngine engine_;
  std::mutex diag_mu_;
  std::vector<DiagnosticRecord> diags_;
  std::vector<std::string> products_;
  std::function<void(Options&)> tweak_;  // set before SetUp runs
};

}  // namespace zuvi::engine::testing
