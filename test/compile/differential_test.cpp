// Indexed tables against unindexed copies. Random WHERE clauses over values
// of every type must give the same rows on both (a difference is a planner
// or lookup fault: a range that misses values of another type, a key
// converted with the wrong affinity, a bound that drops NULL handling), and
// random changes must leave both with the same rows and the same change
// counts (a difference is an index left out of step with its table).
#include <gtest/gtest.h>

#include <string>

#include "brimla3.h"
#include "support/random_sql.h"
#include "support/sql_text.h"
#include "support/tempdir.h"

namespace {

class Differential : public ::testing::TestWithParam<unsigned> {
 protected:
  void TearDown() override { EXPECT_EQ(BRIMLA_OK, brimla3_close(db_)); }
  void open(const std::string &path) { ASSERT_EQ(BRIMLA_OK, brimla3_open(path.c_str(), &db_)); }

  void exec(const std::string &sql) {
    char *zErr = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_exec(db_, sql.c_str(), nullptr, nullptr, &zErr))
        << sql << ": " << (zErr ? zErr : "");
  }

  // The rows of a query as one text, or its error.
  std::string rows(const std::string &sql) { return sqlRowsText(db_, sql); }

  brimla3 *db_ = nullptr;
};

TEST_P(Differential, QueriesAgree) {
  open(":memory:");
  RandomSql gen(GetParam());
  // b's collation decides whether LIKE may use its index (NOCASE) or GLOB
  // (BINARY); vary it, and the direction of the index on b, with the seed.
  const bool nocase = GetParam() % 2 == 1;
  const std::string bType = nocase ? "TEXT COLLATE NOCASE" : "TEXT";
  exec("CREATE TABLE plain(a, b " + bType + ", c INTEGER)");
  exec("CREATE TABLE indexed(a, b " + bType + ", c INTEGER)");
  exec("CREATE INDEX ia ON indexed(a)");
  exec(std::string("CREATE INDEX ibc ON indexed(b") + (GetParam() % 3 == 0 ? " DESC" : "") +
       ", c)");
  exec("CREATE INDEX ic ON indexed(c DESC, a)");
  exec("CREATE TABLE s(a, b, c); CREATE INDEX sa ON s(a)");
  exec("BEGIN");
  for (int i = 0; i < 300; i++) {
    const std::string row = gen.value() + ", " + gen.value() + ", " + gen.value();
    exec("INSERT INTO plain VALUES(" + row + "); INSERT INTO indexed VALUES(" + row + ")");
  }
  for (int i = 0; i < 30; i++) {
    exec("INSERT INTO s VALUES(" + gen.value() + ", " + gen.value() + ", " + gen.value() + ")");
  }
  exec("COMMIT");
  if (GetParam() % 4 == 1) exec("ANALYZE");

  int nonEmpty = 0;
  for (int i = 0; i < 250; i++) {
    const std::string where = gen.where();
    const std::string tail = " WHERE " + where + " ORDER BY " + gen.orderBy();
    const std::string expected = rows("SELECT rowid, quote(a), quote(b), quote(c) FROM plain" + tail);
    const std::string actual = rows("SELECT rowid, quote(a), quote(b), quote(c) FROM indexed" + tail);
    ASSERT_EQ(expected, actual) << "WHERE " << where;
    nonEmpty += !expected.empty();
  }
  // The clauses must not be so narrow that nothing is compared.
  EXPECT_GT(nonEmpty, 50);
  EXPECT_EQ("ok", rows("PRAGMA integrity_check"));
}

// min() and max() of one column may be read from the first or last index
// entry of a range: the answer must be the unindexed one, whatever the
// bounds, the equality prefix and the direction of the indexed column.
TEST_P(Differential, MinAndMaxAgree) {
  open(":memory:");
  RandomSql gen(GetParam());
  exec("CREATE TABLE plain(a, b, c)");
  exec("CREATE TABLE indexed(a, b, c)");
  exec(std::string("CREATE INDEX iab ON indexed(a, b") + (GetParam() % 2 ? " DESC" : "") + ")");
  exec(std::string("CREATE INDEX ic ON indexed(c") + (GetParam() % 3 ? "" : " DESC") + ")");
  for (int i = 0; i < 200; i++) {
    // Few distinct values of a, so that equalities find several rows.
    const std::string row = std::to_string(gen.pick(4)) + ", " + gen.value() + ", " + gen.value();
    exec("INSERT INTO plain VALUES(" + row + "); INSERT INTO indexed VALUES(" + row + ")");
  }
  static const char *const kOps[] = {"<", "<=", ">", ">="};
  for (int i = 0; i < 300; i++) {
    const char *zFunc = gen.pick(2) ? "min" : "max";
    const char *zCol = gen.pick(2) ? "b" : "c";
    std::string where;
    if (zCol[0] == 'b' && gen.pick(3)) where = "a = " + std::to_string(gen.pick(4));
    for (int n = (int)gen.pick(3); n > 0; n--) {
      if (!where.empty()) where += " AND ";
      where += std::string(zCol) + " " + kOps[gen.pick(4)] + " " + gen.value();
    }
    const std::string tail = where.empty() ? "" : " WHERE " + where;
    // A bare min() or max(): anything around it turns the shortcut off.
    const std::string select = std::string("SELECT ") + zFunc + "(" + zCol + ") FROM ";
    ASSERT_EQ(rows(select + "plain" + tail), rows(select + "indexed" + tail)) << select << tail;
  }
}

// A LEFT JOIN keeps every row of its left table: ON terms, whichever
// table they name, only decide which right rows match, and must not narrow
// an index lookup of the left table.
TEST_P(Differential, LeftJoinsAgree) {
  open(":memory:");
  RandomSql gen(GetParam());
  for (const char *zPrefix : {"p", "i"}) {
    for (const char *zName : {"l", "r"}) {
      exec(std::string("CREATE TABLE ") + zPrefix + zName + "(a, b TEXT, c INTEGER)");
    }
  }
  exec("CREATE INDEX il_a ON il(a); CREATE INDEX il_bc ON il(b, c); CREATE INDEX ir_a ON ir(a)");
  exec("CREATE INDEX ir_c ON ir(c DESC)");
  for (int i = 0; i < 40; i++) {
    for (const char *zName : {"l", "r"}) {
      const std::string row = gen.value() + ", " + gen.value() + ", " + gen.value();
      exec(std::string("INSERT INTO p") + zName + " VALUES(" + row + "); INSERT INTO i" + zName +
           " VALUES(" + row + ")");
    }
  }
  static const char *const kOps[] = {"=", "<", ">=", "<>"};
  auto column = [&](const char *zTable) {
    static const char *const kCols[] = {"a", "b", "c", "rowid"};
    return std::string(zTable) + "." + kCols[gen.pick(4)];
  };
  // A term on one table (against a value) or on both.
  auto term = [&]() {
    const char *zFirst = gen.pick(2) ? "L" : "R";
    switch (gen.pick(4)) {
      case 0: return column(zFirst) + " " + kOps[gen.pick(4)] + " " + column(zFirst[0] == 'L' ? "R" : "L");
      case 1: return column(zFirst) + " IN (" + gen.value() + ", " + gen.value() + ")";
      case 2: return column(zFirst) + " BETWEEN " + gen.value() + " AND " + gen.value();
      default: return column(zFirst) + " " + kOps[gen.pick(4)] + " " + gen.value();
    }
  };
  for (int i = 0; i < 200; i++) {
    std::string on = term();
    if (gen.pick(2)) on += " AND " + term();
    const std::string where = gen.pick(3) ? "" : " WHERE " + term();
    std::string sql = "SELECT L.rowid, quote(L.a), R.rowid, quote(R.b) FROM Xl AS L LEFT JOIN Xr AS R ON " +
                      on + where + " ORDER BY 1, 3";
    std::string both[2];
    for (int t = 0; t < 2; t++) {
      std::string one = sql;
      for (size_t at; (at = one.find('X')) != std::string::npos;) one.replace(at, 1, t ? "i" : "p");
      both[t] = rows(one);
    }
    ASSERT_EQ(both[0], both[1]) << sql;
  }
}

// On a file with a cache of a few pages and values that need overflow pages,
// so that the changes also go through page loads, spills and rollbacks.
TEST_P(Differential, ChangesAgree) {
  TempDir dir;
  open(dir.path("d.db"));
  RandomSql gen(GetParam(), "X");
  exec("PRAGMA page_size = 1024; PRAGMA cache_size = 10");
  for (const char *zName : {"plain", "indexed"}) {
    exec(std::string("CREATE TABLE ") + zName + "(id INTEGER PRIMARY KEY, a, b TEXT, c INTEGER)");
  }
  exec("CREATE INDEX ia ON indexed(a); CREATE INDEX ibc ON indexed(b, c)");
  exec("CREATE INDEX ic ON indexed(c DESC)");
  const std::string big[] = {"zeroblob(1500)", "(x'61' || zeroblob(900))", "hex(zeroblob(700))"};

  bool inTransaction = false;
  for (int i = 0; i < 300; i++) {
    std::string sql;
    switch (gen.pick(9)) {
      case 0:
      case 1: {
        static const char *const kVerbs[] = {"INSERT", "INSERT OR REPLACE", "INSERT OR IGNORE"};
        const std::string id = gen.pick(3) ? "NULL" : std::to_string(1 + gen.pick(60));
        const std::string a = gen.pick(5) ? gen.value() : big[gen.pick(std::size(big))];
        sql = std::string(kVerbs[gen.pick(3)]) + " INTO X VALUES(" + id + ", " + a + ", " +
              gen.value() + ", " + gen.value() + ")";
        break;
      }
      case 2:
        sql = "INSERT INTO X(a, b, c) SELECT " + gen.expr() + ", " + gen.expr() + ", " +
              gen.expr() + " FROM X WHERE " + gen.where() + " ORDER BY id LIMIT 3";
        break;
      case 3:
      case 4:
        sql = std::string("UPDATE X SET ") + "abc"[gen.pick(3)] + " = " + gen.expr() +
              " WHERE " + gen.where();
        break;
      case 5:
        // May collide with another row: then the whole statement is undone.
        sql = "UPDATE X SET id = -id WHERE " + gen.where();
        break;
      case 6:
        sql = "DELETE FROM X WHERE " + gen.where();
        break;
      default:
        sql = inTransaction ? (gen.pick(2) ? "COMMIT" : "ROLLBACK") : "BEGIN";
        inTransaction = !inTransaction;
        exec(sql);
        continue;
    }
    std::string outcome[2];
    const char *const zTables[] = {"plain", "indexed"};
    for (int t = 0; t < 2; t++) {
      std::string one = sql;
      for (size_t at; (at = one.find('X')) != std::string::npos;) one.replace(at, 1, zTables[t]);
      char *zErr = nullptr;
      const int rc = brimla3_exec(db_, one.c_str(), nullptr, nullptr, &zErr);
      outcome[t] = std::to_string(rc) + " " + (zErr ? zErr : "") + " changes " +
                   std::to_string(brimla3_changes(db_));
      brimla3_free(zErr);
    }
    ASSERT_EQ(outcome[0], outcome[1]) << sql;
    if (i % 20 == 0 || i == 299) {
      const char *zAll = "SELECT id, quote(a), quote(b), quote(c) FROM ";
      ASSERT_EQ(rows(std::string(zAll) + "plain ORDER BY id"),
                rows(std::string(zAll) + "indexed ORDER BY id"))
          << "after " << sql;
    }
  }
  if (inTransaction) exec("COMMIT");
  EXPECT_EQ("ok", rows("PRAGMA integrity_check"));
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Range(1u, 9u));

}  // namespace
