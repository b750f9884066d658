// Query speed through the public interface, four figures in rows per second
// (best of a few runs each), over an in-memory database:
// - a full-scan aggregate (count, sum, max over an expression) of 1M rows;
// - an indexed point query, prepared once and stepped with a new binding
//   each time (one row per lookup);
// - a two-table join of 200,000 outer rows through an index on the inner
//   table, in result rows per second;
// - ORDER BY ... LIMIT 10 over 1M rows (the sorter keeps only ten rows).
//
// Usage: bench_select_bench [rows]   (default 1,000,000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brimla3.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool exec(brimla3 *db, const char *zSql) {
  char *zErr = nullptr;
  if (brimla3_exec(db, zSql, nullptr, nullptr, &zErr) != BRIMLA_OK) {
    std::fprintf(stderr, "%s: %s\n", zSql, zErr ? zErr : "?");
    brimla3_free(zErr);
    return false;
  }
  return true;
}

// Steps a prepared statement to its end; answers the rows produced or -1.
long stepAll(brimla3_stmt *pStmt) {
  long nRow = 0;
  int rc;
  while ((rc = brimla3_step(pStmt)) == BRIMLA_ROW) nRow++;
  brimla3_reset(pStmt);
  return rc == BRIMLA_DONE ? nRow : -1;
}

bool fill(brimla3 *db, long nRow) {
  if (!exec(db, "CREATE TABLE big(id INTEGER PRIMARY KEY, k, v, s)")) return false;
  if (!exec(db, "CREATE TABLE small(k, w)")) return false;
  if (!exec(db, "BEGIN")) return false;
  brimla3_stmt *pIns = nullptr;
  if (brimla3_prepare_v2(db, "INSERT INTO big VALUES(?1, ?2, ?3, ?4)", -1, &pIns, nullptr)) {
    return false;
  }
  unsigned x = 12345;
  for (long i = 1; i <= nRow; i++) {
    x = x * 1103515245u + 12345u;
    brimla3_bind_int64(pIns, 1, i);
    brimla3_bind_int64(pIns, 2, (long)(x % (unsigned)nRow));
    brimla3_bind_int64(pIns, 3, (long)(x >> 8) % 1000);
    brimla3_bind_text(pIns, 4, "some text", -1, BRIMLA_STATIC);
    if (brimla3_step(pIns) != BRIMLA_DONE) return false;
    brimla3_reset(pIns);
  }
  brimla3_finalize(pIns);
  if (!exec(db, "INSERT INTO small SELECT k, v FROM big WHERE id <= 200000")) return false;
  if (!exec(db, "COMMIT")) return false;
  return exec(db, "CREATE INDEX big_k ON big(k)") && exec(db, "CREATE INDEX small_k ON small(k)");
}

// Best rate over kRuns runs of fn, which answers the rows it handled.
template <typename Fn>
double bestRate(Fn fn) {
  constexpr int kRuns = 3;
  double best = 0;
  for (int run = 0; run < kRuns; run++) {
    auto start = std::chrono::steady_clock::now();
    long n = fn();
    double secs = secondsSince(start);
    if (n < 0) return -1;
    if (secs > 0 && n / secs > best) best = n / secs;
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  long nRow = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (nRow < 200000) nRow = 200000;
  brimla3 *db = nullptr;
  if (brimla3_open(":memory:", &db) != BRIMLA_OK) return 1;
  exec(db, "PRAGMA cache_size = 100000");
  if (!fill(db, nRow)) return 1;

  brimla3_stmt *pAgg = nullptr, *pPoint = nullptr, *pJoin = nullptr, *pTop = nullptr;
  if (brimla3_prepare_v2(db, "SELECT count(*), sum(v), max(v * 2 + 1) FROM big", -1, &pAgg,
                         nullptr) ||
      brimla3_prepare_v2(db, "SELECT v, s FROM big WHERE k = ?1", -1, &pPoint, nullptr) ||
      brimla3_prepare_v2(db,
                         "SELECT small.w, big.v FROM small, big WHERE big.k = small.k",
                         -1, &pJoin, nullptr) ||
      brimla3_prepare_v2(db, "SELECT id, v FROM big ORDER BY v DESC, id LIMIT 10", -1, &pTop,
                         nullptr)) {
    std::fprintf(stderr, "prepare: %s\n", brimla3_errmsg(db));
    return 1;
  }

  double aggRate = bestRate([&] { return stepAll(pAgg) == 1 ? nRow : -1L; });
  constexpr long kLookups = 200000;
  double pointRate = bestRate([&] {
    long found = 0;
    for (long i = 0; i < kLookups; i++) {
      brimla3_bind_int64(pPoint, 1, (i * 7919) % nRow);
      long n = stepAll(pPoint);
      if (n < 0) return -1L;
      found += n > 0;
    }
    return found >= 0 ? kLookups : -1L;
  });
  double joinRate = bestRate([&] { return stepAll(pJoin); });
  double topRate = bestRate([&] { return stepAll(pTop) == 10 ? nRow : -1L; });

  std::printf("full-scan aggregate:     %12.0f rows/s\n", aggRate);
  std::printf("indexed point query:     %12.0f lookups/s\n", pointRate);
  std::printf("two-table indexed join:  %12.0f rows/s\n", joinRate);
  std::printf("ORDER BY ... LIMIT 10:   %12.0f rows/s\n", topRate);

  brimla3_finalize(pAgg);
  brimla3_finalize(pPoint);
  brimla3_finalize(pJoin);
  brimla3_finalize(pTop);
  brimla3_close(db);
  return aggRate < 0 || pointRate < 0 || joinRate < 0 || topRate < 0;
}
