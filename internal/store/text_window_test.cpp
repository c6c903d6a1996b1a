#include "internal/store/text_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "internal/sqldb/sqldb.h"
#include "internal/store/store_test_util.h"

namespace zuvi::store::internal {
namespace {

// The texts are stored in a table and each answer is checked against SQLite's own instr and
// substr over the whole value, which is what previews were computed with before.
class TextWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::FreshDir();
    sqldb::Options o;
    o.path = dir_ / "t.db";
    o.max_open = 1;
    auto db = sqldb::DB::Open(std::move(o));
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->ExecScript(ctx_, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"));
  }
  void TearDown() override {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  int64_t Put(sqldb::Conn& conn, const std::string& text) {
    auto r = conn.Exec(ctx_, "INSERT INTO t(v) VALUES (?)", text);
    EXPECT_TRUE(r);
    return r ? r->last_insert_rowid : 0;
  }

  std::filesystem::path dir_;
  base::Context ctx_ = base::Context::Background();
  std::unique_ptr<sqldb::DB> db_;
};

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(TextWindowTest, MatchesAndWindowsAreSqlitesOwn) {
  const size_t chunk = kTextWindowChunk;
  // The term's bytes placed across a piece boundary, one byte either side of it, and so on.
  std::vector<std::string> texts = {
      "",
      "abc",
      "剪贴板 history",
      Repeat("a", chunk - 2) + "剪贴板" + Repeat("b", 50),
      Repeat("a", chunk - 1) + "剪贴板",
      Repeat("a", chunk) + "剪贴板",
      Repeat("天气", 3 * chunk) + "目标" + Repeat("尾", 600),
      Repeat("x", 5 * chunk + 3) + "needle" + Repeat("é", 700),
      Repeat("😀", 2 * chunk) + "needle",  // four-byte characters
      std::string("ab\0needle\0cd", 12),  // NUL bytes: instr sees past them, substr stops
      "a\x80\x80needle",                  // continuation bytes after an ASCII byte
      "\x80needle",                       // a value starting inside a character
      "needle\xe5\x89",                   // a character cut short at the end
      Repeat("目", 30) + "needle",
      // Bytes that are no valid UTF-8 (stray and overlong continuations, a cut character, a NUL)
      // far into the text and at every offset of an 8-byte word, among valid characters.
      Repeat("天\x80"
             "a\x80\x80é\xe5",
             400) +
          "needle",
      Repeat("ab", 300) + std::string("\0", 1) + "needle" + Repeat("天", 200),
      Repeat("气\xc3\x80\x80\x80\x80z", 500) + "needle",
  };
  const std::vector<std::string> terms = {
      "", "a", "needle", "剪贴板", "目标", "😀n", "absent", "\x80needle", Repeat("a", chunk + 5)};
  auto conn = db_->Acquire(ctx_);
  ASSERT_TRUE(conn);
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::string& text = texts[t];
    SCOPED_TRACE(t);
    const int64_t id = Put(*conn, text);
    auto r = sqldb::BlobReader::Open(ctx_, *conn, "t", "v", id);
    ASSERT_TRUE(r) << r.error().message();
    for (const std::string& term : terms) {
      SCOPED_TRACE(term.substr(0, 16));
      const int64_t want =
          conn->QueryInt64(ctx_, "SELECT instr(v, ?) FROM t WHERE id = ?", term, id).value();
      auto got = FirstMatch(ReadingFrom(*r), term);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, want);
      // The preview's own window around the match, and windows whose ends fall at and inside
      // multi-byte characters and pieces.
      const int64_t start = std::max<int64_t>(1, want - 24);
      for (auto [s, n] : {std::pair<int64_t, int64_t>{start, 512},
                          {1, 512},
                          {1, 0},
                          {2, 1},
                          {1, static_cast<int64_t>(chunk)},
                          {static_cast<int64_t>(chunk) - 1, 3},
                          {static_cast<int64_t>(2 * chunk), 700},
                          {1'000'000, 5}}) {
        SCOPED_TRACE(s);
        const std::string window =
            conn->QueryText(ctx_, "SELECT substr(v, ?, ?) FROM t WHERE id = ?", s, n, id).value();
        auto w = CharWindow(ReadingFrom(*r), s, n);
        ASSERT_TRUE(w) << w.error().message();
        EXPECT_EQ(*w, window);
      }
    }
  }
}

TEST(TextWindow, ReadsOnlyAsFarAsTheAnswerReaches) {
  const std::string text = Repeat("a", 100) + "目标" + Repeat("剪贴板", 200'000) + "tail";
  int64_t reached = 0;  // the end of the furthest read
  const ReadAtFn read = [&](int64_t offset, std::span<char> out) -> base::Result<size_t> {
    const size_t at = static_cast<size_t>(std::min<int64_t>(offset, std::ssize(text)));
    const size_t n = std::min(out.size(), text.size() - at);
    std::copy_n(text.data() + at, n, out.data());
    reached = std::max(reached, static_cast<int64_t>(at + n));
    return n;
  };
  const auto within = [](int64_t bytes) { return bytes + static_cast<int64_t>(kTextWindowChunk); };
  EXPECT_EQ(FirstMatch(read, "目标").value(), 101);
  EXPECT_LE(reached, within(106));
  reached = 0;
  // A window of 512 characters 24 before the match: at most four bytes a character.
  EXPECT_EQ(CharWindow(read, 101 - 24, 512).value().substr(24, 6), "目标");
  EXPECT_LE(reached, within(100 + 6 + 512 * 4));
  reached = 0;
  EXPECT_EQ(FirstMatch(read, "tail").value(), 100 + 2 + 3 * 200'000 + 1);
  EXPECT_EQ(reached, std::ssize(text));
  // A failed read is the answer's failure.
  const ReadAtFn failing = [](int64_t, std::span<char>) -> base::Result<size_t> {
    return base::Err(sqldb::kErrBlobChanged);
  };
  EXPECT_TRUE(FirstMatch(failing, "x").error().Is(sqldb::kErrBlobChanged));
  EXPECT_TRUE(CharWindow(failing, 1, 5).error().Is(sqldb::kErrBlobChanged));
  EXPECT_EQ(FirstMatch(failing, "").value(), 1);  // an empty term needs no text
}

}  // namespace
}  // namespace zuvi::store::internal
