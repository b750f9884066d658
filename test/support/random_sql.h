// RandomSql: reproducible random SQL fragments over three columns a, b and c
// with values of every storage class, for tests that run the same random
// statements two ways and compare the results.
//
//   RandomSql gen(seed);
//   std::string sql = "SELECT * FROM t WHERE " + gen.where() + " ORDER BY " + gen.orderBy();
//
// Subqueries in the clauses read the table named at construction (columns
// a, b and c too).
#pragma once

#include <random>
#include <string>

class RandomSql {
 public:
  explicit RandomSql(unsigned seed, std::string subqueryTable = "s")
      : rng_(seed), subqueryTable_(std::move(subqueryTable)) {}

  // A literal: NULL, integers (with the extremes), reals, texts that look
  // like numbers, blobs that read as text.
  std::string value();
  // One to four AND-ed terms: comparisons, IN lists and subqueries, BETWEEN,
  // IS NULL, LIKE and GLOB prefixes, column comparisons, nested AND/OR.
  std::string where();
  // An ORDER BY list that ends in the rowid (so that the order is total).
  std::string orderBy();
  // An expression over the columns, for SET and INSERT ... SELECT.
  std::string expr();
  // A number in [0, n).
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  std::string column() { return std::string(1, "abc"[pick(3)]); }
  std::string list(int most);
  std::string term(int depth);

  std::mt19937 rng_;
  std::string subqueryTable_;
};
