#include "engine/pipeline/part_readers.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/fs.h"
#include "engine/pipeline/test_util.h"

namespace zuvi::engine::pipeline {
namespace {

class PartReadersTest : public ::testing::Test {
 protected:
  std::shared_ptr<RunParts> Parts(std::vector<TestPart> parts) {
    return Parts(MakeContent(parts), ActionPartMessages(), false);
  }
  std::shared_ptr<RunParts> Parts(std::shared_ptr<ContentObj> c, PartMessages msgs, bool read_at) {
    std::vector<size_t> all;
    for (size_t i = 0; i < c->parts.size(); ++i) all.push_back(i);
    return std::make_shared<RunParts>(
        c, all, run_ctx, std::move(msgs),
        [this](const base::Error& e) {
          if (!fault) fault = e;
        },
        read_at);
  }
  // An enrichment's parts, which may be read at an offset.
  std::shared_ptr<RunParts> EnrichParts(std::shared_ptr<ContentObj> c) {
    return Parts(std::move(c), EnrichPartMessages(), true);
  }
  // Reads until the end or an error; the error's text, or "" at a clean end.
  static std::string Drain(base::Reader& r) {
    uint8_t buf[4];
    for (;;) {
      auto n = r.Read(buf);
      if (!n) return n.error().Is(base::kErrEOF) ? "" : n.error().message();
    }
  }

  std::pair<base::Context, base::CancelFunc> run = base::WithCancel(base::Context::Background());
  base::Context run_ctx = run.first;
  std::optional<base::Error> fault;
};

TEST_F(PartReadersTest, OncePerIndexAndFourAtATime) {
  auto parts = Parts({Rep("text/plain", "a"), Rep("text/plain", "b"), Rep("text/plain", "c"),
                      Rep("text/plain", "d"), Rep("text/plain", "e"), Rep("text/plain", "f")});
  const base::Context ctx = base::Context::Background();
  std::vector<plugin::PartReader> open;
  for (int i = 0; i < 4; ++i) {
    auto r = parts->Open(ctx, i);
    ASSERT_TRUE(r);
    open.push_back(std::move(*r));
  }
  EXPECT_EQ(TextOf(parts->Open(ctx, 4).error()), "limit_exceeded: too many open action parts");
  open.pop_back();  // closing one frees a place
  EXPECT_EQ(TextOf(parts->Open(ctx, 3).error()),
            "invalid_argument: invalid or reopened action part");
  EXPECT_TRUE(parts->Open(ctx, 4));
  EXPECT_EQ(TextOf(parts->Open(ctx, -1).error()),
            "invalid_argument: invalid or reopened action part");
  EXPECT_FALSE(fault);
}

// A reader whose opener ended counts as closed, even while the plugin still holds it, and its
// later close gives nothing back twice.
TEST_F(PartReadersTest, ReadersOfEndedOpenersFreeTheirPlaces) {
  std::vector<TestPart> nine;
  for (char c = 'a'; c < 'a' + 9; ++c) nine.push_back(Rep("text/plain", std::string(1, c)));
  auto parts = Parts(nine);
  const base::Context bg = base::Context::Background();
  auto [opener, end_opener] = base::WithCancel(bg);
  std::vector<plugin::PartReader> held;
  for (int i = 0; i < 4; ++i) {
    auto r = parts->Open(opener, i);
    ASSERT_TRUE(r);
    held.push_back(std::move(*r));
  }
  EXPECT_EQ(TextOf(parts->Open(bg, 4).error()), "limit_exceeded: too many open action parts");
  end_opener();
  EXPECT_EQ(Drain(*held[0]), base::Context(opener).Err().error().message());
  EXPECT_EQ(TextOf(parts->Open(bg, 0).error()),
            "invalid_argument: invalid or reopened action part");
  std::vector<plugin::PartReader> fresh;
  for (int i = 4; i < 8; ++i) {
    auto r = parts->Open(bg, i);
    ASSERT_TRUE(r) << TextOf(r.error());
    fresh.push_back(std::move(*r));
  }
  EXPECT_EQ(Drain(*fresh[0]), "");
  held.clear();
  EXPECT_EQ(TextOf(parts->Open(bg, 8).error()), "limit_exceeded: too many open action parts");
  EXPECT_FALSE(fault);
}

TEST_F(PartReadersTest, SizeMismatchesBecomeTheRunsFault) {
  auto over = Parts({Rep("text/plain", "abcdef")});
  over = std::make_shared<RunParts>(
      MakeContent({[] {
        TestPart p = Rep("text/plain", "abcdef");
        p.size = 3;
        return p;
      }()}),
      std::vector<size_t>{0}, run_ctx, ActionPartMessages(),
      [this](const base::Error& e) {
        if (!fault) fault = e;
      },
      false);
  auto r = over->Open(base::Context::Background(), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(Drain(**r), "");  // every read itself succeeds
  ASSERT_TRUE(fault);
  EXPECT_EQ(TextOf(*fault), "source_changed: source size changed");

  fault.reset();
  TestPart shorter = Rep("text/plain", "ab");
  shorter.size = 10;
  auto s = std::make_shared<RunParts>(
      MakeContent({shorter}), std::vector<size_t>{0}, run_ctx, ActionPartMessages(),
      [this](const base::Error& e) {
        if (!fault) fault = e;
      },
      false);
  auto r2 = s->Open(base::Context::Background(), 0);
  ASSERT_TRUE(r2);
  EXPECT_EQ(Drain(**r2), "");
  ASSERT_TRUE(fault);
  EXPECT_EQ(TextOf(*fault), "unavailable: cannot open the file");
}

TEST_F(PartReadersTest, EndedContextsStopReadsWithoutAFault) {
  auto parts = Parts({Rep("text/plain", "abc"), Rep("text/plain", "def")});
  auto [opener, cancel_opener] = base::WithCancel(base::Context::Background());
  auto early = parts->Open(opener, 0);
  ASSERT_TRUE(early);
  cancel_opener();
  EXPECT_EQ(Drain(**early), base::Context(opener).Err().error().message());
  auto kept = parts->Open(base::Context::Background(), 1);
  ASSERT_TRUE(kept);
  run.second();  // the plugin's call returned
  EXPECT_EQ(Drain(**kept), run_ctx.Err().error().message());
  EXPECT_FALSE(fault);
  EXPECT_EQ(TextOf(parts->Open(base::Context::Background(), 1).error()),
            "resource_expired: the action has ended");
}

// A host file whose stream has no reads at an offset, or has ones that fail with the given error.
class HostFile final : public FileSource {
 public:
  explicit HostFile(std::optional<base::Error> read_at_err = std::nullopt)
      : read_at_err_(std::move(read_at_err)) {}
  base::Result<OpenedFile> Open(const base::Context&) override {
    return OpenedFile{std::make_unique<Stream>(read_at_err_), FileMeta{}};
  }

 private:
  class Stream final : public ReadCloser {
   public:
    explicit Stream(std::optional<base::Error> err) : err_(std::move(err)) {}
    base::Result<size_t> Read(std::span<uint8_t>) override { return base::Err(base::kErrEOF); }
    bool CanReadAt() const override { return err_.has_value(); }
    base::Result<size_t> ReadAt(std::span<uint8_t>, int64_t) override { return base::Err(*err_); }
    base::Status Close() override { return {}; }

   private:
    std::optional<base::Error> err_;
  };
  std::optional<base::Error> read_at_err_;
};

std::shared_ptr<ContentObj> HostContent(std::shared_ptr<FileSource> src) {
  auto c = MakeContent({Rep("text/plain")});
  c->parts[0].data.reset();
  c->parts[0].src = std::move(src);
  return c;
}

plugin::PartReaderAt* AtOf(const plugin::PartReader& r) {
  return dynamic_cast<plugin::PartReaderAt*>(r.get());
}

std::string ReadAtText(plugin::PartReaderAt& r, size_t n, int64_t offset) {
  std::string out(n, '\0');
  auto got = r.ReadAt(std::span(reinterpret_cast<uint8_t*>(out.data()), n), offset);
  if (!got) return "error: " + got.error().message();
  out.resize(*got);
  return out;
}

TEST_F(PartReadersTest, EnrichmentReadersReadAtAnOffset) {
  auto parts = EnrichParts(MakeContent({Rep("text/plain", "abcdef")}));
  auto r = parts->Open(base::Context::Background(), 0);
  ASSERT_TRUE(r);
  plugin::PartReaderAt* at = AtOf(*r);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(ReadAtText(*at, 3, 2), "cde");
  EXPECT_EQ(ReadAtText(*at, 10, 4), "ef");
  EXPECT_EQ(ReadAtText(*at, 3, 0), "abc");  // going back is fine
  EXPECT_EQ(ReadAtText(*at, 3, 6), "error: " + base::Error(base::kErrEOF).message());
  // Reads at an offset leave the stream and its declared size alone.
  EXPECT_EQ(base::ReadAll(**r, 100).value_or("?"), "abcdef");
  EXPECT_FALSE(fault);
}

TEST_F(PartReadersTest, OnlyEnrichmentsOfferReadsAtAnOffsetWhereThePartCan) {
  const base::Context bg = base::Context::Background();
  auto action = Parts({Rep("text/plain", "abc")});
  auto r = action->Open(bg, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(AtOf(*r), nullptr);
  // A host file without positional reads: a plain reader.
  auto host = EnrichParts(HostContent(std::make_shared<HostFile>()));
  auto h = host->Open(bg, 0);
  ASSERT_TRUE(h) << TextOf(h.error());
  EXPECT_EQ(AtOf(*h), nullptr);
  EXPECT_FALSE(fault);
}

TEST_F(PartReadersTest, EndedContextsStopReadsAtAnOffsetWithoutAFault) {
  auto parts = EnrichParts(MakeContent({Rep("text/plain", "abc"), Rep("text/plain", "def")}));
  auto [opener, cancel_opener] = base::WithCancel(base::Context::Background());
  auto early = parts->Open(opener, 0);
  ASSERT_TRUE(early);
  cancel_opener();
  ASSERT_NE(AtOf(*early), nullptr);
  EXPECT_EQ(ReadAtText(*AtOf(*early), 2, 1),
            "error: " + base::Context(opener).Err().error().message());
  auto kept = parts->Open(base::Context::Background(), 1);
  ASSERT_TRUE(kept);
  ASSERT_NE(AtOf(*kept), nullptr);
  EXPECT_EQ(ReadAtText(*AtOf(*kept), 2, 1), "ef");
  run.second();  // the plugin's call returned
  EXPECT_EQ(ReadAtText(*AtOf(*kept), 2, 1), "error: " + run_ctx.Err().error().message());
  EXPECT_FALSE(fault);
}

TEST_F(PartReadersTest, FailedReadsAtAnOffsetBecomeTheRunsFaultMapped) {
  auto parts =
      EnrichParts(HostContent(std::make_shared<HostFile>(base::Error(base::kErrPermission))));
  auto r = parts->Open(base::Context::Background(), 0);
  ASSERT_TRUE(r) << TextOf(r.error());
  ASSERT_NE(AtOf(*r), nullptr);
  const std::string mapped = "source_changed: the file can no longer be opened (permission)";
  uint8_t buf[4];
  auto n = AtOf(*r)->ReadAt(buf, 0);
  ASSERT_FALSE(n);
  EXPECT_EQ(TextOf(n.error()), mapped);
  ASSERT_TRUE(fault);
  EXPECT_EQ(TextOf(*fault), mapped);
}

}  // namespace
}  // namespace zuvi::engine::pipeline
