// Schema loading cost: reopening a database file whose schema holds 100
// tables (each with an implicit index) and compiling one statement, which
// reads the whole schema back. Prints reopens per second.
//
// Usage: bench_schema_bench [iterations]   (default 500)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "brimla3.h"

int main(int argc, char **argv) {
  int n = argc > 1 ? atoi(argv[1]) : 500;
  char dirTemplate[] = "/tmp/brimla_schema_bench_XXXXXX";
  char *zDir = mkdtemp(dirTemplate);
  if (zDir == nullptr) return 1;
  std::string path = std::string(zDir) + "/bench.db";

  brimla3 *db = nullptr;
  if (brimla3_open(path.c_str(), &db) != BRIMLA_OK) return 1;
  std::string sql = "BEGIN;";
  for (int i = 0; i < 100; i++) {
    sql += "CREATE TABLE t" + std::to_string(i) +
           "(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, v REAL DEFAULT 0);";
  }
  sql += "COMMIT;";
  if (brimla3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != BRIMLA_OK) {
    fprintf(stderr, "schema failed: %s\n", brimla3_errmsg(db));
    return 1;
  }
  brimla3_close(db);

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; i++) {
    if (brimla3_open(path.c_str(), &db) != BRIMLA_OK) return 1;
    brimla3_stmt *pStmt = nullptr;
    if (brimla3_prepare_v2(db, "SELECT id FROM t99", -1, &pStmt, nullptr) != BRIMLA_OK) {
      fprintf(stderr, "prepare failed: %s\n", brimla3_errmsg(db));
      return 1;
    }
    brimla3_finalize(pStmt);
    brimla3_close(db);
  }
  std::chrono::duration<double> secs = std::chrono::steady_clock::now() - start;
  printf("reopen + load 100-table schema + prepare: %.0f ops/s\n", n / secs.count());

  unlink(path.c_str());
  unlink((path + "-journal").c_str());
  rmdir(zDir);
  return 0;
}
