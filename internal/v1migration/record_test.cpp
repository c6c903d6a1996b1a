#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "base/fs.h"
#include "base/text.h"
#include "internal/blake3/blake3.h"
#include "internal/imagepreview/encoders_test_util.h"
#include "internal/sqldb/sqldb.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/files.h"
#include "internal/v1migration/part_reader.h"
#include "internal/v1migration/source.h"
#include "internal/v1migration/v1migration_test_util.h"

namespace zuvi::v1migration {
namespace {

namespace fx = v1fixture;
namespace ip = imagepreview::testing;
using testing::Pass;
using testing::StoreReader;
using testing::TempDir;

struct Walked {
  Record rec;  // parts' data copied out, since the walk closes its records
  std::vector<std::string> data;
  base::Status read;
};

class RecordTest : public ::testing::Test {
 protected:
  // Writes the fixture, opens it and walks it: the records by ID.
  std::map<std::string, Walked> Walk(const fx::Fixture& f, Limits limits = {}) {
    auto w = fx::Write(f, dir_.path() + "/src" + std::to_string(++n_));
    EXPECT_TRUE(w) << (w ? "" : w.error().message());
    if (!w) return {};
    return WalkWritten(f, *w, limits);
  }

  // Opens a written fixture and walks it: the records by ID.
  std::map<std::string, Walked> WalkWritten(const fx::Fixture& f, const fx::Written& w,
                                            Limits limits = {}) {
    auto src = Source::Open(ctx_, w.root, "s", Pass(f.passphrase), StoreReader(w), limits);
    EXPECT_TRUE(src) << (src ? "" : src.error().message());
    std::map<std::string, Walked> out;
    if (!src) return out;
    order_.clear();
    auto st = (*src)->Walk(ctx_, [&](Record& rec, const base::Status& read) -> base::Status {
      Walked& wk = out[rec.id];
      order_.push_back(rec.id);
      wk.read = read;
      wk.rec.id = rec.id;
      wk.rec.created_at_ms = rec.created_at_ms;
      wk.rec.updated_at_ms = rec.updated_at_ms;
      wk.rec.tags = rec.tags;
      wk.rec.missing_parts = rec.missing_parts;
      wk.rec.unsupported_tags = rec.unsupported_tags;
      for (const Part& p : rec.parts) {
        Part copy{p.mime, p.name, SecretBytes(), p.path, p.size, p.hash};
        wk.rec.parts.push_back(std::move(copy));
        wk.data.emplace_back(p.data.view());
      }
      return {};
    });
    EXPECT_TRUE(st) << (st ? "" : st.error().message());
    return out;
  }

  fx::Entry Entry(std::string id, std::vector<fx::Rep> reps, int64_t created = 1000) {
    fx::Entry e;
    e.id = std::move(id);
    e.created_ms = created;
    e.active_ms = created;
    e.reps = std::move(reps);
    return e;
  }

  TempDir dir_;
  int n_ = 0;
  std::vector<std::string> order_;
  base::Context ctx_ = base::Context::Background();
};

std::string Png(int w, int h) { return ip::EncodePNG(ip::Solid(w, h, ip::kRed)); }

uint32_t Crc32(std::string_view data) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG of only its signature, header chunk and end chunk: enough for a header check of any size.
std::string PngHeaderOnly(uint32_t w, uint32_t h) {
  std::string ihdr = "IHDR";
  for (uint32_t v : {w, h}) {
    for (int i = 3; i >= 0; --i) ihdr += char(v >> (8 * i));
  }
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  auto chunk = [](const std::string& type_and_data) {
    std::string c;
    const uint32_t len = uint32_t(type_and_data.size() - 4);
    for (int i = 3; i >= 0; --i) c += char(len >> (8 * i));
    c += type_and_data;
    const uint32_t crc = Crc32(type_and_data);
    for (int i = 3; i >= 0; --i) c += char(crc >> (8 * i));
    return c;
  };
  return "\x89PNG\r\n\x1a\n" + chunk(ihdr) + chunk("IEND");
}

TEST(CanonicalMIMETest, Table) {
  struct Case {
    const char* mime;
    const char* format;
    const char* want;
  } cases[] = {
      {"text/plain; charset=utf-8", "", "text/plain"},
      {"TEXT/HTML", "", "text/html"},
      {"image/jpeg", "public.png", "image/jpeg"},
      {"file/uri-list", "", "text/uri-list"},
      {"", "public.png", "image/png"},
      {"", "public.html", "text/html"},
      {"", "public.tiff", "image/tiff"},
      {"", "HTML Format", "text/html"},
      {"", "UTF8_STRING", "text/plain"},
      {"", "public.utf8-plain-text", "text/plain"},
      {"application/pdf", "UTF8_STRING", "text/plain"},
      {"application/pdf", "", ""},
      {"", "utf8_string", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mime) + " / " + c.format);
    EXPECT_EQ(CanonicalMIME(c.mime, c.format), c.want);
  }
}

TEST(PNGHeaderTest, PixelLimit) {
  EXPECT_TRUE(ValidPNGHeader(base::AsBytes(PngHeaderOnly(8192, 4096))));
  EXPECT_FALSE(ValidPNGHeader(base::AsBytes(PngHeaderOnly(8192, 4097))));
  EXPECT_TRUE(ValidPNGHeader(base::AsBytes(Png(3, 2))));
  EXPECT_FALSE(ValidPNGHeader(base::AsBytes(std::string("\x89PNG\r\n\x1a\n"))));
}

TEST(AsPNGTest, ConvertsAndRefuses) {
  auto png = AsPNG(SecretBytes(ip::EncodeJPEG(ip::Solid(4, 3, ip::kBlue))));
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_TRUE(ValidPNGHeader(png->span()));
  EXPECT_TRUE(AsPNG(SecretBytes(std::string_view("not an image"))).error().Is(kErrContentMissing));
  std::string truncated = ip::EncodeJPEG(ip::Solid(16, 16, ip::kBlue));
  truncated.resize(40);
  EXPECT_TRUE(AsPNG(SecretBytes(truncated)).error().Is(kErrContentMissing));
}

// A translucent TIFF keeps its straight colours through the conversion, under every alpha, in
// strips and in tiles (whose last row and column are cut by the image's edge).
TEST(AsPNGTest, TranslucentTIFFKeepsStraightColour) {
  TempDir dir;
  imagepreview::Image img{.width = 21, .height = 19, .rgba = {}};
  img.rgba.resize(size_t(img.width) * img.height * 4);
  const uint8_t alphas[] = {0, 1, 2, 3, 7, 16, 64, 128, 254, 255};
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      uint8_t* p = img.Pixel(x, y);
      p[0] = uint8_t(40 + x * 9);
      p[1] = uint8_t(250 - y * 11);
      p[2] = uint8_t((x * 37 + y * 53) % 256);
      p[3] = alphas[size_t(x + y) % std::size(alphas)];
    }
  }
  for (uint32_t tile : {0u, 16u}) {
    SCOPED_TRACE(tile == 0 ? "strips" : "tiles");
    const std::string path = dir.path() + "/t" + std::to_string(tile) + ".tif";
    ASSERT_TRUE(ip::WriteRGBATIFF(path, img, EXTRASAMPLE_UNASSALPHA, tile));
    auto tiff = base::ReadFile(path, 1 << 20);
    ASSERT_TRUE(tiff);
    auto png = AsPNG(SecretBytes(*tiff));
    ASSERT_TRUE(png) << png.error().message();
    const base::Context ctx = base::Context::Background();
    imagepreview::Source src(ctx, png->span(), 1 << 24);
    auto decoded = imagepreview::PNGCodec().decode(src);
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_EQ(decoded->width, img.width);
    ASSERT_EQ(decoded->height, img.height);
    int off = 0;
    for (size_t i = 0; i < img.rgba.size(); ++i) {
      if (std::abs(int(decoded->rgba[i]) - int(img.rgba[i])) > 1) ++off;
    }
    EXPECT_EQ(off, 0) << "first pixel: " << int(decoded->rgba[0]) << "," << int(decoded->rgba[1])
                      << "," << int(decoded->rgba[2]) << "," << int(decoded->rgba[3]);
  }
}

TEST_F(RecordTest, WalkOrderTimesAndDeletedEntries) {
  fx::Fixture f;
  auto text = [](std::string s) { return fx::Rep{.mime = "text/plain", .data = fx::B(s)}; };
  fx::Entry late = Entry("late", {text("2")}, 2000);
  fx::Entry early = Entry("early", {text("1")}, 1000);
  early.active_ms = 500;  // older than its creation
  fx::Entry touched = Entry("touched", {text("3")}, 1500);
  touched.active_ms = 9000;
  fx::Entry gone = Entry("gone", {text("4")}, 1200);
  gone.deleted = true;
  f.entries = {late, early, touched, gone};
  auto got = Walk(f);
  EXPECT_EQ(order_, (std::vector<std::string>{"early", "touched", "late"}));
  EXPECT_EQ(got["early"].rec.updated_at_ms, 1000);
  EXPECT_EQ(got["touched"].rec.updated_at_ms, 9000);
  EXPECT_EQ(got["late"].data, std::vector<std::string>{"2"});
}

TEST_F(RecordTest, WalkPagesThroughAllEntries) {
  fx::Fixture f;
  for (int i = 0; i < 7; ++i) {
    f.entries.push_back(
        Entry("e" + std::to_string(i), {{.mime = "text/plain", .data = fx::B("x")}}, 100 + i));
  }
  Limits limits;
  limits.page_size = 3;
  auto got = Walk(f, limits);
  EXPECT_EQ(got.size(), 7u);
  EXPECT_EQ(order_.front(), "e0");
  EXPECT_EQ(order_.back(), "e6");
}

// Everything a walk hands out for one record, as one comparable text.
std::string Describe(const Walked& w) {
  std::string out = w.read ? "ok" : "error: " + w.read.error().message();
  out += "\ntimes " + std::to_string(w.rec.created_at_ms) + " " +
         std::to_string(w.rec.updated_at_ms) + "\ntags";
  for (const std::string& t : w.rec.tags) out += " " + t;
  out += "\nmissing " + std::to_string(w.rec.missing_parts) + " unsupported " +
         std::to_string(w.rec.unsupported_tags);
  for (size_t i = 0; i < w.rec.parts.size(); ++i) {
    const Part& p = w.rec.parts[i];
    out += "\npart " + p.mime + " " + p.name + " " + p.path + " " + std::to_string(p.size) + " " +
           p.hash + " [" + w.data[i] + "]";
  }
  return out;
}

// The old database may or may not index the tables keyed by entry: the walk reads the same
// records, in the same order, either way. The table rows are written in an order unlike the
// walk's (created times falling, ties broken by ID), with deleted entries between live ones and
// pages of entries cut across.
TEST_F(RecordTest, SameRecordsWithAndWithoutIndexes) {
  fx::Fixture f;
  f.tags = {{"t1", "work"}, {"t2", "home"}};
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    fx::Entry e = Entry("e" + std::string(i % 3 == 0 ? "z" : "a") + n,
                        {{.mime = "text/plain", .data = fx::B("text " + n)}}, 5000 - (i / 2) * 10);
    switch (i % 6) {
      case 0:
        e.tag_ids = {"t1", "t2"};
        e.builtin_tags = {"code", "link"};
        break;
      case 1:
        e.reps.push_back({.mime = "text/html", .data = fx::B("<b>" + n + "</b>"), .in_blob = true});
        e.builtin_tags = {"image"};
        e.favorite = true;
        break;
      case 2:
        e.category = "file";
        e.reps.clear();
        e.files = {{.original = "/home/u/f" + n + ".txt", .blob = fx::B("file " + n)},
                   {.kind = "excluded", .original = "/x"}};
        e.tag_ids = {"t2"};
        break;
      case 3:
        e.deleted = true;
        e.tag_ids = {"t1"};
        e.builtin_tags = {"code"};
        break;
      case 4:
        e.tag_ids = {"t9"};  // an unknown tag: the record fails
        break;
      case 5:
        e.reps = {{.mime = "text/plain", .data = fx::B("bad"), .corrupt = true},
                  {.mime = "text/html", .data = fx::B("<i>" + n + "</i>")}};
        e.builtin_tags = {"directory", "favorited"};
        break;
    }
    f.entries.push_back(std::move(e));
  }
  Limits limits;
  limits.page_size = 4;

  for (fx::Layout layout : {fx::Layout::kEarlier, fx::Layout::kV3}) {
    SCOPED_TRACE(layout == fx::Layout::kV3 ? "v3" : "earlier");
    f.layout = layout;
    auto w = fx::Write(f, dir_.path() + "/src" + std::to_string(++n_));
    ASSERT_TRUE(w) << w.error().message();
    auto plain = WalkWritten(f, *w, limits);
    const std::vector<std::string> plain_order = order_;
    ASSERT_EQ(plain.size(), 25u);  // the five deleted entries are left out

    {
      sqldb::Options o;
      o.path = w->database;
      o.max_open = 1;
      auto db = sqldb::DB::Open(std::move(o));
      ASSERT_TRUE(db) << db.error().message();
      ASSERT_TRUE((*db)->ExecScript(
          ctx_,
          "CREATE INDEX i_entry_time ON clipboard_entry(created_at_ms,entry_id);"
          "CREATE INDEX i_entry_event ON clipboard_entry(event_id);"
          "CREATE INDEX i_assignment ON history_tag_assignment(entry_id);"
          "CREATE INDEX i_search_tag ON search_entry_tag(profile_id,entry_id);"
          "CREATE INDEX i_file_set ON entry_file_set(entry_id,line_index);"
          "CREATE INDEX i_representation ON clipboard_snapshot_representation(event_id);"));
      ASSERT_TRUE((*db)->Close());
    }
    auto indexed = WalkWritten(f, *w, limits);
    EXPECT_EQ(order_, plain_order);
    ASSERT_EQ(indexed.size(), plain.size());
    for (const auto& [id, walked] : plain) {
      SCOPED_TRACE(id);
      EXPECT_EQ(Describe(indexed[id]), Describe(walked));
    }

    // A few records checked by value, so that both walks cannot agree on a wrong answer.
    EXPECT_EQ(plain_order.front(), "ea28");  // created 4860, before "ea29"
    EXPECT_EQ(plain_order.back(), "ez0");
    EXPECT_EQ(plain["ez0"].rec.tags,
              (std::vector<std::string>{"builtin:code", "builtin:link", "home", "work"}));
    ASSERT_EQ(plain["ea1"].data.size(), 2u);
    EXPECT_EQ(plain["ea1"].data[1], "<b>1</b>");
    EXPECT_TRUE(plain["ea1"].read);
    ASSERT_EQ(plain["ea2"].rec.parts.size(), 1u);
    EXPECT_EQ(plain["ea2"].data[0], "file 2");
    EXPECT_EQ(plain["ea2"].rec.missing_parts, 1);
    EXPECT_EQ(plain["ea2"].rec.tags, std::vector<std::string>{"home"});
    EXPECT_TRUE(plain["ea4"].read.error().Is(kErrTags));
    EXPECT_EQ(plain["ea5"].rec.missing_parts, 1);
    EXPECT_EQ(plain["ea5"].rec.tags, std::vector<std::string>{"builtin:folder"});
    EXPECT_EQ(plain["ea5"].data, std::vector<std::string>{"<i>5</i>"});
  }
}

TEST_F(RecordTest, RepresentationChoice) {
  const std::string jpeg = ip::EncodeJPEG(ip::Solid(8, 8, ip::kGreen));
  const std::string png = Png(5, 5);
  struct Case {
    const char* name;
    std::vector<fx::Rep> reps;
    std::vector<std::string> mimes;
    int missing;
    const base::ErrorKind* err = nullptr;
  } cases[] = {
      {"first text wins",
       {{.mime = "text/plain; charset=utf-8", .data = fx::B("one")},
        {.format = "UTF8_STRING", .data = fx::B("two")}},
       {"text/plain"},
       0},
      {"JPEG only", {{.mime = "image/jpeg", .data = fx::B(jpeg)}}, {"image/png"}, 0},
      {"JPEG then PNG",
       {{.mime = "image/jpeg", .data = fx::B(jpeg)}, {.mime = "image/png", .data = fx::B(png)}},
       {"image/png"},
       0},
      {"unsupported rows are dropped",
       {{.mime = "application/pdf", .data = fx::B("%PDF")},
        {.mime = "text/html", .data = fx::B("<b>x</b>")}},
       {"text/html"},
       0},
      {"size differs",
       {{.mime = "text/plain", .data = fx::B("abc"), .size = 4},
        {.mime = "text/html", .data = fx::B("<i>")}},
       {"text/html"},
       1},
      {"damaged inline data",
       {{.mime = "text/plain", .data = fx::B("abc"), .corrupt = true},
        {.mime = "text/html", .data = fx::B("<i>")}},
       {"text/html"},
       1},
      {"invalid UTF-8 and empty text",
       {{.mime = "text/plain", .data = fx::B("\xff\xfe")},
        {.mime = "text/html", .data = {}},
        {.mime = "image/png", .data = fx::B(png)}},
       {"image/png"},
       2},
      {"broken image",
       {{.mime = "image/webp", .data = fx::B("RIFF....WEBPjunk")},
        {.mime = "text/plain", .data = fx::B("t")}},
       {"text/plain"},
       1},
      {"blob forms",
       {{.mime = "text/plain", .data = fx::B("blob text"), .in_blob = true},
        {.mime = "text/html",
         .data = fx::B("<p>"),
         .in_blob = true,
         .blob_form = fx::BlobForm::kProtected}},
       {"text/plain", "text/html"},
       0},
      {"damaged blob",
       {{.mime = "text/plain", .data = fx::B("blob"), .in_blob = true, .corrupt = true},
        {.mime = "text/html", .data = fx::B("<p>")}},
       {"text/html"},
       1},
      {"nothing readable",
       {{.mime = "text/plain", .data = fx::B("abc"), .corrupt = true}},
       {},
       1,
       &kErrContentMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::Fixture f;
    f.entries = {Entry("e", c.reps)};
    auto got = Walk(f);
    ASSERT_EQ(got.count("e"), 1u);
    const Walked& w = got["e"];
    std::vector<std::string> mimes;
    for (const Part& p : w.rec.parts) mimes.push_back(p.mime);
    EXPECT_EQ(mimes, c.mimes);
    EXPECT_EQ(w.rec.missing_parts, c.missing);
    if (c.err == nullptr) {
      EXPECT_TRUE(w.read) << w.read.error().message();
    } else {
      ASSERT_FALSE(w.read);
      EXPECT_TRUE(w.read.error().Is(*c.err));
    }
  }
}

TEST_F(RecordTest, RepresentationValuesAndLimits) {
  const std::string jpeg = ip::EncodeJPEG(ip::Solid(8, 8, ip::kGreen));
  fx::Fixture f;
  f.layout = fx::Layout::kV3;
  f.entries = {
      Entry("keyed",
            {{.mime = "text/plain", .data = fx::B("keyed text"), .protect = fx::Protect::kKeyed},
             {.mime = "image/png",
              .data = fx::B(Png(4, 4)),
              .in_blob = true,
              .blob_form = fx::BlobForm::kQXBL2}}),
      Entry("many", {{.mime = "text/plain", .data = fx::B("1")},
                     {.mime = "text/html", .data = fx::B("2")},
                     {.mime = "image/png", .data = fx::B(Png(1, 1))},
                     {.mime = "text/uri-list", .data = fx::B("# none")}}),
      Entry("big", {{.mime = "text/plain", .data = fx::B(std::string(150, 'a'))},
                    {.mime = "text/html", .data = fx::B(std::string(100, 'b'))}}),
      Entry("big blobs",
            {{.mime = "text/plain", .data = fx::B(std::string(150, 'a')), .in_blob = true},
             {.mime = "text/html", .data = fx::B(std::string(100, 'b')), .in_blob = true}})};
  Limits limits;
  limits.max_representations = 3;
  limits.max_record_bytes = 200;
  auto got = Walk(f, limits);
  ASSERT_TRUE(got["keyed"].read) << got["keyed"].read.error().message();
  ASSERT_EQ(got["keyed"].rec.parts.size(), 2u);
  EXPECT_EQ(got["keyed"].data.front(), "keyed text");
  EXPECT_EQ(got["keyed"].rec.parts[1].mime, "image/png");
  EXPECT_TRUE(got["many"].read.error().Is(kErrContentMissing));
  EXPECT_TRUE(got["big"].read.error().Is(kErrContentMissing));
  EXPECT_TRUE(got["big blobs"].read.error().Is(kErrContentMissing));
}

TEST_F(RecordTest, Tags) {
  fx::Fixture f;
  f.tags = {{"t1", "work"}, {"t2", "alpha"}};
  fx::Entry e = Entry("e", {{.mime = "text/plain", .data = fx::B("x")}});
  e.tag_ids = {"t1", "t2", "t1"};
  e.builtin_tags = {"code", "link", "favorited", "unknown", "directory", "image"};
  e.favorite = true;
  fx::Entry bad = Entry("bad", {{.mime = "text/plain", .data = fx::B("x")}});
  bad.tag_ids = {"t9"};
  f.entries = {e, bad};
  auto got = Walk(f);
  EXPECT_EQ(got["e"].rec.tags,
            (std::vector<std::string>{"alpha", "builtin:code", "builtin:folder", "builtin:image",
                                      "builtin:link", "favorite", "work"}));
  EXPECT_EQ(got["e"].rec.unsupported_tags, 0);
  EXPECT_TRUE(got["bad"].read.error().Is(kErrTags));

  // Without the favourite column the "favorited" built-in tag has no counterpart.
  f.favorite_column = false;
  f.entries = {e};
  got = Walk(f);
  EXPECT_EQ(got["e"].rec.unsupported_tags, 1);
  EXPECT_EQ(std::count(got["e"].rec.tags.begin(), got["e"].rec.tags.end(), "favorite"), 0);

  // Without the tag tables only the favourite tag is left.
  f.favorite_column = true;
  f.history_tag = f.assignments = f.builtin_tags = false;
  f.tags.clear();
  e.tag_ids.clear();
  f.entries = {e};
  got = Walk(f);
  EXPECT_EQ(got["e"].rec.tags, std::vector<std::string>{"favorite"});
}

TEST_F(RecordTest, TooManyBuiltinTags) {
  fx::Fixture f;
  fx::Entry e = Entry("e", {{.mime = "text/plain", .data = fx::B("x")}});
  e.builtin_tags = {"code", "link", "image"};
  f.entries = {e};
  Limits limits;
  limits.max_tag_rows = 3;
  EXPECT_TRUE(Walk(f, limits)["e"].read);
  limits.max_tag_rows = 2;
  EXPECT_TRUE(Walk(f, limits)["e"].read.error().Is(kErrTags));
}

// The members of a zip archive in order.
std::vector<std::pair<std::string, std::string>> ZipMembers(const std::string& zip) {
  std::vector<std::pair<std::string, std::string>> out;
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  struct archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data(size_t(archive_entry_size(e)), '\0');
    if (!data.empty()) archive_read_data(a, data.data(), data.size());
    out.emplace_back(archive_entry_pathname(e), data);
  }
  archive_read_free(a);
  return out;
}

TEST_F(RecordTest, FolderBecomesOneArchive) {
  fx::Fixture f;
  fx::Entry e;
  e.id = "files";
  e.category = "file";
  auto line = [](std::string original, std::string rel, bool dir, std::optional<fx::Bytes> blob) {
    fx::FileLine l;
    l.original = std::move(original);
    l.root = "Photos";
    l.relative = std::move(rel);
    l.directory = dir;
    l.blob = std::move(blob);
    return l;
  };
  e.files = {line("/home/u/Photos", "", true, std::nullopt),
             line("/home/u/Photos/a.jpg", "a.jpg", false, fx::B("AAA")),
             line("/home/u/Photos/sub/b.jpg", "sub/b.jpg", false, fx::B("BB")),
             line("/home/u/Photos/again.jpg", "a.jpg", false, fx::B("dup")),
             line("/home/u/Photos/x", "../x", false, fx::B("x")),
             line("/home/u/Photos/y", "sub//y", false, fx::B("y")),
             line("/home/u/Photos/z", "sub\\z", false, fx::B("z"))};
  fx::FileLine bad_root = line("/home/u/w", "w", false, fx::B("w"));
  bad_root.root = "..";
  e.files.push_back(bad_root);
  e.files.push_back({.kind = "excluded", .original = "/x"});
  e.files.push_back({.kind = "other", .original = "/x"});
  f.entries = {e};
  for (fx::Layout layout : {fx::Layout::kEarlier, fx::Layout::kV3}) {
    SCOPED_TRACE(layout == fx::Layout::kV3 ? "v3" : "earlier");
    f.layout = layout;
    auto got = Walk(f);
    const Walked& w = got["files"];
    ASSERT_TRUE(w.read) << w.read.error().message();
    ASSERT_EQ(w.rec.parts.size(), 1u);
    EXPECT_EQ(w.rec.parts[0].mime, "application/zip");
    EXPECT_EQ(w.rec.parts[0].name, "Photos.zip");
    EXPECT_EQ(w.rec.missing_parts, 5);  // "..", "//", "\", root "..", excluded
    EXPECT_EQ(ZipMembers(w.data[0]),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Photos/", ""}, {"Photos/a.jpg", "AAA"}, {"Photos/sub/b.jpg", "BB"}}));
  }
}

// The member names of a zip archive as Python's zipfile reads them (it honours the UTF-8 flag and
// takes unflagged names for code page 437), each after "u8 " when the flag is set.
std::vector<std::string> ZipNamesAsPythonReadsThem(const std::string& zip, const TempDir& dir) {
  const std::string in = dir.path() + "/names.zip", out = dir.path() + "/names.txt";
  EXPECT_TRUE(base::AtomicReplace(in, zip));
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys, zipfile\n"
      "with open(sys.argv[2], \"w\", encoding=\"utf-8\") as f:\n"
      "  for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    f.write((\"u8 \" if i.flag_bits & 0x800 else \"\") + i.filename + \"\\n\")' '" +
      in + "' '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> names;
  std::istringstream lines(base::ReadFile(out, 1 << 20).value_or(""));
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

TEST_F(RecordTest, FolderArchiveMarksItsNamesUTF8) {
  fx::Fixture f;
  fx::Entry e;
  e.id = "files";
  e.category = "file";
  auto line = [](std::string rel, bool dir, std::optional<fx::Bytes> blob) {
    fx::FileLine l;
    l.original = "/home/u/项目资料-1945/" + rel;
    l.root = "项目资料-1945";
    l.relative = std::move(rel);
    l.directory = dir;
    l.blob = std::move(blob);
    return l;
  };
  e.files = {line("", true, std::nullopt), line("说明 😀.txt", false, fx::B("AAA")),
             line("plain.txt", false, fx::B("BB"))};
  f.entries = {e};
  auto got = Walk(f);
  const Walked& w = got["files"];
  ASSERT_TRUE(w.read) << w.read.error().message();
  ASSERT_EQ(w.rec.parts.size(), 1u);
  EXPECT_EQ(w.rec.parts[0].name, "项目资料-1945.zip");
  EXPECT_EQ(ZipNamesAsPythonReadsThem(w.data[0], dir_),
            (std::vector<std::string>{"u8 项目资料-1945/", "u8 项目资料-1945/说明 😀.txt",
                                      "u8 项目资料-1945/plain.txt"}));
}

TEST_F(RecordTest, LocalFilesAndURIs) {
  const std::string local = dir_.path() + "/local.txt";
  ASSERT_TRUE(base::AtomicReplace(local, std::string_view("local bytes")));
  const std::string spaced = dir_.path() + "/with space.txt";
  ASSERT_TRUE(base::AtomicReplace(spaced, std::string_view("s")));
  const std::string hash = "blake3v1:" + blake3::Hex(blake3::Sum(std::string_view("local bytes")));

  fx::Fixture f;
  fx::Entry files;
  files.id = "files";
  files.category = "file";
  files.files = {{.original = "file://" + local, .size = 11, .hash = hash},
                 {.original = local, .size = 12},
                 {.original = dir_.path() + "/gone.txt"},
                 {.original = dir_.path()},
                 {.original = "/x/renamed", .root = "plain.txt", .blob = fx::B("named by root")}};
  const std::string list =
      "# comment\r\n"
      "http://example.com/a.txt\n"
      "file://otherhost" +
      local +
      "\n"
      "FILE://localhost" +
      local +
      "\n"
      "  file://" +
      dir_.path() +
      "/with%20space.txt  \n"
      "file:///C:/Temp/a.txt\n\n";
  fx::Entry uris = Entry("uris", {{.mime = "text/uri-list", .data = fx::B(list)},
                                  {.mime = "text/plain", .data = fx::B("t")}});
  f.entries = {files, uris};
  auto got = Walk(f);

  const Walked& w = got["files"];
  ASSERT_TRUE(w.read) << w.read.error().message();
  ASSERT_EQ(w.rec.parts.size(), 2u);
  EXPECT_EQ(w.rec.parts[0].path, local);
  EXPECT_EQ(w.rec.parts[0].name, "local.txt");
  EXPECT_EQ(w.rec.parts[0].hash, hash);
  EXPECT_EQ(w.rec.parts[0].size, 11);
  EXPECT_EQ(w.rec.parts[1].name, "plain.txt");
  EXPECT_EQ(w.data[1], "named by root");
  EXPECT_EQ(w.rec.missing_parts, 3);  // size differs, gone, a directory

  const Walked& u = got["uris"];
  ASSERT_TRUE(u.read);
  std::vector<std::string> paths;
  for (const Part& p : u.rec.parts) paths.push_back(p.path);
  EXPECT_EQ(paths, (std::vector<std::string>{local, spaced, ""}));
  EXPECT_EQ(u.rec.missing_parts, 3);  // http, other host, /C:/Temp/a.txt (absent here)
}

TEST_F(RecordTest, FileListLimits) {
  fx::Fixture f;
  fx::Entry e;
  e.id = "e";
  e.category = "file";
  for (int i = 0; i < 4; ++i) {
    e.files.push_back({.original = "/f" + std::to_string(i), .blob = fx::B(std::string(10, 'x'))});
  }
  f.entries = {e};
  Limits limits;
  limits.max_file_rows = 4;
  EXPECT_EQ(Walk(f, limits)["e"].rec.parts.size(), 4u);
  limits.max_file_rows = 3;
  EXPECT_TRUE(Walk(f, limits)["e"].read.error().Is(kErrContentMissing));
  limits.max_file_rows = 10;
  limits.max_record_bytes = 39;  // the blob data of the four files is 40 bytes
  EXPECT_TRUE(Walk(f, limits)["e"].read.error().Is(kErrContentMissing));
}

TEST_F(RecordTest, OversizeFolderCountsAsMissing) {
  const std::string big = dir_.path() + "/big.bin";
  ASSERT_TRUE(base::AtomicReplace(big, std::string(5000, 'b')));
  fx::Fixture f;
  fx::Entry e;
  e.id = "e";
  e.category = "file";
  e.files = {{.original = big, .root = "Dir", .relative = "big.bin"},
             {.original = "/other.txt", .blob = fx::B("kept")}};
  f.entries = {e};
  Limits limits;
  limits.max_record_bytes = 4096;
  auto got = Walk(f, limits);
  ASSERT_TRUE(got["e"].read) << got["e"].read.error().message();
  ASSERT_EQ(got["e"].rec.parts.size(), 1u);
  EXPECT_EQ(got["e"].data[0], "kept");
  EXPECT_EQ(got["e"].rec.missing_parts, 1);
}

TEST(FileURLTest, Table) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    const char* path;
  } cases[] = {
      {"file:///tmp/a%20b", true, "file", "", "/tmp/a b"},
      {"FILE://localhost/x", true, "file", "localhost", "/x"},
      {"file:/x?q#f", true, "file", "", "/x"},
      {"https://h/p", true, "https", "h", "/p"},
      {"file:///bad%zz", false, "", "", ""},
      {"/plain/path", false, "", "", ""},
      {"1abc:/x", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = ParseFileURL(c.url);
    ASSERT_EQ(u.has_value(), c.ok);
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
  }
  EXPECT_EQ(LocalFilePath("/C:/Temp/a.txt"), "/C:/Temp/a.txt");
}

TEST(PartReaderTest, CheckedFile) {
  TempDir dir;
  const std::string path = dir.path() + "/p";
  const std::string content = "part content";
  const std::string hash = "blake3v1:" + blake3::Hex(blake3::Sum(std::string_view(content)));
  auto read_all = [](const Part& part) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(auto r, OpenPart(part));
    std::vector<uint8_t> buf(5);
    while (true) {
      auto n = r->Read(buf);
      if (!n) {
        (void)r->Close();
        if (n.error().Is(base::kErrEOF)) return {};
        return base::Err(n.error());
      }
    }
  };
  struct Case {
    const char* name;
    std::string hash;
    int64_t size;
    std::function<void()> between;  // runs before the part is opened
    const base::ErrorKind* err;
  } cases[] = {
      {"matching hash", hash, 12, nullptr, nullptr},
      {"no hash", "", 12, nullptr, nullptr},
      {"upper-case hash", "blake3v1:" + base::AsciiUpper(hash.substr(9)), 12, nullptr, nullptr},
      {"other hash", "blake3v1:" + std::string(64, '0'), 12, nullptr, &kErrContentMissing},
      {"malformed hash", "sha256:abc", 12, nullptr, &kErrContentMissing},
      {"other size", "", 11, nullptr, &kErrContentMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::AtomicReplace(path, content));
    Part part;
    part.path = path;
    part.size = c.size;
    part.hash = c.hash;
    auto st = read_all(part);
    if (c.err == nullptr) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(*c.err));
    }
  }
  // A file that grows between opening and its end fails at the end, after its bytes.
  ASSERT_TRUE(base::AtomicReplace(path, content));
  Part part;
  part.path = path;
  part.size = 12;
  auto r = OpenPart(part);
  ASSERT_TRUE(r);
  {
    auto f = base::File::Open(path, base::OpenMode::kWrite | base::OpenMode::kAppend);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write(base::AsBytes(std::string_view("!"))));
  }
  std::vector<uint8_t> buf(64);
  size_t total = 0;
  base::Status end;
  while (true) {
    auto n = (*r)->Read(buf);
    if (!n) {
      end = base::Err(n.error());
      break;
    }
    total += *n;
  }
  EXPECT_GE(total, 12u);
  EXPECT_TRUE(end.error().Is(kErrContentMissing));
  // A path that now names a directory fails at opening.
  part.path = dir.path();
  EXPECT_TRUE(OpenPart(part).error().Is(kErrContentMissing));
}

}  // namespace
}  // namespace zuvi::v1migration
