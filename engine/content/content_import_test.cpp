#include "engine/content/content_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <thread>

#include "base/fs.h"
#include "engine/content/content_reader.h"
#include "engine/content/content_test_util.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::Entries;
using testing::FakeSource;
using testing::kInstance;
using testing::MessageOf;
using testing::ScriptedReader;
using Tail = ScriptedReader::Tail;

// The smallest bytes that read as a PNG header: signature, IHDR of 1x1.
std::string PngHead() {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
  s.append(4, '\0');  // CRC, not checked by the header test
  return s;
}

class ContentImportTest : public ::testing::Test {
 protected:
  ContentImportTest()
      : store_(std::string(kInstance), tmp_.Sub("inbox")), budget_(store_, int64_t{1} << 40) {
    store_.AttachBudget(&budget_);
    env_.max_total_bytes = int64_t{4} << 30;
    env_.wants_file_image = [this] { return wants_picture_; };
  }

  base::Result<ContentHandle> Import(const ContentInput& in,
                                     const base::Context& ctx = base::Context::Background()) {
    return ImportToStore(store_, ctx, in, env_);
  }

  // Nothing of a failed import may stay behind.
  void ExpectNothingLeft(const std::string& what) {
    for (const std::string& name : Entries(tmp_.Sub("inbox"))) {
      EXPECT_FALSE(name.starts_with("zuvi-content-")) << what << ": " << name;
    }
    EXPECT_EQ(store_.Reserved(), 0) << what;
    EXPECT_EQ(store_.LiveCount(), 0u) << what;
    EXPECT_EQ(store_.LeaseCount(), 0u) << what;
  }

  std::string ReadPart(const ContentHandle& h, std::string_view part) {
    auto r = ReadContentPart(store_, base::Context::Background(), h.lease_id, part);
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return "";
    return testing::ReadAllOf(**r);
  }

  testing::TempDir tmp_;
  ContentStore store_;
  testing::FakeBudget budget_;
  ImportEnv env_;
  bool wants_picture_ = false;
};

RepresentationInput Rep(std::string mime, base::Reader& r, int64_t size) {
  return RepresentationInput{std::move(mime), size, &r};
}

FileInput Streamed(std::string name, base::Reader& r, int64_t size) {
  return FileInput{std::move(name), "", size, &r, nullptr};
}

FileInput Hosted(std::string name, std::shared_ptr<FileSource> src, int64_t size) {
  return FileInput{std::move(name), "", size, nullptr, std::move(src)};
}

TEST_F(ContentImportTest, RefusesBadInputBeforeReadingOrReserving) {
  ScriptedReader r("unused");
  auto host = std::make_shared<FakeSource>("abc", "v1");
  const int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string what;
    std::function<void(ContentInput&)> build;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad source application",
       [&](ContentInput& in) {
         in.source_application = sourceapp::Application{"beos", "x", "", "foreground", {}};
         in.representations.push_back(Rep("text/plain", r, 6));
       },
       "invalid_argument", "invalid source application metadata"},
      {"empty", [&](ContentInput& in) { in.file_image_png = {1}; }, "invalid_argument",
       "the content is empty"},
      {"unsupported",
       [&](ContentInput& in) { in.representations.push_back(Rep("image/bmp", r, 6)); },
       "unsupported", "unsupported format"},
      {"format twice",
       [&](ContentInput& in) {
         in.representations.push_back(Rep(" Text/Plain ", r, 6));
         in.representations.push_back(Rep("text/plain", r, 6));
       },
       "invalid_argument", "a format appears twice"},
      {"zero size", [&](ContentInput& in) { in.representations.push_back(Rep("text/html", r, 0)); },
       "invalid_argument", "a representation is empty"},
      {"no reader",
       [&](ContentInput& in) {
         in.representations.push_back({"text/html", 3, nullptr});
       },
       "invalid_argument", "a representation is empty"},
      {"text over 64 MiB",
       [&](ContentInput& in) {
         in.representations.push_back(Rep("text/plain", r, kMaxRepresentationBytes + 1));
       },
       "limit_exceeded", "a representation is over the size limit"},
      {"image over 128 MiB",
       [&](ContentInput& in) {
         in.representations.push_back(Rep("image/jpeg", r, kMaxOriginalImageBytes + 1));
       },
       "limit_exceeded", "a representation is over the size limit"},
      {"blank name", [&](ContentInput& in) { in.files.push_back(Streamed(" \t", r, 6)); },
       "invalid_argument", "a file needs a name of at most 255 bytes"},
      {"256-byte name",
       [&](ContentInput& in) { in.files.push_back(Streamed(std::string(256, 'n'), r, 6)); },
       "invalid_argument", "a file needs a name of at most 255 bytes"},
      {"reader and source",
       [&](ContentInput& in) {
         in.files.push_back(FileInput{"a", "", 3, &r, host});
       },
       "invalid_argument", "give a file either a Reader or a Source"},
      {"neither",
       [&](ContentInput& in) {
         in.files.push_back(FileInput{"a", "", 3, nullptr, {}});
       },
       "invalid_argument", "give a file either a Reader or a Source"},
      {"negative size", [&](ContentInput& in) { in.files.push_back(Hosted("a", host, -1)); },
       "invalid_argument", "negative file size"},
      {"streamed file over 4 GiB",
       [&](ContentInput& in) { in.files.push_back(Streamed("a", r, kMaxStreamedFileBytes + 1)); },
       "limit_exceeded", "a file is over the size limit"},
      {"declared sizes overflow",
       [&](ContentInput& in) {
         in.files.push_back(Hosted("a", host, max));
         in.files.push_back(Hosted("b", host, 1));
       },
       "limit_exceeded", "the content is over the size limit"},
      {"4097 parts with a reader",
       [&](ContentInput& in) {
         for (int i = 0; i < 4096; ++i) in.files.push_back(Hosted("a", host, 3));
         in.files.push_back(Streamed("b", r, 6));
       },
       "limit_exceeded", "too many parts"},
  };
  for (const Case& c : cases) {
    ContentInput in;
    c.build(in);
    auto h = Import(in);
    ASSERT_FALSE(h) << c.what;
    EXPECT_EQ(CodeOf(h), c.code) << c.what;
    EXPECT_EQ(MessageOf(h.error()), c.message) << c.what;
    ExpectNothingLeft(c.what);
  }
  EXPECT_EQ(budget_.reserve_calls, 0);
  EXPECT_EQ(host->opens, 0);
}

// A text its host made valid UTF-8 counts against the limit by the bytes its source gave: one that
// came out longer than the limit is taken whole, unless its source itself passed the limit or no
// repair could have lengthened what it gave so far.
TEST_F(ContentImportTest, ATextMadeValidCountsByTheBytesItsSourceGave) {
  // Past the limit; ASCII, as the import reads it only for its size and validity.
  const int64_t size = kMaxRepresentationBytes + 2;
  const std::string text(static_cast<size_t>(size), 'a');
  struct Case {
    std::string what;
    std::string mime;
    int64_t given;
    std::string code;  // empty: taken
  };
  const Case cases[] = {
      {"Latin-1 text read as UTF-8", "text/plain", size / 2, ""},
      {"HTML with each byte replaced by U+FFFD", "text/html", (size + 2) / 3, ""},
      {"a text as it was given", "text/plain", 0, "limit_exceeded"},
      {"a source past the limit", "text/plain", kMaxRepresentationBytes + 1, "limit_exceeded"},
      {"more growth than a repair makes", "text/plain", (size + 2) / 3 - 1, "limit_exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedReader r(text);
    RepresentationInput rep = Rep(c.mime, r, size);
    rep.given = c.given;
    ContentInput in;
    in.representations.push_back(rep);
    auto h = Import(in);
    if (!c.code.empty()) {
      ASSERT_FALSE(h);
      EXPECT_EQ(CodeOf(h), c.code);
      ExpectNothingLeft(c.what);
      continue;
    }
    ASSERT_TRUE(h) << h.error().message();
    ASSERT_EQ(h->content.parts.size(), 1u);
    EXPECT_EQ(h->content.parts[0].size, size);
    ASSERT_TRUE(store_.Release(h->lease_id));
  }
}

TEST_F(ContentImportTest, StreamsMustHoldExactlyTheirDeclaredSize) {
  struct Case {
    std::string what;
    bool as_file;  // a streamed file after a staged one, else a text representation
    std::string bytes;
    Tail tail;
    int64_t size;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"short text", false, "hi", Tail::kEOF, 3, "the input is shorter than its declared size"},
      {"long text", false, "hiya", Tail::kEOF, 3, "the input is longer than its declared size"},
      {"endless text", false, "hey", Tail::kNeverEnds, 3, "the input does not end"},
      {"broken text", false, "h", Tail::kError, 3, "the input could not be read"},
      {"short file", true, "ab", Tail::kEOF, 5, "the input is shorter than its declared size"},
      {"long file", true, "abcdef", Tail::kEOF, 5, "the input is longer than its declared size"},
      {"broken file", true, "abc", Tail::kError, 5, "the input could not be read"},
  };
  for (const Case& c : cases) {
    ScriptedReader good("first");
    ScriptedReader bad(c.bytes, c.tail);
    ContentInput in;
    if (c.as_file) {
      in.files.push_back(Streamed("ok.txt", good, 5));
      in.files.push_back(Streamed("bad.txt", bad, c.size));
    } else {
      in.representations.push_back(Rep("text/plain", bad, c.size));
    }
    auto h = Import(in);
    ASSERT_FALSE(h) << c.what;
    EXPECT_EQ(CodeOf(h), "invalid_argument") << c.what;
    EXPECT_EQ(MessageOf(h.error()), c.message) << c.what;
    ExpectNothingLeft(c.what);
  }
}

TEST_F(ContentImportTest, DescribesPartsInOrderAndStagesFilesApart) {
  ScriptedReader text("hello");
  ScriptedReader html("<b>x</b>");
  ScriptedReader one("one");
  ScriptedReader two("two!");
  ScriptedReader empty("");
  auto host = std::make_shared<FakeSource>("hosted", "v1");
  ContentInput in;
  in.source_application =
      sourceapp::Application{"linux", "org.example.editor", "Editor", "foreground", {}};
  in.representations.push_back(Rep(" Text/Plain ", text, 5));
  in.representations.push_back(Rep("text/html", html, 8));
  in.files.push_back(FileInput{"a.txt", " Text/X-Note ", 3, &one, nullptr});
  in.files.push_back(Streamed("dir/a.txt", two, 4));
  in.files.push_back(Hosted("hosted.bin", host, 6));
  in.files.push_back(Streamed("empty", empty, 0));
  auto h = Import(in);
  ASSERT_TRUE(h) << h.error().message();

  const std::vector<PartDescriptor> want = {
      {"p1", "representation", "text/plain", "", 5, false},
      {"p2", "representation", "text/html", "", 8, false},
      {"p3", "file", "text/x-note", "a.txt", 3, false},
      {"p4", "file", "application/octet-stream", "a.txt", 4, false},
      {"p5", "file", "application/octet-stream", "hosted.bin", 6, true},
      {"p6", "file", "application/octet-stream", "empty", 0, false},
  };
  EXPECT_EQ(h->content.parts, want);
  EXPECT_EQ(h->content.total_size, 26);
  EXPECT_EQ(h->content.source_application, in.source_application);
  EXPECT_TRUE(h->content.id.starts_with(std::string(kInstance) + "-"));
  EXPECT_EQ(
      store_.Reserved(),
      5 + 8 + 3 + 4 + 0 + static_cast<int64_t>(sourceapp::Encode(in.source_application).size()));

  auto p3 = LocalFilePathOf(store_, h->lease_id, "p3");
  auto p4 = LocalFilePathOf(store_, h->lease_id, "p4");
  ASSERT_TRUE(p3 && p4);
  EXPECT_EQ(std::filesystem::path(*p3).parent_path().filename(), "f0");
  EXPECT_EQ(std::filesystem::path(*p4).parent_path().filename(), "f1");
  auto info = base::Stat(*p3);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, 0600u);
  EXPECT_EQ(ReadPart(*h, "p1"), "hello");
  EXPECT_EQ(ReadPart(*h, "p4"), "two!");
  EXPECT_EQ(ReadPart(*h, "p5"), "hosted");
  EXPECT_EQ(ReadPart(*h, "p6"), "");
  EXPECT_EQ(host->closes, 2);  // the open at import, and the read above

  ASSERT_TRUE(store_.Release(h->lease_id));
  ExpectNothingLeft("released");
}

TEST_F(ContentImportTest, LimitsHoldAtTheirEdges) {
  ScriptedReader ten("0123456789");
  ContentInput at_limit;
  at_limit.files.push_back(Streamed(std::string(255, 'n'), ten, 10));
  env_.max_total_bytes = 10;
  auto ok = Import(at_limit);
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_TRUE(store_.Release(ok->lease_id));

  ScriptedReader eleven("0123456789a");
  ContentInput over;
  over.representations.push_back(Rep("text/plain", eleven, 11));
  auto refused = Import(over);
  EXPECT_EQ(MessageOf(refused.error()), "the content is over the size limit");

  // Host-owned files are not stored, so they count only toward the declared total.
  auto big = std::make_shared<FakeSource>("", "v1");
  big->meta.size = int64_t{10} << 30;
  ContentInput hosted;
  hosted.files.push_back(Hosted("big.iso", big, int64_t{10} << 30));
  auto h = Import(hosted);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->content.total_size, int64_t{10} << 30);
}

TEST_F(ContentImportTest, ManyPartsOnlyAsPersistentHostFiles) {
  auto host = std::make_shared<FakeSource>("abc", "v1");
  ContentInput in;
  for (int i = 0; i < 4097; ++i) in.files.push_back(Hosted("f", host, 3));
  auto h = Import(in);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->content.parts.size(), 4097u);
  EXPECT_EQ(h->content.parts.back().id, "p4097");
}

TEST_F(ContentImportTest, HostSourcesAreCheckedWhenAdded) {
  const auto import_one = [&](std::shared_ptr<FileSource> src, int64_t size) {
    ContentInput in;
    in.files.push_back(FileInput{"x", "text/plain", size, nullptr, std::move(src)});
    return Import(in);
  };
  auto changed = std::make_shared<FakeSource>("abc", "v1");
  auto gone = std::make_shared<FakeSource>("", "v1");
  gone->open_error = base::PathError("open", "/x", ENOENT);
  auto denied = std::make_shared<FakeSource>("", "v1");
  denied->open_error = base::PathError("open", "/x", EACCES);
  auto broken = std::make_shared<FakeSource>("", "v1");
  broken->open_error = base::Error("device not ready");
  struct Case {
    std::string what;
    std::shared_ptr<FileSource> src;
    int64_t size;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"size differs", changed, 4, "invalid_argument",
       "a file's size differs from the declared size"},
      {"gone", gone, 0, "source_changed", "the file is gone"},
      {"denied", denied, 0, "source_changed", "the file can no longer be opened (permission)"},
      {"broken", broken, 0, "unavailable", "cannot open the file"},
      {"directory with a size", std::make_shared<testing::FakeDirectory>(), 5, "invalid_argument",
       "directory reference size must be zero"},
  };
  for (const Case& c : cases) {
    auto h = import_one(c.src, c.size);
    ASSERT_FALSE(h) << c.what;
    EXPECT_EQ(CodeOf(h), c.code) << c.what;
    EXPECT_EQ(MessageOf(h.error()), c.message) << c.what;
    ExpectNothingLeft(c.what);
  }
  auto dir = import_one(std::make_shared<testing::FakeDirectory>(), 0);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(dir->content.parts[0].mime, kDirectoryReferenceMIME);
  EXPECT_TRUE(dir->content.parts[0].referenced);
}

TEST_F(ContentImportTest, ChecksFormatsOfHeldRepresentations) {
  ScriptedReader bad_png("\x89PNG not really");
  ScriptedReader bad_text("\xff\xfe");
  ScriptedReader good_png(PngHead());
  struct Case {
    std::string what;
    RepresentationInput rep;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"png", Rep("image/png", bad_png, 15), "the image is not a valid PNG"},
      {"text", Rep("text/html", bad_text, 2), "text is not valid UTF-8"},
      {"good png", Rep("image/png", good_png, 33), ""},
  };
  for (const Case& c : cases) {
    ContentInput in;
    in.representations.push_back(c.rep);
    auto h = Import(in);
    if (c.message.empty()) {
      EXPECT_TRUE(h) << c.what << ": " << h.error().message();
      continue;
    }
    ASSERT_FALSE(h) << c.what;
    EXPECT_EQ(MessageOf(h.error()), c.message) << c.what;
  }
}

TEST_F(ContentImportTest, BudgetIsReservedBeforeAnyRead) {
  testing::FakeBudget tight(store_, 4);
  store_.AttachBudget(&tight);
  ScriptedReader r("hello");
  ContentInput in;
  in.representations.push_back(Rep("text/plain", r, 5));
  auto h = Import(in);
  ASSERT_FALSE(h);
  EXPECT_EQ(CodeOf(h), "resource_exhausted");
  EXPECT_EQ(MessageOf(h.error()), "not enough storage for this content");
  EXPECT_TRUE(ErrorOf(h.error()).retryable);
  uint8_t b = 0;
  EXPECT_TRUE(r.Read(std::span(&b, 1)));  // untouched
}

TEST_F(ContentImportTest, ConcurrentImportsNeverTogetherExceedTheBudget) {
  testing::FakeBudget budget(store_, 50);
  store_.AttachBudget(&budget);
  constexpr int kImports = 8;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  std::atomic<int> refused{0};
  std::vector<ContentHandle> handles(kImports);
  for (int i = 0; i < kImports; ++i) {
    threads.emplace_back([&, i] {
      ScriptedReader r("0123456789");
      ContentInput in;
      in.representations.push_back(Rep("text/plain", r, 10));
      auto h = Import(in);
      if (h) {
        handles[i] = *h;
        ++ok;
      } else if (CodeOf(h) == "resource_exhausted") {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 5);
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(store_.Reserved(), 50);
  for (const ContentHandle& h : handles) {
    if (!h.lease_id.empty()) {
      ASSERT_TRUE(store_.Release(h.lease_id));
    }
  }
  EXPECT_EQ(store_.Reserved(), 0);
}

TEST_F(ContentImportTest, FilePictureIsKeptOnlyWhenItQualifies) {
  const std::string png = PngHead();
  auto host = std::make_shared<FakeSource>("abc", "v1");
  struct Case {
    std::string what;
    bool wanted;
    int files;
    std::string picture;
    bool directory;
    int64_t budget_left;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"kept", true, 1, png, false, 1 << 20, true},
      {"not wanted", false, 1, png, false, 1 << 20, false},
      {"two files", true, 2, png, false, 1 << 20, false},
      {"not a png", true, 1, "GIF89a....", false, 1 << 20, false},
      {"directory", true, 1, png, true, 1 << 20, false},
      {"no room", true, 1, png, false, 10, false},
      {"over 16 MiB", true, 1, png + std::string(kMaxFileImageBytes, '\0'), false, int64_t{1} << 30,
       false},
  };
  for (const Case& c : cases) {
    testing::FakeBudget budget(store_, c.budget_left);
    store_.AttachBudget(&budget);
    wants_picture_ = c.wanted;
    ContentInput in;
    for (int i = 0; i < c.files; ++i) {
      in.files.push_back(c.directory ? Hosted("d", std::make_shared<testing::FakeDirectory>(), 0)
                                     : Hosted("f", host, 3));
    }
    in.file_image_png.assign(c.picture.begin(), c.picture.end());
    auto h = Import(in);
    ASSERT_TRUE(h) << c.what << ": " << h.error().message();
    auto obj = store_.LookupContent(h->lease_id, false);
    ASSERT_TRUE(obj);
    EXPECT_EQ(!(*obj)->file_image_png.empty(), c.kept) << c.what;
    EXPECT_EQ(store_.Reserved(), c.kept ? static_cast<int64_t>(png.size()) : 0) << c.what;
    EXPECT_EQ(ContentKey(obj->get()).find("/image/") != std::string::npos, c.kept && !c.directory)
        << c.what;
    ASSERT_TRUE(store_.Release(h->lease_id));
    EXPECT_EQ(store_.Reserved(), 0) << c.what;
  }
}

TEST_F(ContentImportTest, CachedFilesArePinnedForTheObjectsLife) {
  testing::FakeCache cache;
  cache.paths["c1"] = "/cache/c1/photo.jpg";
  store_.AttachCache(&cache);
  auto cached = std::make_shared<FakeSource>("abc", "v1", "/cache/c1/photo.jpg");
  auto other = std::make_shared<FakeSource>("xyz", "v1", "/home/u/x");
  ContentInput in;
  in.files.push_back(Hosted("photo.jpg", cached, 3));
  in.files.push_back(Hosted("x", other, 3));
  auto h = Import(in);
  ASSERT_TRUE(h);
  EXPECT_EQ(cache.Pins("c1"), 1);
  ASSERT_TRUE(store_.Release(h->lease_id));
  EXPECT_EQ(cache.Pins("c1"), 0);

  // A failure after the pin gives it back.
  auto gone = std::make_shared<FakeSource>("", "v1");
  gone->open_error = base::PathError("open", "/x", ENOENT);
  ContentInput failing;
  failing.files.push_back(Hosted("photo.jpg", cached, 3));
  failing.files.push_back(Hosted("gone", gone, 0));
  EXPECT_FALSE(Import(failing));
  EXPECT_EQ(cache.Pins("c1"), 0);
}

TEST_F(ContentImportTest, CancelledContextEndsTheImportAndCleansUp) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  ScriptedReader r("hello");
  ContentInput in;
  in.files.push_back(Streamed("a", r, 5));
  auto h = Import(in, ctx);
  ASSERT_FALSE(h);
  EXPECT_EQ(CodeOf(h), "cancelled");
  EXPECT_TRUE(h.error().Is(base::kCanceled));
  ExpectNothingLeft("cancelled");
}

}  // namespace
}  // namespace zuvi::engine
