#include "app/desktop/internal/desktopui/windows/main/exportaction/export_host.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "app/desktop/internal/desktopui/windows/main/exportaction/audit_exporter.h"
#include "base/fs.h"

namespace zuvi::desktopui::exportaction {
namespace {

// Answers every save dialog with a scripted result and keeps what it was asked.
class ScriptedDialogs final : public platform::FileDialogs {
 public:
  explicit ScriptedDialogs(base::Result<std::string> answer) : answer_(std::move(answer)) {}
  base::Result<std::string> Save(const base::Context&,
                                 const platform::SaveDialogOptions& o) override {
    asked.push_back(o);
    return answer_;
  }
  base::Result<std::vector<std::string>> Open(const base::Context&,
                                              const platform::OpenDialogOptions&) override {
    return base::Err("unused");
  }
  base::Result<std::string> Folder(const base::Context&,
                                   const platform::FolderDialogOptions&) override {
    return base::Err("unused");
  }
  std::vector<platform::SaveDialogOptions> asked;

 private:
  base::Result<std::string> answer_;
};

const base::Context kCtx = base::Context::Background();

TEST(PickExportDestination, TheInjectedDialogIsAskedInsteadAndAnsweredUnchanged) {
  auto dialogs = std::make_shared<ScriptedDialogs>(std::string("/never"));
  std::vector<std::string> seen;
  ExportHost host{.save_export_file =
                      [&](std::string_view t, std::string_view n, std::string_view m) {
                        seen = {std::string(t), std::string(n), std::string(m)};
                        return base::Result<std::string>(std::string("relative/x.png"));
                      },
                  .dialogs = dialogs};
  base::Result<std::string> got = PickExportDestination(kCtx, host, "Save", "x.png", "image/png");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "relative/x.png");
  EXPECT_EQ(seen, (std::vector<std::string>{"Save", "x.png", "image/png"}));
  EXPECT_TRUE(dialogs->asked.empty());
}

TEST(PickExportDestination, TheDesktopDialogGetsTitleNameAndFilters) {
  struct Case {
    base::Result<std::string> answer;
    std::string want;  // path, or the error's message
    bool ok;
  };
  const Case cases[] = {
      {std::string("/home/u/report.pdf"), "/home/u/report.pdf", true},
      {std::string(), "", true},  // cancelled
      {base::Err("portal gone"), "portal gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto dialogs = std::make_shared<ScriptedDialogs>(c.answer);
    ExportHost host{.dialogs = dialogs};
    base::Result<std::string> got =
        PickExportDestination(kCtx, host, "导出", "report.PDF", "application/pdf");
    ASSERT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want);
    ASSERT_EQ(dialogs->asked.size(), 1u);
    const platform::SaveDialogOptions& o = dialogs->asked[0];
    EXPECT_EQ(o.title, "导出");
    EXPECT_EQ(o.default_name, "report.PDF");
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].name, "PDF");
  }
}

TEST(RevealExportedFile, InjectedRevealOrTheCheckedOpener) {
  std::string revealed;
  ExportHost injected{.reveal_file = [&](std::string_view p) -> base::Status {
    revealed = std::string(p);
    return {};
  }};
  EXPECT_TRUE(RevealExportedFile(injected, "/tmp/gone/x.png"));
  EXPECT_EQ(revealed, "/tmp/gone/x.png");

  // A file deleted after its export is refused before anything is started.
  ExportHost builtin{.session = {.search_path = "/nonexistent", .bus_address = "unix:path=/no"}};
  base::Status st = RevealExportedFile(builtin, "/nonexistent/zuvi/exported.png");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "path to reveal does not exist or is invalid");
}

TEST(AuditFileExporter, ProposesTheTimedNameWithTheFormatsOneFilter) {
  struct Case {
    std::string format;
    base::Result<std::string> answer;
    std::string want_name, want_filter;
  };
  const Case cases[] = {
      {"jsonl", std::string(), "zuvi-audit-20251231T235959Z.jsonl", "JSONL"},
      {"csv", base::Err("zenity failed"), "zuvi-audit-20251231T235959Z.csv", "CSV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto dialogs = std::make_shared<ScriptedDialogs>(c.answer);
    audit::Exporter exporter = NewAuditFileExporter({.client = api::Client("/nonexistent.sock"),
                                                     .dialogs = dialogs,
                                                     .now_ms = [] { return 1767225599000; }});
    base::Result<std::string> got =
        exporter(kCtx, {.format = c.format, .dialog_title = "导出审计日志"});
    if (c.answer) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, "") << "a cancel is no error and writes nothing";
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "zenity failed");
    }
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].title, "导出审计日志");
    EXPECT_EQ(dialogs->asked[0].default_name, c.want_name);
    ASSERT_EQ(dialogs->asked[0].filters.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].filters[0].name, c.want_filter);
    EXPECT_EQ(dialogs->asked[0].filters[0].extensions, std::vector<std::string>{c.format});
  }
}

TEST(AuditFileExporter, AFailedServiceLeavesNoFile) {
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / base::UniqueName("auditexport-");
  std::filesystem::create_directories(dir);
  auto dialogs = std::make_shared<ScriptedDialogs>((dir / "a.jsonl").string());
  audit::Exporter exporter =
      NewAuditFileExporter({.client = api::Client((dir / "no.sock").string()), .dialogs = dialogs});
  EXPECT_FALSE(exporter(kCtx, {.format = "jsonl"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvi::desktopui::exportaction
