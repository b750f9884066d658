// Index plans against full scans: random WHERE clauses over values of every
// type run on a table with indices and on an identical table without, and
// must give the same rows. Any difference is a planner or lookup fault (a
// range that misses values of another type, a key converted with the wrong
// affinity, a bound that drops NULL handling).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brimla3.h"

namespace {

// Literals of every storage class, including texts that look like numbers
// and blobs that read as text.
const char *const kValues[] = {
    "NULL", "0",   "1",    "-1",     "2",    "3",     "10",   "2.5",  "-0.5",
    "'a'",  "'b'", "'B'",  "'abc'",  "'ab%'", "''",   "x'00'", "x'61'", "x'616263'",
    "'10'", "' 2'", "1e10", "9223372036854775807", "-9223372036854775808"};

class QueryGen {
 public:
  explicit QueryGen(unsigned seed) : rng_(seed) {}

  std::string value() { return kValues[pick(std::size(kValues))]; }

  std::string where() {
    std::string w = term(0);
    for (int n = pick(3); n > 0; n--) w += " AND " + term(0);
    return w;
  }

  std::string orderBy() {
    static const char *const kOrders[] = {"rowid", "b, rowid", "b DESC, rowid DESC",
                                          "c DESC, a, rowid", "a DESC, rowid"};
    return kOrders[pick(std::size(kOrders))];
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string column() { return std::string(1, "abc"[pick(3)]); }

  std::string list(int most) {
    std::string s;
    for (int n = 1 + (int)pick(most); n > 0; n--) s += (s.empty() ? "" : ", ") + value();
    return s;
  }

  std::string term(int depth) {
    static const char *const kOps[] = {"=", "<", ">", "<=", ">=", "<>"};
    static const char *const kLike[] = {"LIKE 'a%'", "LIKE 'AB%'", "LIKE '1%'",
                                        "GLOB 'a*'", "GLOB 'ab*'", "GLOB 'A*'"};
    const std::string c = column();
    switch (pick(depth < 2 ? 10 : 8)) {
      case 0:
      case 1: return c + " " + kOps[pick(std::size(kOps))] + " " + value();
      case 2: return c + " IN (" + list(6) + ")";
      case 3: return c + " NOT IN (" + list(3) + ")";
      case 4: return c + " BETWEEN " + value() + " AND " + value();
      case 5: return c + (pick(2) ? " IS NULL" : " NOTNULL");
      case 6: return c + " " + kLike[pick(std::size(kLike))];
      case 7: return c + " = " + column() + (pick(2) ? "" : " + 1");
      case 8: return c + " IN (SELECT " + column() + " FROM s WHERE " + term(depth + 1) + ")";
      default:
        return "(" + term(depth + 1) + (pick(2) ? " AND " : " OR ") + term(depth + 1) + ")";
    }
  }

  std::mt19937 rng_;
};

class WhereDifferential : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db_)); }
  void TearDown() override { EXPECT_EQ(BRIMLA_OK, brimla3_close(db_)); }

  void exec(const std::string &sql) {
    char *zErr = nullptr;
    ASSERT_EQ(BRIMLA_OK, brimla3_exec(db_, sql.c_str(), nullptr, nullptr, &zErr))
        << sql << ": " << (zErr ? zErr : "");
  }

  // The rows of a query as one text, or its error.
  std::string rows(const std::string &sql) {
    brimla3_stmt *pStmt = nullptr;
    if (brimla3_prepare_v2(db_, sql.c_str(), -1, &pStmt, nullptr) != BRIMLA_OK) {
      return std::string("error: ") + brimla3_errmsg(db_);
    }
    std::string out;
    while (brimla3_step(pStmt) == BRIMLA_ROW) {
      for (int i = 0; i < brimla3_column_count(pStmt); i++) {
        const unsigned char *z = brimla3_column_text(pStmt, i);
        out += z ? (const char *)z : "NULL";
        out += '|';
      }
      out += '\n';
    }
    if (brimla3_finalize(pStmt) != BRIMLA_OK) out += std::string("error: ") + brimla3_errmsg(db_);
    return out;
  }

  brimla3 *db_ = nullptr;
};

TEST_P(WhereDifferential, IndexedAndUnindexedTablesAgree) {
  QueryGen gen(GetParam());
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
  EXPECT_EQ("ok|\n", rows("PRAGMA integrity_check"));
}

INSTANTIATE_TEST_SUITE_P(Seeds, WhereDifferential, ::testing::Range(1u, 9u));

}  // namespace
