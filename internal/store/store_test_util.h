// Test helpers: a store in a fresh temporary directory, raw SQL on the file, small item builders.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>
#include "base/fs.h"

#include "base/clock.h"
#include "base/context.h"
#include "internal/store/store.h"

namespace zuvi::store::testing {

inline std::filesystem::path FreshDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // Unique per process too: another run of the same test may be working beside this one.
  auto dir =
      std::filesystem::temp_directory_path() / base::UniqueName("zuvi_store_test_" + name + "_");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs SQL on the file through a connection of its own (fixtures and inspection).
inline void RawExec(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
  sqlite3_free(err);
  sqlite3_close(db);
}

// The rows of a query as "a|b|c" lines.
inline std::vector<std::string> RawRows(const std::filesystem::path& path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) line += '|';
        const auto* t = sqlite3_column_text(stmt, i);
        line += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(line);
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << sql;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

inline std::string RawOne(const std::filesystem::path& path, const std::string& sql) {
  auto rows = RawRows(path, sql);
  return rows.empty() ? std::string("<none>") : rows[0];
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshDir();
    path_ = dir_ / "zuvi.db";
    auto s = Store::Open(path_, clock_);
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
  }
  void TearDown() override {
    if (store_) {
      ASSERT_TRUE(store_->Close());
    }
    std::filesystem::remove_all(dir_);
  }

  // A local text item with one inline part and one base document.
  static HistoryItem TextItem(std::string id, std::string text, int64_t created_ms) {
    HistoryItem item;
    item.ID = std::move(id);
    item.Kind = "text";
    item.OriginKind = "local_system";
    item.CreatedMs = created_ms;
    item.UpdatedMs = created_ms;
    item.TotalBytes = static_cast<int64_t>(text.size());
    HistoryPart part;
    part.Kind = "rep";
    part.MIME = "text/plain";
    part.Size = static_cast<int64_t>(text.size());
    part.Inline.assign(text.begin(), text.end());
    item.Parts.push_back(std::move(part));
    item.SearchDocs.push_back(SearchDocument{text, text, "", ""});
    item.SearchReady = true;
    return item;
  }

  InsertResult MustInsert(const HistoryItem& item) {
    auto r = store_->InsertHistory(item);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : InsertResult{};
  }

  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  std::filesystem::path dir_;
  std::filesystem::path path_;
  std::unique_ptr<Store> store_;
};

}  // namespace zuvi::store::testing
