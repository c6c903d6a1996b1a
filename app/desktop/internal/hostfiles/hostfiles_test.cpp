#include "app/desktop/internal/hostfiles/hostfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.h"

namespace zuvi::hostfiles {
namespace {

namespace fs = std::filesystem;

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("hostfiles-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Names in the directory (the temporary files included).
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static AuditStream Stream(std::string text) {
    return [text](const base::Context&, base::Writer& w) { return w.WriteString(text); };
  }

  fs::path dir_;
  base::Context ctx_ = base::Context::Background();
};

TEST(DefaultNames, UtcStamps) {
  const int64_t t = 1767225599000;  // 2025-12-31T23:59:59Z
  EXPECT_EQ(DefaultAuditName("csv", t), "zuvi-audit-20251231T235959Z.csv");
  EXPECT_EQ(DefaultBackupName(t), "zuvi-preferences-20251231T235959.json");
  EXPECT_EQ(DefaultDiagnosticsName(t), "zuvi-diagnostics-20251231T235959Z.zip");
}

TEST_F(HostFiles, AuditExportWritesReplacesAndLeavesNothingBehind) {
  base::Result<std::string> got = ExportAuditToPath(ctx_, P("a.csv"), Stream("id,kind\n1,x\n"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, P("a.csv"));
  EXPECT_EQ(Read(P("a.csv")), "id,kind\n1,x\n");
  EXPECT_EQ(base::Stat(P("a.csv"))->mode, 0600u);
  // An existing regular file is replaced.
  ASSERT_TRUE(ExportAuditToPath(ctx_, P("a.csv"), Stream("new")));
  EXPECT_EQ(Read(P("a.csv")), "new");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.csv"}));
}

TEST_F(HostFiles, AuditExportRefusesDirectoriesLinksAndChanges) {
  fs::create_directory(P("dir"));
  Write(P("target"), "keep");
  fs::create_symlink(P("target"), P("link"));
  int asked = 0;
  AuditStream counting = [&](const base::Context&, base::Writer& w) {
    ++asked;
    return w.WriteString("x");
  };
  for (const char* name : {"dir", "link"}) {
    base::Result<std::string> got = ExportAuditToPath(ctx_, P(name), counting);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().message(), "audit export destination must be a regular file");
  }
  EXPECT_EQ(asked, 0);  // refused before the service is asked
  EXPECT_EQ(Read(P("target")), "keep");

  struct Case {
    const char* name;
    bool exists_before;
    std::function<void(const std::string&)> meddle;
  } cases[] = {
      {"created meanwhile", false, [](const std::string& p) { Write(p, "theirs"); }},
      {"modified meanwhile", true, [](const std::string& p) { Write(p, "theirs, longer"); }},
      {"removed meanwhile", true, [](const std::string& p) { fs::remove(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = P(std::string("m-") + std::to_string(&c - cases));
    if (c.exists_before) Write(dest, "before");
    base::Result<std::string> got =
        ExportAuditToPath(ctx_, dest, [&](const base::Context&, base::Writer& w) {
          c.meddle(dest);
          return w.WriteString("ours");
        });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "audit export destination changed");
    if (fs::exists(dest)) {
      EXPECT_NE(Read(dest), "ours");
    }
  }
  for (const std::string& n : Names()) EXPECT_FALSE(n.starts_with(".zuvi-audit-")) << n;
}

TEST_F(HostFiles, AnInterruptedAuditStreamLeavesNothing) {
  base::Result<std::string> got =
      ExportAuditToPath(ctx_, P("cut.csv"), [](const base::Context&, base::Writer& w) {
        (void)w.WriteString("partial");
        return base::Status(base::Err("stream ended early"));
      });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "stream ended early");
  EXPECT_TRUE(Names().empty());
  // A cancelled context touches nothing.
  auto [c, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_FALSE(ExportAuditToPath(c, P("x.csv"), Stream("x")));
  EXPECT_TRUE(Names().empty());
}

TEST_F(HostFiles, BackupBoundsAndNeverOverwrites) {
  const std::string exact(kMaxBackupBytes, 'b');
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"exact.json", exact, ""},
      {"over.json", exact + "b", "invalid settings backup size"},
      {"empty.json", "", "invalid settings backup size"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = WritePortableSettingsBackup(
        ctx_, P(c.name),
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(base::Stat(*got)->mode, 0600u);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  Write(P("theirs.json"), "theirs");
  fs::create_symlink(P("nowhere"), P("dangling.json"));
  const uint8_t one[] = {'{'};
  for (const char* name : {"theirs.json", "dangling.json", "exact.json"}) {
    base::Result<std::string> got = WritePortableSettingsBackup(ctx_, P(name), one);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().message(),
              "settings backup destination already exists or is unavailable");
  }
  EXPECT_EQ(Read(P("theirs.json")), "theirs");
  EXPECT_FALSE(fs::exists(P("nowhere")));
  EXPECT_EQ(WritePortableSettingsBackup(ctx_, P("missing-dir/x.json"), one).error().message(),
            "settings backup destination is unavailable");
}

TEST_F(HostFiles, BackupImportTakesOneBoundedRegularFile) {
  const std::string exact(kMaxBackupBytes, 'r');
  Write(P("exact.json"), exact);
  Write(P("over.json"), exact + "r");
  Write(P("empty.json"), "");
  fs::create_symlink(P("exact.json"), P("link.json"));
  fs::create_directory(P("dir.json"));
  base::Result<std::string> got =
      ReadPortableSettingsBackup(ctx_, std::vector<std::string>{P("exact.json")});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), kMaxBackupBytes);
  struct Case {
    std::vector<std::string> chosen;
    std::string error;
  } cases[] = {
      {{P("exact.json"), P("over.json")}, "select one settings backup"},
      {{P("over.json")}, "settings backup must be a bounded regular file"},
      {{P("link.json")}, "settings backup must be a bounded regular file"},
      {{P("dir.json")}, "settings backup must be a bounded regular file"},
      {{P("absent.json")}, "settings backup must be a bounded regular file"},
      {{P("empty.json")}, "settings backup is empty or exceeds the size limit"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> r = ReadPortableSettingsBackup(ctx_, c.chosen);
    ASSERT_FALSE(r) << c.chosen[0];
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Cancelled dialog: no bytes and no error.
  base::Result<std::string> none = ReadPortableSettingsBackup(ctx_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(HostFiles, FoldersOpenThroughTheFileBrowser) {
  std::vector<std::vector<std::string>> ran;
  Runner run = [&](const std::vector<std::string>& argv) {
    ran.push_back(argv);
    return base::Status();
  };
  EXPECT_EQ(OpenLogsFolder(ctx_, dir_.string(), run).error().message(),
            "local logs directory is unavailable");
  fs::create_directory(P("real-logs"));
  fs::create_symlink(P("real-logs"), P("logs"));
  EXPECT_FALSE(OpenLogsFolder(ctx_, dir_.string(), run));  // a link is refused
  fs::remove(P("logs"));
  fs::create_directory(P("logs"));
  EXPECT_TRUE(OpenLogsFolder(ctx_, dir_.string(), run));
  EXPECT_TRUE(OpenProfileDirectory(dir_.string(), run));
  EXPECT_EQ(OpenProfileDirectory("relative/dir", run).error().message(),
            "data directory is unavailable");
  EXPECT_EQ(OpenProfileDirectory(P("absent"), run).error().message(),
            "data directory is unavailable");
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], (std::vector<std::string>{"xdg-open", P("logs")}));
  EXPECT_EQ(ran[1], (std::vector<std::string>{"xdg-open", dir_.string()}));
  // The real runner starts a program found on PATH and reports its exit.
  EXPECT_TRUE(RunProgram({"true"}));
  EXPECT_FALSE(RunProgram({"false"}));
  EXPECT_FALSE(RunProgram({"zuvi-no-such-program"}));
}

}  // namespace
}  // namespace zuvi::hostfiles
