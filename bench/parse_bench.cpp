// Front-end throughput: tokenizing, and tokenizing plus parsing (with the
// reductions building every tree), over a few MB of generated SQL of the
// usual kinds: schema DDL, INSERTs with many literals, joins with WHERE,
// GROUP BY and ORDER BY. Prints MB/s for each.
//
// Usage: bench_parse [megabytes]   (default 4)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compile/compile.h"
#include "parse/parse.h"
#include "util/mem.h"

namespace {

std::string makeWorkload(size_t targetBytes) {
  std::string sql;
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xffff;
  };
  int n = 0;
  while (sql.size() < targetBytes) {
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
          snprintf(buf, sizeof buf,
                   "INSERT INTO items (id, name, price, qty, note, a, b, c, d, e) VALUES "
                   "(%u, 'item %u', %u.%02u, %u, NULL, x'00ff', -%u, 1.5e%u, 'it''s', ?);\n",
                   next(), next(), next() % 1000, next() % 100, next() % 50, next(),
                   next() % 10);
          sql += buf;
        }
        break;
      case 2:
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
  if (mb <= 0) mb = 4.0;
  std::string sql = makeWorkload((size_t)(mb * 1024 * 1024));
  const double size = (double)sql.size() / (1024.0 * 1024.0);

  // Tokenizing alone.
  auto t0 = std::chrono::steady_clock::now();
  long nTokens = 0;
  const unsigned char *z = (const unsigned char *)sql.c_str();
  for (size_t i = 0; z[i];) {
    int cls;
    i += (size_t)brimla3NextToken(&z[i], &cls);
    nTokens++;
  }
  double tTok = secondsSince(t0);

  // Tokenizing and parsing, one statement per driver call as statement
  // preparation does it.
  t0 = std::chrono::steady_clock::now();
  long nStatements = 0;
  int nErrors = 0;
  const char *zTail = sql.c_str();
  while (*zTail) {
    ParseContext ctx{};
    char *zErr = nullptr;
    if (brimla3ParseSqlText(&ctx, zTail, &zErr) != 0) {
      nErrors++;
      fprintf(stderr, "error: %s in: %.80s\n", zErr ? zErr : "?", zTail);
      brimla3_free(zErr);
      break;
    }
    if (ctx.tail == zTail) break;
    zTail = ctx.tail;
    nStatements++;
  }
  double tParse = secondsSince(t0);

  printf("workload: %.2f MB, %ld tokens, %ld statements\n", size, nTokens, nStatements);
  printf("tokenize:         %8.1f MB/s  (%.0f tokens/s)\n", size / tTok, nTokens / tTok);
  printf("tokenize + parse: %8.1f MB/s  (%.0f statements/s)\n", size / tParse,
         nStatements / tParse);
  return nErrors ? 1 : 0;
}
