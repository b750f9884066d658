// Loops chosen by the WHERE planner: an indexed point query prepared once and
// stepped with new bindings, a rowid point query, a range through an index,
// a two-table join through an index, ORDER BY ... LIMIT delivered by an
// index, and the planning cost itself (prepare of a five-table join).
// Prints rows (or operations) per second.
//
// Usage: bench_where_bench [rows]   (default 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brimla3.h"

namespace {

using Clock = std::chrono::steady_clock;

void check(int rc, brimla3 *db, const char *zWhat) {
  if (rc != BRIMLA_OK && rc != BRIMLA_DONE && rc != BRIMLA_ROW) {
    fprintf(stderr, "%s failed: %s\n", zWhat, brimla3_errmsg(db));
    exit(1);
  }
}

brimla3_stmt *prepare(brimla3 *db, const char *zSql) {
  brimla3_stmt *pStmt = nullptr;
  check(brimla3_prepare_v2(db, zSql, -1, &pStmt, nullptr), db, zSql);
  return pStmt;
}

void fill(brimla3 *db, int nRow) {
  check(brimla3_exec(db,
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v TEXT);"
                     "CREATE TABLE u(k INTEGER, w INTEGER);",
                     nullptr, nullptr, nullptr),
        db, "schema");
  check(brimla3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  brimla3_stmt *pIns = prepare(db, "INSERT INTO t VALUES(?1, ?2, 'value')");
  brimla3_stmt *pInsU = prepare(db, "INSERT INTO u VALUES(?1, ?2)");
  for (int i = 1; i <= nRow; i++) {
    brimla3_bind_int(pIns, 1, i);
    brimla3_bind_int(pIns, 2, (int)((i * 7919LL) % nRow));
    check(brimla3_step(pIns), db, "insert t");
    brimla3_reset(pIns);
    if (i % 10 == 0) {
      brimla3_bind_int(pInsU, 1, i);
      brimla3_bind_int(pInsU, 2, i);
      check(brimla3_step(pInsU), db, "insert u");
      brimla3_reset(pInsU);
    }
  }
  brimla3_finalize(pIns);
  brimla3_finalize(pInsU);
  check(brimla3_exec(db, "COMMIT; CREATE INDEX tk ON t(k);", nullptr, nullptr, nullptr), db,
        "index");
}

// Steps the statement once per binding of ?1 in [0, n); answers rows/s.
double pointQueries(brimla3 *db, const char *zSql, int n, int nRow) {
  brimla3_stmt *pStmt = prepare(db, zSql);
  long rows = 0;
  auto start = Clock::now();
  for (int i = 0; i < n; i++) {
    brimla3_bind_int(pStmt, 1, (int)((i * 104729LL) % nRow) + 1);
    while (brimla3_step(pStmt) == BRIMLA_ROW) rows++;
    brimla3_reset(pStmt);
  }
  std::chrono::duration<double> secs = Clock::now() - start;
  brimla3_finalize(pStmt);
  if (rows == 0) fprintf(stderr, "warning: %s found no rows\n", zSql);
  return n / secs.count();
}

// Runs the statement to the end nRep times; answers result rows/s.
double scan(brimla3 *db, const char *zSql, int nRep) {
  brimla3_stmt *pStmt = prepare(db, zSql);
  long rows = 0;
  auto start = Clock::now();
  for (int r = 0; r < nRep; r++) {
    while (brimla3_step(pStmt) == BRIMLA_ROW) rows++;
    brimla3_reset(pStmt);
  }
  std::chrono::duration<double> secs = Clock::now() - start;
  brimla3_finalize(pStmt);
  return rows / secs.count();
}

double planning(brimla3 *db, int n) {
  const char *zSql =
      "SELECT t1.v FROM t AS t1, t AS t2, u AS u1, t AS t3, u AS u2 "
      "WHERE t2.id = t1.k AND u1.k = t2.k AND t3.k = u1.w AND u2.k = t3.id AND t1.k BETWEEN 5 AND 9";
  auto start = Clock::now();
  for (int i = 0; i < n; i++) brimla3_finalize(prepare(db, zSql));
  std::chrono::duration<double> secs = Clock::now() - start;
  return n / secs.count();
}

}  // namespace

int main(int argc, char **argv) {
  const int nRow = argc > 1 ? atoi(argv[1]) : 1000000;
  brimla3 *db = nullptr;
  if (brimla3_open(":memory:", &db) != BRIMLA_OK) return 1;
  fill(db, nRow);
  printf("indexed point query (k = ?): %.0f queries/s\n",
         pointQueries(db, "SELECT id FROM t WHERE k = ?1", 200000, nRow));
  printf("rowid point query (id = ?): %.0f queries/s\n",
         pointQueries(db, "SELECT v FROM t WHERE id = ?1", 200000, nRow));
  printf("index range (k BETWEEN ? AND ?+100): %.0f queries/s\n",
         pointQueries(db, "SELECT count(*) FROM t WHERE k BETWEEN ?1 AND ?1 + 100", 20000, nRow));
  printf("join through an index (u, t WHERE t.k = u.w): %.0f rows/s\n",
         scan(db, "SELECT t.id FROM u, t WHERE t.k = u.w", 5));
  printf("ORDER BY k LIMIT 10 through the index: %.0f rows/s\n",
         scan(db, "SELECT id FROM t ORDER BY k LIMIT 10", 50000));
  printf("full scan with a WHERE test: %.0f rows/s\n",
         scan(db, "SELECT id FROM t WHERE v <> 'x'", 5));
  printf("planning a five-table join (prepare): %.0f ops/s\n", planning(db, 20000));
  brimla3_close(db);
  return 0;
}
