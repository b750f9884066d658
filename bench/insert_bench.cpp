// Data-change rates through the public interface, on a database file:
//
//   bulk INSERT of N rows in one transaction with one prepared statement,
//   the same into a table with one secondary index, UPDATE of rows by key,
//   DELETE of rows by key, and CREATE INDEX over the N rows.
//
// Prints rows per second for each. Usage: bench_insert_bench [N] (default
// 1000000; the UPDATE and DELETE runs touch N / 10 rows).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "brimla3.h"

namespace {

using Clock = std::chrono::steady_clock;

void check(brimla3 *db, int rc, const char *zWhat) {
  if (rc == BRIMLA_OK || rc == BRIMLA_DONE || rc == BRIMLA_ROW) return;
  std::fprintf(stderr, "%s: %s\n", zWhat, brimla3_errmsg(db));
  std::exit(1);
}

void exec(brimla3 *db, const char *zSql) {
  char *zErr = nullptr;
  int rc = brimla3_exec(db, zSql, nullptr, nullptr, &zErr);
  if (rc != BRIMLA_OK) {
    std::fprintf(stderr, "%s: %s\n", zSql, zErr ? zErr : "?");
    std::exit(1);
  }
}

void report(const char *zName, long long nRow, Clock::time_point start) {
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-44s %12.0f rows/s  (%lld rows in %.3f s)\n", zName, nRow / seconds, nRow,
              seconds);
}

// Runs zSql once per key 0..nRow-1 (bound as parameter 1, and its text form
// as parameter 2 when the statement has one) inside one transaction.
void runKeyed(brimla3 *db, const char *zName, const char *zSql, long long nRow,
              long long stride) {
  brimla3_stmt *pStmt = nullptr;
  check(db, brimla3_prepare_v2(db, zSql, -1, &pStmt, nullptr), zSql);
  const int nParam = brimla3_bind_parameter_count(pStmt);
  auto start = Clock::now();
  exec(db, "BEGIN");
  char zText[32];
  for (long long i = 0; i < nRow; i++) {
    const long long key = i * stride;
    brimla3_bind_int64(pStmt, 1, key);
    if (nParam >= 2) {
      int n = std::snprintf(zText, sizeof zText, "row %lld", key);
      brimla3_bind_text(pStmt, 2, zText, n, BRIMLA_TRANSIENT);
    }
    check(db, brimla3_step(pStmt), zSql);
    brimla3_reset(pStmt);
  }
  exec(db, "COMMIT");
  report(zName, nRow, start);
  brimla3_finalize(pStmt);
}

}  // namespace

int main(int argc, char **argv) {
  const long long nRow = argc > 1 ? std::atoll(argv[1]) : 1000000;
  char zPath[] = "/tmp/brimla_insert_benchXXXXXX";
  int fd = mkstemp(zPath);
  if (fd < 0) return 1;
  close(fd);
  unlink(zPath);
  brimla3 *db = nullptr;
  if (brimla3_open(zPath, &db) != BRIMLA_OK) return 1;
  exec(db, "PRAGMA cache_size = 20000");

  exec(db, "CREATE TABLE plain(id INTEGER PRIMARY KEY, name TEXT)");
  runKeyed(db, "INSERT, one transaction", "INSERT INTO plain VALUES(?1, ?2)", nRow, 1);

  exec(db, "CREATE TABLE indexed(id INTEGER PRIMARY KEY, name TEXT)");
  exec(db, "CREATE INDEX indexed_name ON indexed(name)");
  runKeyed(db, "INSERT, one secondary index", "INSERT INTO indexed VALUES(?1, ?2)", nRow, 1);

  const long long nChange = nRow / 10 > 0 ? nRow / 10 : 1;
  runKeyed(db, "UPDATE by key (indexed column)", "UPDATE indexed SET name = ?2 || 'x' WHERE id = ?1",
           nChange, 7);
  runKeyed(db, "DELETE by key (with index entries)", "DELETE FROM indexed WHERE id = ?1",
           nChange, 7);

  auto start = Clock::now();
  exec(db, "CREATE INDEX plain_name ON plain(name)");
  report("CREATE INDEX over the first table", nRow, start);

  brimla3_close(db);
  unlink(zPath);
  std::string journal = std::string(zPath) + "-journal";
  unlink(journal.c_str());
  return 0;
}
