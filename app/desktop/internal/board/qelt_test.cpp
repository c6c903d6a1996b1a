#include "app/desktop/internal/board/qelt.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "internal/imagecapture/imagecapture.h"
#include "sourceapp/testing.h"

namespace zuvi::board {
namespace {

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<uint8_t> Png() { return sourceapp::testing::MakePng(1, 1); }

class FakeFramework final : public FrameworkClipboard {
 public:
  std::vector<std::string> names;
  std::vector<std::string> paths;
  std::map<std::string, std::vector<uint8_t>> data;
  std::vector<std::vector<std::string>> data_reads;
  std::vector<Representation> written_item;
  std::vector<std::string> written_files;
  std::optional<WriteOption> written_option;
  std::function<void()> on_change;
  std::function<void()> on_read;  // runs inside ReadData

  base::Result<std::vector<std::string>> Names() override { return names; }
  base::Result<std::vector<std::string>> FilePaths() override { return paths; }
  base::Result<std::map<std::string, std::vector<uint8_t>>> ReadData(
      const std::vector<std::string>& wanted) override {
    data_reads.push_back(wanted);
    if (on_read) on_read();
    std::map<std::string, std::vector<uint8_t>> out;
    for (const std::string& n : wanted) {
      if (data.contains(n)) out[n] = data[n];
    }
    return out;
  }
  base::Status WriteItem(std::vector<Representation> item,
                         std::optional<WriteOption> option) override {
    written_item = std::move(item);
    written_option = std::move(option);
    return {};
  }
  base::Status WriteFiles(std::vector<std::string> p, std::optional<WriteOption> option) override {
    written_files = std::move(p);
    written_option = std::move(option);
    return {};
  }
  std::function<void()> Subscribe(std::function<void()> cb) override {
    on_change = std::move(cb);
    return [this] { on_change = nullptr; };
  }
};

struct FakeNative {
  std::string generation = "x11:5:9";
  std::optional<sourceapp::Application> app =
      sourceapp::Application{"linux", "editor", "Editor", "clipboard_owner", {}};
  std::vector<clip::Part> image_parts;
  bool unavailable = false;
  int opens = 0;

  Native Make() {
    Native n;
    n.source = [this]() -> base::Result<nativeboard::Source> {
      return nativeboard::Source{0, generation, app};
    };
    n.generation = [this]() -> base::Result<std::string> { return generation; };
    n.open = [this]() -> base::Result<nativeboard::Board> {
      ++opens;
      if (unavailable) return base::Err(nativeboard::kErrSessionUnavailable);
      std::vector<clip::Part> parts = image_parts;
      return nativeboard::Board::WithAccess(
          [parts]() -> base::Result<std::unique_ptr<nativeboard::Access>> {
            // A native clipboard holding text and the image parts.
            struct A final : nativeboard::Access {
              std::vector<clip::Part> parts;
              uint64_t Changes() override { return 1; }
              base::Result<std::optional<platform::clipboard::OwnerState>> Owner(
                  const base::Context&, bool) override {
                platform::clipboard::OwnerState st;
                st.copy_id = "x11:5:9";
                return std::optional(st);
              }
              base::Result<std::vector<std::string>> Targets(const base::Context&) override {
                std::vector<std::string> t{"UTF8_STRING"};
                for (const clip::Part& p : parts) t.push_back(p.format);
                return t;
              }
              base::Result<std::vector<uint8_t>> Read(const base::Context&, std::string_view target,
                                                      size_t) override {
                if (target == "UTF8_STRING") return B("native text");
                for (const clip::Part& p : parts) {
                  if (p.format == target) return p.data;
                }
                return base::Err(platform::clipboard::kErrNoData);
              }
            };
            auto a = std::make_unique<A>();
            a->parts = parts;
            return std::unique_ptr<nativeboard::Access>(std::move(a));
          });
    };
    return n;
  }
};

class QeltTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeFramework> fw_ = std::make_shared<FakeFramework>();
  FakeNative native_;
  Qelt Board() { return Qelt(fw_, native_.Make()); }
};

TEST_F(QeltTest, FilesOnlyWhenTheListHasPaths) {
  std::string dir = ::testing::TempDir() + base::UniqueName("zuvi-qelt-");
  ASSERT_TRUE(base::MkdirAll(dir));
  ASSERT_TRUE(base::AtomicReplace(dir + "/f.txt", "abcd"));
  fw_->names = {"text/uri-list", "text/plain"};
  fw_->data["text/plain"] = B("text");
  fw_->paths = {dir + "/f.txt", "rel\\win.doc"};
  Qelt q = Board();
  auto s = q.Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->parts.empty());
  ASSERT_EQ(s->files.size(), 2u);
  EXPECT_EQ(s->files[0], (clip::File{"f.txt", dir + "/f.txt", 4, false}));
  EXPECT_EQ(s->files[1], (clip::File{"win.doc", "rel\\win.doc", 0, false}));  // relative kept
  EXPECT_EQ(s->copy_id, "x11:5:9");
  ASSERT_TRUE(s->source_application);
  EXPECT_EQ(s->source_application->identifier, "editor");

  // An empty list: text (and images) instead.
  fw_->paths.clear();
  s = q.Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->files.empty());
  ASSERT_EQ(s->parts.size(), 1u);
  EXPECT_EQ(s->parts[0].format, "text/plain");
  (void)base::RemoveAll(dir);
}

TEST_F(QeltTest, TextThenTheNativeImage) {
  fw_->names = {"image/gif", "text/html", "text/plain", "image/png"};
  fw_->data = {{"text/plain", B("t")}, {"text/html", {}}};
  native_.image_parts = {clip::Part{"image/png", Png(), "", 0, ""}};
  Qelt q = Board();
  auto s = q.Read();
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(fw_->data_reads.size(), 1u);  // one framework read, in list order
  EXPECT_EQ(fw_->data_reads[0], (std::vector<std::string>{"text/plain", "text/html"}));
  ASSERT_EQ(s->parts.size(), 2u);  // the empty HTML is dropped, the native text ignored
  EXPECT_EQ(s->parts[0].format, "text/plain");
  EXPECT_EQ(s->parts[1].format, "image/png");
  EXPECT_EQ(s->parts[1].data, Png());
  EXPECT_EQ(native_.opens, 1);

  native_.unavailable = true;
  s = q.Read();
  ASSERT_FALSE(s);
  EXPECT_EQ(imagecapture::CodeOf(s.error()), "unavailable");
}

TEST_F(QeltTest, EmptyClipboardCarriesNoApplication) {
  native_.generation = "";
  Qelt q = Board();
  auto s = q.Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(clip::Empty(*s));
  EXPECT_FALSE(s->source_application);
  EXPECT_EQ(s->copy_id, "0");
}

TEST_F(QeltTest, ChangeWhileReadingRefusesTheRead) {
  fw_->names = {"text/plain"};
  fw_->data["text/plain"] = B("t");
  fw_->on_read = [this] { native_.generation = "x11:6:10"; };
  Qelt q = Board();
  auto s = q.Read();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrClipboardChanged)) << s.error().message();
}

TEST_F(QeltTest, WritesFilesOrOneItemWithTheReleaseOption) {
  Qelt q = Board();
  clip::Snapshot s;
  s.parts = {clip::Part{"text/plain", B("a"), "", 0, ""}};
  s.files = {clip::File{"x", "/tmp/x", 1, false}, clip::File{"y", "/tmp/y", 1, false}};
  s.copy_id = "ignored";
  ASSERT_TRUE(q.Write(s));
  EXPECT_EQ(fw_->written_files, (std::vector<std::string>{"/tmp/x", "/tmp/y"}));
  EXPECT_TRUE(fw_->written_item.empty());
  EXPECT_FALSE(fw_->written_option);

  s.files.clear();
  s.parts.push_back(clip::Part{"text/html", B("<b>"), "", 0, ""});
  int released = 0;
  ASSERT_TRUE(q.WriteWithRelease(s, [&] { ++released; }));
  ASSERT_EQ(fw_->written_item.size(), 2u);
  EXPECT_EQ(fw_->written_item[1].name, "text/html");
  ASSERT_TRUE(fw_->written_option);
  fw_->written_option->release();
  EXPECT_EQ(released, 1);

  int changes = 0;
  auto stop = q.WatchChanges([&] { ++changes; });
  fw_->on_change();
  EXPECT_EQ(changes, 1);
  stop();
  EXPECT_FALSE(fw_->on_change);
}

}  // namespace
}  // namespace zuvi::board
