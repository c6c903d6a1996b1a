#include "app/desktop/internal/desktopui/windows/main/exportaction/write_part.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/fs.h"

namespace zuvi::desktopui::exportaction {
namespace {

namespace fs = std::filesystem;

// Streams a text in small chunks; fails with "connection reset" after fail_after bytes when set.
class ChunkReader final : public base::Reader {
 public:
  ChunkReader(std::string s, std::optional<size_t> fail_after, std::function<void()> on_read)
      : s_(std::move(s)), fail_after_(fail_after), on_read_(std::move(on_read)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (on_read_) on_read_();
    if (fail_after_ && at_ >= *fail_after_) return base::Err("connection reset");
    if (at_ >= s_.size()) return base::Err(base::kErrEOF);
    size_t n = std::min({buf.size(), s_.size() - at_, size_t{4}});
    std::copy_n(s_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }

 private:
  std::string s_;
  std::optional<size_t> fail_after_;
  std::function<void()> on_read_;
  size_t at_ = 0;
};

class WritePart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / base::UniqueName("exportaction-");
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_);
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A reader serving parts_[{id, part}].
  HistoryContentReader Reader(std::optional<size_t> fail_after = std::nullopt,
                              std::function<void()> on_read = nullptr) {
    return [this, fail_after, on_read](const base::Context& ctx, std::string_view id,
                                       int part) -> base::Result<PartContent> {
      if (ctx.Done()) return base::Err(ctx.Err().error());
      auto it = parts_.find({std::string(id), part});
      if (it == parts_.end()) return base::Err("no such part");
      PartContent c;
      c.mime = "application/octet-stream";
      c.size = static_cast<int64_t>(it->second.size());
      c.body = std::make_unique<ChunkReader>(it->second, fail_after, on_read);
      return c;
    };
  }

  fs::path dir_;
  std::map<std::pair<std::string, int>, std::string> parts_{{{"h1", 0}, "hello"},
                                                            {{"h1", 1}, "second part bytes"}};
  base::Context ctx_ = base::Context::Background();
};

TEST_F(WritePart, WritesThePartWithTheUsersDefaultMode) {
  struct Case {
    std::optional<uint32_t> umask;
    uint32_t mode;
  };
  for (Case c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}, Case{std::nullopt, 0600}}) {
    SCOPED_TRACE(c.umask.value_or(01000));
    std::string dest = P("out-" + std::to_string(c.umask.value_or(01000)) + ".bin");
    base::Result<std::string> got =
        WriteExportedHistoryPart(ctx_, Reader(), "h1", 1, dest, c.umask);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, dest);
    EXPECT_EQ(Read(dest), "second part bytes");
    base::Result<base::FileInfo> info = base::Stat(dest);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode, c.mode);
  }
}

TEST(ProcessUmask, ReadFromTheStatusText) {
  EXPECT_EQ(ParseUmask("Name:\tx\nUmask:\t0022\nState:\tR\n"), 022u);
  EXPECT_EQ(ParseUmask("Name:\tx\nUmask:\t0077\n"), 077u);
  EXPECT_EQ(ParseUmask("Name:\tx\nUmask:\t\n"), std::nullopt);
  EXPECT_EQ(ParseUmask("Name:\tUmask: 0022\n"), std::nullopt);
  EXPECT_EQ(ParseUmask("Name:\tx\nUmask:\t00z2\n"), std::nullopt);
  EXPECT_TRUE(ProcessUmask().has_value()) << "this system reports the umask";
}

TEST_F(WritePart, ReplacesAnExistingFileWholeAndMakesRelativePathsAbsolute) {
  std::ofstream(P("keep.txt")) << "an old and much longer content than the part";
  base::Result<std::string> got = WriteExportedHistoryPart(ctx_, Reader(), "h1", 0, P("keep.txt"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Read(P("keep.txt")), "hello");
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.txt"});

  fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  got = WriteExportedHistoryPart(ctx_, Reader(), "h1", 0, "rel.txt");
  fs::current_path(cwd);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, P("rel.txt"));
}

TEST_F(WritePart, AFailedCopyLeavesTheOldFileAndNoTemporary) {
  std::ofstream(P("keep.txt")) << "old";
  base::Result<std::string> got =
      WriteExportedHistoryPart(ctx_, Reader(/*fail_after=*/8), "h1", 1, P("keep.txt"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "connection reset");
  EXPECT_EQ(Read(P("keep.txt")), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"keep.txt"});
}

TEST_F(WritePart, ACancelDuringTheCopyStopsItAndCleansUp) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  int reads = 0;
  base::Result<std::string> got = WriteExportedHistoryPart(ctx,
                                                           Reader(std::nullopt,
                                                                  [&, c = cancel] {
                                                                    if (++reads == 2) c();
                                                                  }),
                                                           "h1", 1, P("x.bin"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(Names().empty());
}

TEST_F(WritePart, RefusalsCreateNothing) {
  struct Case {
    std::string name;
    std::string dest;
    std::string id;
    int64_t part;
    std::string want;  // message, or empty: any error
  };
  std::ofstream(P("plain")) << "x";
  const Case cases[] = {
      {"empty destination", "", "h1", 0, "empty destination path"},
      {"missing part", P("a.bin"), "h1", 7, "no such part"},
      {"negative part", P("a.bin"), "h1", -1, "invalid part index"},
      {"missing directory", P("nope/a.bin"), "h1", 0, ""},
      {"parent is a file", P("plain/a.bin"), "h1", 0, ""},
      {"destination is a directory", dir_.string() + "/", "h1", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> got = WriteExportedHistoryPart(ctx_, Reader(), c.id, c.part, c.dest);
    ASSERT_FALSE(got);
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().message(), c.want);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"plain"});
  }
}

TEST_F(WritePart, AReadOnlyDirectoryFailsWithoutLeavingAnything) {
  fs::create_directory(dir_ / "ro");
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Root may write into it all the same.
  bool writable = base::CreateStagingFile((dir_ / "ro").string(), "probe-").has_value();
  if (writable) {
    fs::permissions(dir_ / "ro", fs::perms::owner_all);
    fs::remove_all(dir_ / "ro");
    GTEST_SKIP() << "this user writes into read-only directories";
  }
  base::Result<std::string> got = WriteExportedHistoryPart(ctx_, Reader(), "h1", 0, P("ro/a.bin"));
  fs::permissions(dir_ / "ro", fs::perms::owner_all);
  ASSERT_FALSE(got);
  EXPECT_TRUE(fs::is_empty(dir_ / "ro"));
}

}  // namespace
}  // namespace zuvi::desktopui::exportaction
