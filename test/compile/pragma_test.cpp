// PRAGMA behaviour that needs more than one SQL text: settings applied at
// compile time by a statement run twice, page size and encoding fixed once
// a file has content, and the integrity check on damaged files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimla3.h"
#include "support/tempdir.h"

namespace {

class PragmaTest : public ::testing::Test {
 protected:
  void TearDown() override { closeDb(); }

  void openDb(const std::string &name) {
    closeDb();
    ASSERT_EQ(BRIMLA_OK, brimla3_open(dir_.path(name).c_str(), &db_));
  }
  void closeDb() {
    if (db_) {
      EXPECT_EQ(BRIMLA_OK, brimla3_close(db_));
    }
    db_ = nullptr;
  }
  void exec(const char *zSql) {
    char *zErr = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_exec(db_, zSql, nullptr, nullptr, &zErr)) << (zErr ? zErr : "");
  }
  // Every row of the query, each as its columns joined by '|'.
  std::vector<std::string> rows(const char *zSql) {
    std::vector<std::string> out;
    brimla3_stmt *pStmt = nullptr;
    EXPECT_EQ(BRIMLA_OK, brimla3_prepare_v2(db_, zSql, -1, &pStmt, nullptr)) << brimla3_errmsg(db_);
    while (pStmt && brimla3_step(pStmt) == BRIMLA_ROW) out.push_back(rowText(pStmt));
    brimla3_finalize(pStmt);
    return out;
  }
  static std::string rowText(brimla3_stmt *pStmt) {
    std::string row;
    for (int i = 0; i < brimla3_column_count(pStmt); i++) {
      if (i) row += '|';
      const unsigned char *z = brimla3_column_text(pStmt, i);
      row += z ? (const char *)z : "NULL";
    }
    return row;
  }

  TempDir dir_;
  brimla3 *db_ = nullptr;
};

// Settings apply while compiling; the program expires itself, so each run
// recompiles it and applies the setting again.
TEST_F(PragmaTest, PreparedPragmaAppliesAgainOnEveryRun) {
  openDb("a.db");
  brimla3_stmt *pSet = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db_, "PRAGMA cache_size = 77", -1, &pSet, nullptr));
  EXPECT_EQ(BRIMLA_DONE, brimla3_step(pSet));
  EXPECT_EQ(std::vector<std::string>{"77"}, rows("PRAGMA cache_size"));
  exec("PRAGMA cache_size = 5");
  ASSERT_EQ(BRIMLA_OK, brimla3_reset(pSet));
  EXPECT_EQ(BRIMLA_DONE, brimla3_step(pSet));
  brimla3_finalize(pSet);
  EXPECT_EQ(std::vector<std::string>{"77"}, rows("PRAGMA cache_size"));
}

TEST_F(PragmaTest, PageSizeAndEncodingFixedOnceTheFileHasContent) {
  openDb("a.db");
  exec("PRAGMA page_size = 4096; PRAGMA encoding = 'UTF-16le'");
  exec("CREATE TABLE t(x); INSERT INTO t VALUES('hello')");
  exec("PRAGMA page_size = 8192; PRAGMA encoding = 'UTF-8'");
  EXPECT_EQ(std::vector<std::string>{"4096"}, rows("PRAGMA page_size"));
  EXPECT_EQ(std::vector<std::string>{"UTF-16le"}, rows("PRAGMA encoding"));
  openDb("a.db");
  EXPECT_EQ(std::vector<std::string>{"4096"}, rows("PRAGMA page_size"));
  EXPECT_EQ(std::vector<std::string>{"UTF-16le"}, rows("PRAGMA encoding"));
  EXPECT_EQ(std::vector<std::string>{"hello"}, rows("SELECT x FROM t"));
}

TEST_F(PragmaTest, CookiesPersistInTheFile) {
  openDb("a.db");
  exec("PRAGMA user_version = 42; PRAGMA default_cache_size = 123; CREATE TABLE t(x)");
  std::vector<std::string> before = rows("PRAGMA schema_version");
  openDb("a.db");
  EXPECT_EQ(std::vector<std::string>{"42"}, rows("PRAGMA user_version"));
  EXPECT_EQ(std::vector<std::string>{"123"}, rows("PRAGMA default_cache_size"));
  EXPECT_EQ(std::vector<std::string>{"123"}, rows("PRAGMA cache_size"));
  EXPECT_EQ(before, rows("PRAGMA schema_version"));
}

// A table row changed behind the index's back: the row is missing from the
// index, while the entry counts still agree.
TEST_F(PragmaTest, IntegrityCheckNamesARowMissingFromItsIndex) {
  openDb("a.db");
  exec("CREATE TABLE t(a); CREATE INDEX ta ON t(a); INSERT INTO t VALUES('applesauce')");
  EXPECT_EQ(std::vector<std::string>{"ok"}, rows("PRAGMA integrity_check"));
  std::vector<std::string> roots = rows("SELECT rootpage FROM brimla_master WHERE name='t'");
  ASSERT_EQ(1u, roots.size());
  int pageSize = std::stoi(rows("PRAGMA page_size")[0]);
  closeDb();

  std::string bytes = dir_.read("a.db");
  size_t pageStart = (size_t)(std::stoi(roots[0]) - 1) * pageSize;
  size_t at = bytes.find("applesauce", pageStart);
  ASSERT_NE(std::string::npos, at);
  ASSERT_LT(at, pageStart + pageSize);
  bytes[at] = 'A';
  dir_.write("a.db", bytes);

  openDb("a.db");
  EXPECT_EQ(std::vector<std::string>{"rowid 1 missing from index ta"},
            rows("PRAGMA integrity_check"));
  // The quick check leaves the indices out.
  EXPECT_EQ(std::vector<std::string>{"ok"}, rows("PRAGMA quick_check"));
}

// A page that nothing owns is reported by the B-tree check, prefixed with
// the database's name; the budget bounds the number of rows.
TEST_F(PragmaTest, IntegrityCheckReportsUnusedPagesWithinItsBudget) {
  openDb("a.db");
  exec("CREATE TABLE t(a)");
  int pageSize = std::stoi(rows("PRAGMA page_size")[0]);
  closeDb();
  std::string bytes = dir_.read("a.db");
  bytes.append((size_t)pageSize * 3, '\0');
  dir_.write("a.db", bytes);

  openDb("a.db");
  std::vector<std::string> all = rows("PRAGMA integrity_check");
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(0u, all[0].find("*** in database main ***\n")) << all[0];
  EXPECT_NE(std::string::npos, all[0].find("never used")) << all[0];
  std::vector<std::string> one = rows("PRAGMA integrity_check(1)");
  ASSERT_EQ(1u, one.size());
  EXPECT_LT(one[0].size(), all[0].size());
}

TEST_F(PragmaTest, DatabaseListNamesTheFiles) {
  openDb("a.db");
  EXPECT_EQ(std::vector<std::string>{"0|main|" + dir_.path("a.db")}, rows("PRAGMA database_list"));
  exec("CREATE TEMP TABLE x(a)");
  std::vector<std::string> list = rows("PRAGMA database_list");
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(0u, list[1].find("1|temp|"));
}

}  // namespace
