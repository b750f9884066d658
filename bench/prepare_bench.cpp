// Statement life-cycle cost: prepare + step + finalise of a trivial
// statement, on an empty in-memory database and on one whose schema holds
// 100 tables (lookups and schema checks must not grow with the schema).
// Prints operations per second.
//
// Usage: bench_prepare_bench [iterations]   (default 200000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brimla3.h"

namespace {

double runLoop(brimla3 *db, const char *zSql, int n) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; i++) {
    brimla3_stmt *pStmt = nullptr;
    if (brimla3_prepare_v2(db, zSql, -1, &pStmt, nullptr) != BRIMLA_OK) {
      fprintf(stderr, "prepare failed: %s\n", brimla3_errmsg(db));
      exit(1);
    }
    while (brimla3_step(pStmt) == BRIMLA_ROW) {
    }
    brimla3_finalize(pStmt);
  }
  std::chrono::duration<double> secs = std::chrono::steady_clock::now() - start;
  return n / secs.count();
}

}  // namespace

int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 200000;
  brimla3 *db = nullptr;
  if (brimla3_open(":memory:", &db) != BRIMLA_OK) return 1;
  printf("prepare+step+finalize SELECT 1 (empty schema): %.0f ops/s\n", runLoop(db, "SELECT 1", n));
  std::string sql = "BEGIN;";
  for (int i = 0; i < 100; i++) sql += "CREATE TABLE t" + std::to_string(i) + "(a, b, c);";
  sql += "COMMIT;";
  if (brimla3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != BRIMLA_OK) {
    fprintf(stderr, "schema failed: %s\n", brimla3_errmsg(db));
    return 1;
  }
  printf("prepare+step+finalize SELECT 1 (100 tables): %.0f ops/s\n", runLoop(db, "SELECT 1", n));
  printf("prepare+step+finalize SELECT a FROM t57 (100 tables): %.0f ops/s\n",
         runLoop(db, "SELECT a FROM t57", n));
  brimla3_close(db);
  return 0;
}
