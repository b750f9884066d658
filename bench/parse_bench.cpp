// Front-end throughput over a few MB of generated SQL of the usual kinds:
// schema DDL, INSERTs with many literals, joins with WHERE, GROUP BY and
// ORDER BY, UPDATEs with subqueries. Prints MB/s for
//   - tokenizing alone,
//   - the syntax check (tokenizer and parser automaton, no actions),
//   - preparing every statement (parsing with the reductions building every
//     tree, and compiling) on a connection that holds the tables used.
//
// Usage: bench_parse [megabytes]   (default 4)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brimla3.h"
#include "compile/compile.h"
#include "parse/parse.h"
#include "util/mem.h"

namespace {

// Appends whole statements in rotation until the target is reached, so the text ends with a
// complete statement and may be slightly longer than asked for. The callers' rates use the real
// size.
std::string makeWorkload(size_t targetBytes) {
  std::string sql;
  unsigned seed = 12345;
  // A linear congruential generator with a fixed seed; unsigned arithmetic wraps by definition.
  // The shift skips the lowest 8 bits, which repeat with short periods, and the mask leaves
  // 0..65535.
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xffff;
  };
  int n = 0;
  while (sql.size() < targetBytes) {
    // Must hold the longest statement with its largest numbers: snprintf would cut a longer one,
    // and the lost end would run into the next statement.
    char buf[512];
    switch (n++ % 4) {
      case 0:
        snprintf(buf, sizeof buf,
                 "CREATE TABLE IF NOT EXISTS t%u(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "name VARCHAR(40) NOT NULL DEFAULT 'x', price DECIMAL(10,2) CHECK (price >= 0), "
                 "owner INT REFERENCES owners(id) ON DELETE CASCADE, UNIQUE(name, owner));\n",
                 next());
        sql += buf;
        break;
      case 1:
        // One row per INSERT, many literals in it.
        for (int r = 0; r < 4; r++) {
          // C++ leaves the order in which these next() calls run open, so another compiler may put
          // other values in the slots. The modulo on a slot keeps it in range all the same: 7 and
          // 5 print as 7.05.
          snprintf(buf, sizeof buf,
                   "INSERT INTO items (id, name, price, qty, note, a, b, c, d, e) VALUES "
                   "(%u, 'item %u', %u.%02u, %u, NULL, x'00ff', -%u, 1.5e%u, 'it''s', ?);\n",
                   next(), next(), next() % 1000, next() % 100, next() % 50, next(),
                   next() % 10);
          sql += buf;
        }
        break;
      case 2:
        // The % 28 + 1 keeps the days within 01..28, valid in both months. In the format, %%
        // stands for one percent sign, so the SQL reads LIKE 'A%'.
        snprintf(buf, sizeof buf,
                 "SELECT o.id, c.name AS customer, sum(i.price * i.qty) total "
                 "FROM orders o JOIN customers c ON c.id = o.customer_id "
                 "LEFT OUTER JOIN items i ON i.order_id = o.id "
                 "WHERE o.created BETWEEN '2026-01-%02u' AND '2026-02-%02u' AND c.region IN "
                 "(1, 2, %u) AND c.name LIKE 'A%%' GROUP BY o.id, c.name HAVING total > %u "
                 "ORDER BY total DESC LIMIT 20 OFFSET %u;\n",
                 next() % 28 + 1, next() % 28 + 1, next(), next() % 500, next() % 100);
        sql += buf;
        break;
      default:
        snprintf(buf, sizeof buf,
                 "UPDATE items SET qty = qty - 1, note = CASE WHEN qty < %u THEN 'low' ELSE "
                 "note END WHERE id = %u AND EXISTS (SELECT 1 FROM stock s WHERE s.item = items.id);"
                 "\n",
                 next() % 10, next());
        sql += buf;
        break;
    }
  }
  return sql;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  double mb = argc > 1 ? atof(argv[1]) : 4.0;
  // atof returns 0 for text that is not a number, so such an argument falls back to the default
  // too.
  if (mb <= 0) mb = 4.0;
  std::string sql = makeWorkload((size_t)(mb * 1024 * 1024));
  const double size = (double)sql.size() / (1024.0 * 1024.0);

  // Tokenizing alone.
  auto t0 = std::chrono::steady_clock::now();
  long nTokens = 0;
  const unsigned char *z = (const unsigned char *)sql.c_str();
  // Stops at the string's terminating zero. The tokenizer returns the length of the token it read,
  // which must be above 0 for the loop to advance. The class in cls is ignored, so tokens of all
  // kinds are counted.
  for (size_t i = 0; z[i];) {
    int cls;
    i += (size_t)brimla3NextToken(&z[i], &cls);
    nTokens++;
  }
  double tTok = secondsSince(t0);

  // The syntax check of the whole text.
  t0 = std::chrono::steady_clock::now();
  char *zErr = nullptr;
  // The whole text goes through in one call, and its error count carries on into the exit status
  // of the program.
  int nErrors = brimla3ParseSqlSyntax(sql.c_str(), &zErr);
  if (nErrors) fprintf(stderr, "syntax error: %s\n", zErr ? zErr : "?");
  brimla3_free(zErr);
  double tSyntax = secondsSince(t0);

  // Preparing one statement after the other, as execution does.
  brimla3 *db = nullptr;
  // Preparing resolves names, so the tables and columns the generated INSERT, SELECT and UPDATE
  // statements use must exist first. A new column in makeWorkload has to be added here as well.
  // This setup is not timed.
  if (brimla3_open(":memory:", &db) != BRIMLA_OK ||
      brimla3_exec(db,
                   "CREATE TABLE owners(id INTEGER PRIMARY KEY);"
                   "CREATE TABLE items(id, name, price, qty, note, a, b, c, d, e, order_id);"
                   "CREATE TABLE orders(id, customer_id, created);"
                   "CREATE TABLE customers(id, name, region);"
                   "CREATE TABLE stock(item);",
                   nullptr, nullptr, nullptr) != BRIMLA_OK) {
    fprintf(stderr, "cannot set up the schema: %s\n", db ? brimla3_errmsg(db) : "no memory");
    return 1;
  }
  t0 = std::chrono::steady_clock::now();
  long nStatements = 0;
  const char *zTail = sql.c_str();
  while (*zTail) {
    brimla3_stmt *pStmt = nullptr;
    const char *zNext = nullptr;
    // Compiles just the first statement of zTail and sets zNext to the text after it, so the loop
    // walks through the workload in one pass.
    if (brimla3_prepare(db, zTail, -1, &pStmt, &zNext) != BRIMLA_OK) {
      nErrors++;
      // The rest of the workload may be megabytes long, so the message shows at most 80 bytes of
      // it.
      fprintf(stderr, "error: %s in: %.80s\n", brimla3_errmsg(db), zTail);
      break;
    }
    // The statements are finalized without being stepped. The generated CREATE TABLEs therefore
    // add nothing, and the schema keeps its five tables however long the workload is.
    brimla3_finalize(pStmt);
    // Without this test a call that consumed nothing would repeat for ever.
    if (!zNext || zNext == zTail) break;
    zTail = zNext;
    // pStmt is only compared with null here, not used, as it has been finalized above. A piece of
    // text that yields no statement is not counted.
    if (pStmt) nStatements++;
  }
  double tPrepare = secondsSince(t0);
  brimla3_close(db);

  printf("workload: %.2f MB, %ld tokens, %ld statements\n", size, nTokens, nStatements);
  printf("tokenize:         %8.1f MB/s  (%.0f tokens/s)\n", size / tTok, nTokens / tTok);
  printf("syntax check:     %8.1f MB/s\n", size / tSyntax);
  printf("prepare:          %8.1f MB/s  (%.0f statements/s)\n", size / tPrepare,
         nStatements / tPrepare);
  return nErrors ? 1 : 0;
}
