/*
 * Builds random SQL text by picking entries from fixed tables of literals, operators and
 * expressions and joining them as strings. where and list repeat term and value, and term calls
 * itself for parenthesised pairs and subqueries until its depth runs out. Each pick advances the
 * one generator, so a fragment depends on the seed and on all earlier calls: a replay has to make
 * the same calls in the same order.
 */
#include "support/random_sql.h"

#include <iterator>

namespace {

const char *const kValues[] = {
    "NULL", "0",   "1",    "-1",     "2",    "3",     "10",   "2.5",  "-0.5",
    "'a'",  "'b'", "'B'",  "'abc'",  "'ab%'", "''",   "x'00'", "x'61'", "x'616263'",
    "'10'", "' 2'", "1e10", "9223372036854775807", "-9223372036854775808"};

}  // namespace

std::string RandomSql::value() { return kValues[pick(std::size(kValues))]; }

std::string RandomSql::where() {
  // One term is certain and pick(3) adds 0, 1 or 2 more, so the clause is never empty.
  std::string w = term(0);
  for (int n = (int)pick(3); n > 0; n--) w += " AND " + term(0);
  return w;
}

std::string RandomSql::orderBy() {
  static const char *const kOrders[] = {"rowid", "b, rowid", "b DESC, rowid DESC",
                                        "c DESC, a, rowid", "a DESC, rowid"};
  return kOrders[pick(std::size(kOrders))];
}

std::string RandomSql::expr() {
  static const char *const kExprs[] = {"a", "b", "c", "a + 1", "b || 'x'", "c * 2",
                                       "coalesce(a, b)", "rowid", "substr(b, 2)"};
  return pick(2) ? value() : kExprs[pick(std::size(kExprs))];
}

std::string RandomSql::list(int most) {
  std::string s;
  // With most = 6, pick gives 0 to 5 and the list gets 1 to 6 values, never an empty pair of
  // parentheses.
  for (int n = 1 + (int)pick(most); n > 0; n--) s += (s.empty() ? "" : ", ") + value();
  return s;
}

std::string RandomSql::term(int depth) {
  static const char *const kOps[] = {"=", "<", ">", "<=", ">=", "<>"};
  static const char *const kLike[] = {"LIKE 'a%'", "LIKE 'AB%'", "LIKE '1%'",
                                      "GLOB 'a*'", "GLOB 'ab*'", "GLOB 'A*'"};
  const std::string c = column();
  // Cases 8 and 9 recurse. At depth 2 the draw covers 0 to 7 only, which ends the nesting.
  switch (pick(depth < 2 ? 10 : 8)) {
    case 0:
    case 1: return c + " " + kOps[pick(std::size(kOps))] + " " + value();
    case 2: return c + " IN (" + list(6) + ")";
    case 3: return c + " NOT IN (" + list(3) + ")";
    case 4: return c + " BETWEEN " + value() + " AND " + value();
    case 5: return c + (pick(2) ? " IS NULL" : " NOTNULL");
    case 6: return c + " " + kLike[pick(std::size(kLike))];
    case 7: return c + " = " + column() + (pick(2) ? "" : " + 1");
    case 8:
      return c + " IN (SELECT " + column() + " FROM " + subqueryTable_ + " WHERE " +
             term(depth + 1) + ")";
    default:
      return "(" + term(depth + 1) + (pick(2) ? " AND " : " OR ") + term(depth + 1) + ")";
  }
}
