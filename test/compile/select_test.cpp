// Query compilation seen through the public interface: declared types of
// result columns, and the shape of the programs (whether a subquery in FROM
// was merged or stored, whether rows go through a sorter, whether the sorter
// is bounded by LIMIT), read from the EXPLAIN listing.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "brimla3.h"
#include "util/mem.h"

namespace {

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(brimla3_open(":memory:", &db_), BRIMLA_OK);
    // Column c has no type, so that a missing declared type can be tested, and the view has a
    // WHERE clause, so that merging it has a condition to carry over. The two rows are (1, x, 5)
    // and (2, y, 6).
    Exec("CREATE TABLE t(a INTEGER, b VARCHAR(10), c);"
         "CREATE TABLE k(id INTEGER PRIMARY KEY, v DOUBLE);"
         "CREATE VIEW v AS SELECT a, b FROM t WHERE a > 0;"
         "INSERT INTO t VALUES(1, 'x', 5);"
         "INSERT INTO t VALUES(2, 'y', 6)");
  }
  void TearDown() override { brimla3_close(db_); }

  void Exec(const char *zSql) {
    char *zErr = nullptr;
    ASSERT_EQ(brimla3_exec(db_, zSql, nullptr, nullptr, &zErr), BRIMLA_OK) << zErr;
  }

  // Opcode name -> number of instructions in the program of zSql.
  std::map<std::string, int> Opcodes(const std::string &zSql) {
    std::map<std::string, int> counts;
    brimla3_stmt *pStmt = nullptr;
    std::string explain = "EXPLAIN " + zSql;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // The null check in the loop covers a failed prepare.
    EXPECT_EQ(brimla3_prepare_v2(db_, explain.c_str(), -1, &pStmt, nullptr), BRIMLA_OK)
        << brimla3_errmsg(db_);
    while (pStmt && brimla3_step(pStmt) == BRIMLA_ROW) {
      counts[(const char *)brimla3_column_text(pStmt, 1)]++;
    }
    brimla3_finalize(pStmt);
    return counts;
  }

  brimla3 *db_ = nullptr;
};

TEST_F(SelectTest, DeclaredTypesFollowTheColumnsOrigin) {
  struct Case {
    const char *zSql;
    int iCol;
    const char *zType;  // null: no declared type
  };
  // A type is found only when the result is a plain column at its origin, whether reached through
  // an alias, a scalar subquery, a view or a FROM subquery. The LIMIT 1 with an outer WHERE keeps
  // that subquery from being merged, so the stored form is covered too. Computed values, even
  // max(a), have none.
  const Case kCases[] = {
      {"SELECT a, b, c FROM t", 0, "INTEGER"},
      {"SELECT a, b, c FROM t", 1, "VARCHAR(10)"},
      {"SELECT a, b, c FROM t", 2, nullptr},
      {"SELECT rowid FROM t", 0, "INTEGER"},
      {"SELECT id, v FROM k", 0, "INTEGER"},
      {"SELECT id, v FROM k", 1, "DOUBLE"},
      {"SELECT a + 1, 'x' FROM t", 0, nullptr},
      {"SELECT b AS renamed FROM t", 0, "VARCHAR(10)"},
      {"SELECT (SELECT b FROM t) FROM k", 0, "VARCHAR(10)"},
      {"SELECT x FROM (SELECT b AS x FROM t)", 0, "VARCHAR(10)"},
      {"SELECT x FROM (SELECT b AS x FROM t LIMIT 1) WHERE x > 'a'", 0, "VARCHAR(10)"},
      {"SELECT b FROM v", 0, "VARCHAR(10)"},
      {"SELECT max(a) FROM t", 0, nullptr},
      {"SELECT a FROM t GROUP BY a", 0, "INTEGER"},
  };
  for (const Case &c : kCases) {
    brimla3_stmt *pStmt = nullptr;
    ASSERT_EQ(brimla3_prepare_v2(db_, c.zSql, -1, &pStmt, nullptr), BRIMLA_OK)
        << c.zSql << ": " << brimla3_errmsg(db_);
    const char *zType = brimla3_column_decltype(pStmt, c.iCol);
    if (c.zType) {
      ASSERT_NE(zType, nullptr) << c.zSql;
      EXPECT_STREQ(zType, c.zType) << c.zSql;
    } else {
      EXPECT_EQ(zType, nullptr) << c.zSql << " gave " << zType;
    }
    brimla3_finalize(pStmt);
  }
}

TEST_F(SelectTest, SubqueriesAreMergedOnlyWhenTheAnswerCannotChange) {
  struct Case {
    const char *zSql;
    bool merged;
  };
  // Where merging is refused, it could change rows. With a from 1 to 4, LIMIT 3 and then a > 1
  // gives 2 and 3, but filtering first would give 2, 3 and 4. In the LEFT JOIN, x.a = 1 has no
  // partner and must keep its row of nulls, which a merged a > 1 would discard. count(*) over
  // max(a) must count one row, not the rows of t.
  const Case kCases[] = {
      {"SELECT * FROM (SELECT a FROM t WHERE a > 1) WHERE a < 5", true},
      {"SELECT m FROM (SELECT max(a) AS m FROM t)", true},
      {"SELECT * FROM v WHERE b = 'x'", true},
      {"SELECT a FROM (SELECT a FROM t ORDER BY a DESC)", true},
      {"SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 1)", true},
      {"SELECT count(*) FROM (SELECT max(a) FROM t)", false},
      {"SELECT x.a FROM t AS x, (SELECT max(a) AS a FROM t) AS y", false},
      {"SELECT a FROM (SELECT a FROM t LIMIT 1 OFFSET 1)", false},
      {"SELECT a FROM (SELECT a FROM t ORDER BY a LIMIT 3) WHERE a > 1", false},
      {"SELECT a FROM (SELECT DISTINCT a, b FROM t)", false},
      {"SELECT * FROM t AS x LEFT JOIN (SELECT a FROM t WHERE a > 1) AS y ON x.a = y.a", false},
      {"SELECT * FROM (SELECT a FROM t UNION ALL SELECT c FROM t)", false},
  };
  // A stored subquery adds its rows to a temporary table under new row ids.
  for (const Case &c : kCases) {
    auto ops = Opcodes(c.zSql);
    if (c.merged) {
      // Looking up an opcode that doesn't occur inserts a zero, so absence compares equal to 0
      // here and in the tests below.
      EXPECT_EQ(ops["NewRowid"], 0) << c.zSql;
    } else {
      EXPECT_GT(ops["NewRowid"], 0) << c.zSql;
    }
  }
}

TEST_F(SelectTest, OrderByLimitBoundsTheSorter) {
  auto bounded = Opcodes("SELECT a FROM t ORDER BY c LIMIT 2");
  EXPECT_EQ(bounded["Sort"], 1);
  // Once the sorter holds more than LIMIT rows, Last moves to the entry that sorts last and Delete
  // drops it, so only the best two rows stay stored. Without LIMIT there is nothing to drop, and
  // Last is missing.
  EXPECT_EQ(bounded["Last"], 1);
  EXPECT_EQ(bounded["Delete"], 1);
  auto unbounded = Opcodes("SELECT a FROM t ORDER BY c");
  EXPECT_EQ(unbounded["Sort"], 1);
  EXPECT_EQ(unbounded["Last"], 0);
}

TEST_F(SelectTest, AnIndexInTheRightOrderReplacesTheSorter) {
  // Without an index both queries sort, which makes the zeros after CREATE INDEX meaningful.
  // Walking ta yields a in order, and equal values side by side are all that grouping needs.
  EXPECT_EQ(Opcodes("SELECT a FROM t ORDER BY a")["Sort"], 1);
  EXPECT_EQ(Opcodes("SELECT a, count(*) FROM t GROUP BY a")["Sort"], 1);
  Exec("CREATE INDEX ta ON t(a)");
  EXPECT_EQ(Opcodes("SELECT a FROM t ORDER BY a")["Sort"], 0);
  EXPECT_EQ(Opcodes("SELECT a, count(*) FROM t GROUP BY a")["Sort"], 0);
  // The answers stay those of the sorted forms.
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(brimla3_prepare_v2(db_, "SELECT a, count(*) FROM t GROUP BY a", -1, &pStmt, nullptr),
            BRIMLA_OK);
  std::string rows;
  while (brimla3_step(pStmt) == BRIMLA_ROW) {
    rows += std::to_string(brimla3_column_int(pStmt, 0)) + ":" +
            std::to_string(brimla3_column_int(pStmt, 1)) + " ";
  }
  brimla3_finalize(pStmt);
  EXPECT_EQ(rows, "1:1 2:1 ");
}

TEST_F(SelectTest, ColumnNamesAreSetOncePerStatement) {
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(brimla3_prepare_v2(db_, "SELECT a AS one FROM t UNION ALL SELECT c FROM t", -1,
                               &pStmt, nullptr),
            BRIMLA_OK);
  ASSERT_EQ(brimla3_column_count(pStmt), 1);
  // The name comes from the leftmost SELECT; the second SELECT's column c doesn't replace it.
  EXPECT_STREQ(brimla3_column_name(pStmt, 0), "one");
  int n = 0;
  while (brimla3_step(pStmt) == BRIMLA_ROW) n++;
  // Two rows from each side, since UNION ALL keeps them all.
  EXPECT_EQ(n, 4);
  brimla3_finalize(pStmt);
}

// Every allocation of compiling and running a query fails in turn: each
// attempt either answers the rows or fails with BRIMLA_NOMEM, and nothing
// leaks (checked by the sanitizer build).
TEST_F(SelectTest, ExhaustedMemoryFailsCleanly) {
  // u shares only the column a with t, and only the value 2, so the NATURAL JOIN and the INTERSECT
  // each yield a single row.
  Exec("CREATE TABLE u(a, d); INSERT INTO u VALUES(2, 'z'); CREATE INDEX ua ON u(a)");
  // The expected text joins all the values with spaces. In the grouped query both b values have a
  // count of 1, so the tie is settled by the first column descending and y wins. In the fourth,
  // only a = 2 passes, giving 2 + 6 = 8.
  const struct {
    const char *zSql;
    const char *zRows;
  } kCases[] = {
      {"SELECT * FROM t NATURAL JOIN u", "2 y 6 z "},
      {"SELECT b, count(*) FROM t GROUP BY b HAVING count(*) > 0 ORDER BY 2, 1 DESC LIMIT 1",
       "y 1 "},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY 1 DESC", "2 1 "},
      {"SELECT x FROM (SELECT a + c AS x FROM t WHERE a > 1) WHERE x > 0", "8 "},
      {"SELECT * FROM v, (SELECT max(a) AS m FROM u) WHERE a = m", "2 y 2 "},
      {"SELECT DISTINCT a FROM t INTERSECT SELECT a FROM u", "2 "},
      {"SELECT count(DISTINCT b), min(a) FROM t", "2 1 "},
  };
  for (const auto &c : kCases) {
    bool succeeded = false;
    // Each round lets the failure strike one allocation later. The loop ends at the first round
    // that finishes without any failure, meaning nth has passed the last allocation; the bound of
    // 2000 only stops a runaway loop.
    for (int nth = 1; nth < 2000 && !succeeded; nth++) {
      brimla3FaultSimConfig(nth, 0);
      brimla3_stmt *pStmt = nullptr;
      int rc = brimla3_prepare_v2(db_, c.zSql, -1, &pStmt, nullptr);
      std::string rows;
      if (rc == BRIMLA_OK) {
        while ((rc = brimla3_step(pStmt)) == BRIMLA_ROW) {
          for (int i = 0; i < brimla3_column_count(pStmt); i++) {
            const unsigned char *z = brimla3_column_text(pStmt, i);
            // A null pointer must not reach the std::string constructor, so it is written as NULL.
            // None of the expected rows contain that word, so a value lost in a run that reports
            // success shows up as a mismatch.
            rows += std::string(z ? (const char *)z : "NULL") + " ";
          }
        }
        // Stepping ends with a code other than BRIMLA_ROW even on success, so the code from
        // finalize is what tells whether the whole run succeeded.
        rc = brimla3_finalize(pStmt);
      }
      // Read before the simulator is configured again for the next round.
      const bool failed = brimla3FaultSimFailureCount() > 0;
      brimla3FaultSimConfig(0, 0);
      if (rc == BRIMLA_OK) {
        // Also when a failure was absorbed: success means the right rows.
        EXPECT_EQ(rows, c.zRows) << c.zSql << " at allocation " << nth;
        // A right answer with an absorbed failure doesn't end the loop, because later allocations
        // are still untested.
        succeeded = !failed;
      } else {
        EXPECT_EQ(rc, BRIMLA_NOMEM) << c.zSql << " at allocation " << nth;
      }
    }
    EXPECT_TRUE(succeeded) << c.zSql;
  }
}

}  // namespace
