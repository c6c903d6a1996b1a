#include "app/desktop/internal/desktopui/windows/main/exportaction/audit_exporter.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "internal/localapi/test_server.h"
#include "platform/dbus_test_util.h"

namespace zuvi::desktopui::exportaction {
namespace {

using platform::testing::StandInFileChooser;
using FilterList =
    std::vector<sdbus::Struct<std::string, std::vector<sdbus::Struct<uint32_t, std::string>>>>;

constexpr int64_t kNow = 1767225599000;  // 2025-12-31 23:59:59 UTC
constexpr std::string_view kJSONL = "{\"trace_id\":\"trc_a\"}\n{\"trace_id\":\"trc_b\"}\n";

// The exporter as the main window builds it, with the desktop portal of a private bus and a
// scripted service behind the client.
class AuditExporterPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    chooser_ = std::make_unique<StandInFileChooser>(bus_.address());
    dir_ = std::filesystem::path(::testing::TempDir()) / base::UniqueName("auditportal-");
    std::filesystem::create_directories(dir_);
    exporter_ = NewAuditFileExporter({.client = api::Client(server_.socket_path()),
                                      .dialogs = platform::NewPortalFileDialogs(bus_.address()),
                                      .now_ms = [] { return kNow; }});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  platform::testing::TestSessionBus bus_;
  std::unique_ptr<StandInFileChooser> chooser_;
  api::testing::ScriptedServer server_{[](const api::testing::RecordedRequest&) {
    return api::testing::ChunkedReply(200, {std::string(kJSONL)},
                                      {"Zuvi-Audit-Export-Status: complete"},
                                      "Trailer: Zuvi-Audit-Export-Status\r\n");
  }};
  std::filesystem::path dir_;
  audit::Exporter exporter_;
};

TEST_F(AuditExporterPortalTest, ThePortalIsAskedAndTheChosenFileGetsTheExport) {
  std::filesystem::path dest = dir_ / "my audit.jsonl";
  chooser_->Script(StandInFileChooser::Mode::kAnswer,
                   {"file://" + dir_.string() + "/my%20audit.jsonl"});
  audit::ListQuery query;
  query.Impact = "failed";
  base::Result<std::string> got =
      exporter_(base::Context::Background(),
                {.format = "jsonl", .query = query, .dialog_title = "导出审计日志"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, dest.string());

  StandInFileChooser::Call call = chooser_->WaitCall(1);
  EXPECT_EQ(call.method, "SaveFile");
  EXPECT_EQ(call.title, "导出审计日志");
  EXPECT_EQ(call.options.at("current_name").get<std::string>(),
            "zuvi-audit-20251231T235959Z.jsonl");
  FilterList filters = call.options.at("filters").get<FilterList>();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].get<0>(), "JSONL");
  ASSERT_EQ(filters[0].get<1>().size(), 1u);
  EXPECT_EQ(filters[0].get<1>()[0].get<1>(), "*.jsonl");

  base::Result<std::string> written = base::ReadFile(dest.string(), 1 << 20);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, kJSONL);
  api::testing::RecordedRequest r = server_.last();
  EXPECT_TRUE(r.target.starts_with("/v1/audit/export")) << r.target;
  EXPECT_NE(r.target.find("failed"), std::string::npos) << "the filter goes with the export";
  EXPECT_EQ(r.body, R"({"format":"jsonl"})");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u) << "no temporary file is left beside it";
}

TEST_F(AuditExporterPortalTest, ACancelledChoiceWritesNothing) {
  chooser_->Script(StandInFileChooser::Mode::kCancel);
  base::Result<std::string> got = exporter_(base::Context::Background(), {.format = "csv"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "");
  EXPECT_EQ(chooser_->WaitCall(1).options.at("current_name").get<std::string>(),
            "zuvi-audit-20251231T235959Z.csv");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AuditExporterPortalTest, ADialogNeverAnsweredEndsAtTheDeadline) {
  chooser_->Script(StandInFileChooser::Mode::kHold);
  base::ManualClock clock(kNow);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(clock), 300'000);
  base::Result<std::string> got;
  std::thread exporting([&, ctx = ctx] { got = exporter_(ctx, {.format = "jsonl"}); });
  chooser_->WaitCall(1);
  clock.Advance(300'000);
  exporting.join();
  cancel();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::kDeadlineExceeded)) << got.error().message();
  chooser_->WaitClosed(1);  // the portal's request is closed, not left on screen
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace zuvi::desktopui::exportaction
