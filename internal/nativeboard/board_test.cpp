#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/fs.h"
#include "internal/imagecapture/imagecapture.h"
#include "internal/nativeboard/nativeboard.h"
#include "sourceapp/testing.h"

namespace zuvi::nativeboard {
namespace {

namespace pc = platform::clipboard;
using sourceapp::testing::MakePng;

std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

// A clipboard in memory. An offer may claim a size larger than its bytes, to stand for an owner
// offering more than a limit without making the bytes.
struct Offer {
  std::vector<uint8_t> bytes;
  size_t claimed = 0;  // 0: the bytes' size
};

class FakeAccess final : public Access {
 public:
  std::map<std::string, Offer> offers;
  std::vector<std::string> order;  // targets in the order the owner lists them
  std::string copy_id = "x11:1:1";
  uint64_t changes = 7;
  std::function<void(FakeAccess&, std::string_view)> after_read;  // runs after each read
  std::vector<std::pair<std::string, size_t>> reads;              // target and limit

  void Add(std::string target, std::vector<uint8_t> bytes, size_t claimed = 0) {
    order.push_back(target);
    offers[std::move(target)] = Offer{std::move(bytes), claimed};
  }

  uint64_t Changes() override { return changes; }
  base::Result<std::optional<pc::OwnerState>> Owner(const base::Context&, bool) override {
    if (copy_id.empty()) return std::optional<pc::OwnerState>();
    pc::OwnerState st;
    st.window = 1;
    st.copy_id = copy_id;
    return std::optional<pc::OwnerState>(st);
  }
  base::Result<std::vector<std::string>> Targets(const base::Context&) override { return order; }
  base::Result<std::vector<uint8_t>> Read(const base::Context&, std::string_view target,
                                          size_t max_bytes) override {
    reads.emplace_back(std::string(target), max_bytes);
    auto it = offers.find(std::string(target));
    base::Result<std::vector<uint8_t>> out = base::Err(pc::kErrNoData);
    if (it != offers.end()) {
      size_t size = it->second.claimed != 0 ? it->second.claimed : it->second.bytes.size();
      out = size > max_bytes ? base::Result<std::vector<uint8_t>>(base::Err(pc::kErrTooLarge))
                             : base::Result<std::vector<uint8_t>>(it->second.bytes);
    }
    if (after_read) after_read(*this, target);
    return out;
  }
};

Board Over(std::shared_ptr<FakeAccess> fake) {
  return Board::WithAccess([fake]() -> base::Result<std::unique_ptr<Access>> {
    struct Forward final : Access {
      std::shared_ptr<FakeAccess> f;
      uint64_t Changes() override { return f->Changes(); }
      base::Result<std::optional<pc::OwnerState>> Owner(const base::Context& c, bool s) override {
        return f->Owner(c, s);
      }
      base::Result<std::vector<std::string>> Targets(const base::Context& c) override {
        return f->Targets(c);
      }
      base::Result<std::vector<uint8_t>> Read(const base::Context& c, std::string_view t,
                                              size_t m) override {
        return f->Read(c, t, m);
      }
    };
    auto fw = std::make_unique<Forward>();
    fw->f = fake;
    return std::unique_ptr<Access>(std::move(fw));
  });
}

std::vector<std::string> Formats(const clip::Snapshot& s) {
  std::vector<std::string> out;
  for (const clip::Part& p : s.parts) out.push_back(p.format);
  return out;
}

class NativeBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + base::UniqueName("zuvi-nativeboard-");
    ASSERT_TRUE(base::MkdirAll(dir_));
    ASSERT_TRUE(base::AtomicReplace(dir_ + "/a.txt", "12345"));
    ASSERT_TRUE(base::MkdirAll(dir_ + "/sub"));
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string dir_;
  std::shared_ptr<FakeAccess> fake_ = std::make_shared<FakeAccess>();
};

TEST_F(NativeBoardTest, FilesWinOverTextAndNeedAbsolutePaths) {
  fake_->Add("UTF8_STRING", B("text"));
  fake_->Add("text/uri-list",
             B("file://" + dir_ + "/a.txt\r\nfile://" + dir_ + "/./sub/\r\nfile:///gone/x\r\n"));
  auto s = Over(fake_).Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->parts.empty());
  ASSERT_EQ(s->files.size(), 3u);
  EXPECT_EQ(s->files[0], (clip::File{"a.txt", dir_ + "/a.txt", 5, false}));
  EXPECT_EQ(s->files[1], (clip::File{"sub", dir_ + "/sub", 0, true}));
  EXPECT_EQ(s->files[2], (clip::File{"x", "/gone/x", 0, false}));
  EXPECT_EQ(s->copy_id, "x11:1:1");

  // A list naming no absolute local path reads as text.
  fake_->offers["text/uri-list"].bytes = B("relative/path\r\nhttp://host/x\r\n");
  s = Over(fake_).Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->files.empty());
  EXPECT_EQ(Formats(*s), std::vector<std::string>{"text/plain"});
}

TEST_F(NativeBoardTest, PartsComeInOrderWithTheirLimits) {
  std::vector<uint8_t> png = MakePng(3, 2);
  fake_->Add("image/png", png);
  fake_->Add("text/html", B("<b>x</b>"));
  fake_->Add("UTF8_STRING", B("x"));
  auto s = Over(fake_).Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(Formats(*s), (std::vector<std::string>{"text/plain", "text/html", "image/png"}));
  EXPECT_EQ(s->parts[2].data, png);
  for (const auto& [target, limit] : fake_->reads) {
    EXPECT_EQ(limit, target == "image/png" ? size_t{64} << 20 : kMaxTextBytes) << target;
  }
}

TEST_F(NativeBoardTest, TextTooLargeIsDroppedAndAnEmptyPartToo) {
  fake_->Add("UTF8_STRING", B("x"), kMaxTextBytes + 1);
  fake_->Add("text/html", {});
  auto s = Over(fake_).Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->parts.empty());
}

TEST_F(NativeBoardTest, HtmlBlockBeforePlainHtml) {
  std::vector<uint8_t> block = EncodeClipboardHTML(B("<i>frag</i>"));
  fake_->Add("HTML Format", block);
  fake_->Add("text/html", B("<p>plain</p>"));
  auto s = Over(fake_).Read();
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(s->parts.size(), 1u);
  EXPECT_EQ(s->parts[0].data, B("<i>frag</i>"));

  // A block whose fragment ends past its end gives no HTML, and no fallback either.
  std::string bad = "Version:0.9\r\nStartFragment:0000000010\r\nEndFragment:0000009999\r\nxx";
  fake_->offers["HTML Format"].bytes = B(bad);
  s = Over(fake_).Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->parts.empty());

  // Only the plain target: its bytes as they are.
  fake_->offers.erase("HTML Format");
  std::erase(fake_->order, "HTML Format");
  s = Over(fake_).Read();
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(s->parts.size(), 1u);
  EXPECT_EQ(s->parts[0].data, B("<p>plain</p>"));
}

TEST_F(NativeBoardTest, ImageFailuresFailTheWholeRead) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Offer>> offers;
    std::string_view code;
  };
  std::vector<uint8_t> png = MakePng(4, 4);
  std::vector<uint8_t> cut(png.begin(), png.begin() + 20);  // inside the header
  const std::vector<Case> cases = {
      {"type outside the accepted list", {{"image/bmp", {B("BM...."), 0}}}, "unsupported"},
      {"larger than the type's limit",
       {{"image/png", {png, (size_t{64} << 20) + 1}}},
       "limit_exceeded"},
      {"jpeg past its own limit",
       {{"image/jpeg", {B("\xFF\xD8"), (size_t{128} << 20) + 1}}},
       "limit_exceeded"},
      {"cut short", {{"image/png", {cut, 0}}}, "invalid_argument"},
      {"listed but not delivered", {{"image/gif", {{}, 0}}}, "unavailable"},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeAccess>();
    fake->Add("UTF8_STRING", B("text that must not come alone"));
    for (const auto& [t, o] : c.offers) fake->Add(t, o.bytes, o.claimed);
    if (c.name == "listed but not delivered") fake->offers.erase("image/gif");
    auto s = Over(fake).Read();
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(imagecapture::CodeOf(s.error()), c.code) << c.name << ": " << s.error().message();
  }
  // Exactly at the limit is read (and then proven complete).
  auto fake = std::make_shared<FakeAccess>();
  fake->Add("image/png", png, size_t{64} << 20);
  auto s = Over(fake).Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(Formats(*s), std::vector<std::string>{"image/png"});
}

TEST_F(NativeBoardTest, ChangeDuringReadRefusesTheSnapshot) {
  fake_->Add("UTF8_STRING", B("one"));
  fake_->Add("image/png", MakePng(2, 2));
  // Another copy lands while the image is read: every part was read, still refused.
  fake_->after_read = [](FakeAccess& f, std::string_view target) {
    if (target == "image/png") ++f.changes;
  };
  auto s = Over(fake_).Read();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrChangedDuringRead)) << s.error().message();

  // The owner answering with another copy ID tells the same.
  fake_->after_read = [](FakeAccess& f, std::string_view) { f.copy_id = "x11:1:2"; };
  s = Over(fake_).Read();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrChangedDuringRead));

  fake_->after_read = nullptr;
  s = Over(fake_).Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->copy_id, "x11:1:2");
}

TEST_F(NativeBoardTest, EmptyClipboardHasNoCopyIdAndNoApplication) {
  fake_->copy_id.clear();
  auto s = Over(fake_).Read();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(clip::Empty(*s));
  EXPECT_EQ(s->copy_id, "");
  EXPECT_FALSE(s->source_application);
  auto g = Over(fake_).ClipboardGeneration();
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, "");
}

TEST_F(NativeBoardTest, UnreachableClipboardIsUnavailable) {
  Board board = Board::WithAccess(
      []() -> base::Result<std::unique_ptr<Access>> { return base::Err("no display"); });
  auto s = board.Read();
  ASSERT_FALSE(s);
  EXPECT_EQ(imagecapture::CodeOf(s.error()), "unavailable");
  auto nb = Board::New("/nonexistent-display:99");
  ASSERT_FALSE(nb);
  EXPECT_EQ(nb.error().message(), "background clipboard is unavailable in this desktop session");
}

TEST(ClipboardHtmlTest, BlockRoundTripAndHeader) {
  std::vector<uint8_t> block = EncodeClipboardHTML(B("héllo"));
  std::string text(block.begin(), block.end());
  EXPECT_EQ(text.substr(0, 105),
            "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000175\r\n"
            "StartFragment:0000000137\r\nEndFragment:0000000143\r\n");
  EXPECT_EQ(block.back(), 0);
  EXPECT_EQ(block.size(), 175u + 1);
  EXPECT_EQ(DecodeClipboardHTML(block), B("héllo"));

  struct Case {
    std::string block;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"StartFragment:2\nEndFragment:4\n", "ar"},
      {"StartFragment: 0 \r\nEndFragment:0\r\n", ""},
      {"EndFragment:4\n", ""},                    // no start
      {"StartFragment:x\nEndFragment:4\n", ""},   // bad number
      {"StartFragment:5\nEndFragment:4\n", ""},   // start after end
      {"StartFragment:0\nEndFragment:32\n", ""},  // past the end
      {std::string("StartFragment:0\nEndFragment:28\n\0\0", 33), "StartFragment:0\nEndFragment:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeClipboardHTML(B(c.block)), B(c.fragment)) << c.block;
  }
  // Offsets beyond the first 4096 bytes are not looked for.
  std::string late(5000, ' ');
  late += "StartFragment:0\nEndFragment:1\n";
  EXPECT_TRUE(DecodeClipboardHTML(B(late)).empty());
}

}  // namespace
}  // namespace zuvi::nativeboard
